// SPDX-License-Identifier: MIT
#include "app/Placement.h"

#include <QString>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

#include "platform/qt/SettingsStore.h"
#include "platform/qt/WindowGeometry.h"

namespace tessmoor {

namespace {

const QString kApplicationTitle = QStringLiteral("Tessmoor");
const QString kSection = QStringLiteral("Settings");

struct PlacementKey {
    const char* key;
    qint16 defaultTwips;
    WindowProperty property;
};

// Restored and saved in this order: each assignment takes effect before the next key is read.
constexpr std::array<PlacementKey, 4> kPlacementKeys{{
    {"MainLeft", 1000, WindowProperty::Left},
    {"MainTop", 1000, WindowProperty::Top},
    {"MainWidth", 6500, WindowProperty::Width},
    {"MainHeight", 6500, WindowProperty::Height},
}};

// The same in every locale: the store is shared by every language the user may switch to.
std::optional<float> TextToSingle(const QString& text) {
    const std::string bytes = text.trimmed().toStdString();
    const char* first = bytes.data();
    const char* last = first + bytes.size();
    if (first != last && *first == '+') {
        ++first;
    }
    float value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Shortest text that reads back to the same float, never with an exponent.
QString SingleToText(float value) {
    if (value == 0) {
        return QStringLiteral("0");  // no "-0"
    }
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed);
    if (error != std::errc()) {
        return QString::number(static_cast<double>(value), 'f', 0);
    }
    return QString::fromLatin1(buffer.data(), static_cast<qsizetype>(end - buffer.data()));
}

// A window that no screen shows could be neither seen nor moved: its position falls back to the
// defaults, the stored left or top alone where that suffices, and to the primary screen's corner
// on a desktop whose screens leave the defaults bare.
void KeepOnAScreen(QWidget& window) {
    if (PartlyOnAScreen(window)) {
        return;
    }
    const PlacementKey& left = kPlacementKeys[0];
    const PlacementKey& top = kPlacementKeys[1];
    const float storedLeft = WindowTwips(window, left.property);
    const float storedTop = WindowTwips(window, top.property);
    const std::array<std::array<float, 2>, 3> tries{{
        {left.defaultTwips, storedTop},
        {storedLeft, top.defaultTwips},
        {left.defaultTwips, top.defaultTwips},
    }};
    for (const auto& [leftTwips, topTwips] : tries) {
        SetWindowTwips(window, left.property, leftTwips);
        SetWindowTwips(window, top.property, topTwips);
        if (PartlyOnAScreen(window)) {
            return;
        }
    }
    for (const PlacementKey* entry : {&left, &top}) {
        if (const std::optional<float> corner = PrimaryScreenTwips(entry->property)) {
            SetWindowTwips(window, entry->property, *corner);
        }
    }
}

}  // namespace

void RestorePlacement(QWidget& window) {
    for (const PlacementKey& entry : kPlacementKeys) {
        const QString key = QString::fromLatin1(entry.key);
        // A key that cannot be read, is not a number or asks for a size no screen holds takes
        // its default; the window opens anyway.
        std::optional<float> twips;
        if (const std::optional<QString> text =
                GetSetting(kApplicationTitle, kSection, key, entry.defaultTwips)) {
            twips = TextToSingle(*text);
        }
        if (twips && !FitsOnAScreen(entry.property, *twips)) {
            twips.reset();
        }
        float value = twips.value_or(entry.defaultTwips);
        // The default, too, no larger than the largest screen.
        if (const std::optional<float> largest = LargestOnAScreen(entry.property);
            largest && !FitsOnAScreen(entry.property, value)) {
            value = *largest;
        }
        SetWindowTwips(window, entry.property, value);
    }
    KeepOnAScreen(window);
}

void SavePlacement(const QWidget& window) {
    if (WindowState(window) == kWindowMinimized) {
        return;  // a minimized window's place says nothing about where it should reopen
    }
    for (const PlacementKey& entry : kPlacementKeys) {
        // A failed write loses that key alone; closing goes on.
        SaveSetting(kApplicationTitle, kSection, QString::fromLatin1(entry.key),
                    SingleToText(WindowTwips(window, entry.property)));
    }
}

}  // namespace tessmoor
