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

}  // namespace

void RestorePlacement(QWidget& window) {
    for (const PlacementKey& entry : kPlacementKeys) {
        const QString key = QString::fromLatin1(entry.key);
        // A key that cannot be read or is not a number takes its default; the window opens anyway.
        std::optional<float> twips;
        if (const std::optional<QString> text =
                GetSetting(kApplicationTitle, kSection, key, entry.defaultTwips)) {
            twips = TextToSingle(*text);
        }
        SetWindowTwips(window, entry.property, twips.value_or(entry.defaultTwips));
    }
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
