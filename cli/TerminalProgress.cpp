// SPDX-License-Identifier: MIT
#include "cli/TerminalProgress.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/Console.h"

namespace tessmoor {

namespace {

constexpr int64_t kRedrawNanoseconds = 100'000'000;
// Between looks at the clock: a record notification costs one comparison.
constexpr int64_t kCheckBytes = 256 << 10;

// The steady clock does not jump when the system time is set, but its values only mean something
// as differences.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Units are decimal and change at 10,000 of the smaller one: 9999 stays "9999 bytes", while 10000
// becomes "10.0 kB".
std::string Bytes(uint64_t count) {
    char text[32];
    if (count < 10'000) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(count));
    } else if (count < 10'000'000) {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(count) / 1e3);
    } else if (count < 10'000'000'000) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(count) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(count) / 1e9);
    }
    return text;
}

bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The columns a terminal gives the character whose UTF-8 sequence starts at
// `text`: two for the wide ones (Chinese, Japanese and Korean script, full-
// width forms, emoji), else one.
size_t ColumnsOf(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0xE1) {
        return 1;  // below U+1000
    }
    const size_t length = lead >= 0xF0 ? 4 : 3;
    char32_t point = lead & (length == 4 ? 0x07 : 0x0F);
    for (size_t i = 1; i < length; ++i) {
        // A sequence that is cut short or broken counts as one column instead of being read past
        // its end.
        if (i >= text.size() || !Continuation(text[i])) {
            return 1;
        }
        // E4 B8 AD builds up as 0x4, 0x138, 0x4E2D, which falls in the 0x4E00 range below and
        // takes two columns.
        point = (point << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    static constexpr char32_t kWide[][2] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& range : kWide) {
        if (point >= range[0] && point <= range[1]) {
            return 2;
        }
    }
    return 1;
}

}  // namespace

TerminalProgress::TerminalProgress(int fd, const std::vector<std::string>& names)
    : fd_(fd), names_(names) {}

void TerminalProgress::ModelStarting(int32_t listIndex) {
    // The model before was read to its end.
    readBefore_ += static_cast<uint64_t>(length_);
    model_ = listIndex;
    length_ = 0;
    // `consumed` is counted per model, so the threshold starts over too; one left from a long
    // model would hold back the checks of the next.
    consumed_ = 0;
    nextCheck_ = kCheckBytes;
}

void TerminalProgress::ModelOpened(int64_t length) {
    length_ = length;
    // The first model draws at once; later ones wait their turn, so a run of small models does not
    // redraw for each.
    if (Due(model_ == 0)) {
        Draw();
    }
}

void TerminalProgress::Check(int64_t consumed) {
    consumed_ = consumed;
    // Counted from the bytes just reported, not from the old threshold, so one record that spans
    // several steps costs one check.
    nextCheck_ = consumed + kCheckBytes;
    if (Due(false)) {
        Draw();
    }
}

void TerminalProgress::SaveOpened(int64_t size, int64_t position) {
    // No ModelStarting follows the last model, so its length is added here; zeroing it keeps it
    // from being added twice.
    readBefore_ += static_cast<uint64_t>(length_);
    length_ = 0;
    writing_ = true;
    // The saved form ends in one more CR LF.
    total_ = size < 0 ? 0 : static_cast<uint64_t>(size) + 2;
    // The merge that saves as it goes has written the vertex section by now;
    // `position` counts from 1.
    written_ = position > 1 ? static_cast<uint64_t>(position - 1) : 0;
    Draw();
}

void TerminalProgress::BytesWritten(int64_t written) {
    // Before SaveOpened the number is only kept: Draw goes on showing the model being read until
    // `writing_` is set.
    written_ = static_cast<uint64_t>(written);
    if (Due(false)) {
        Draw();
    }
}

void TerminalProgress::Finish() {
    // Drawn whatever the time since the last redraw, so the line left behind has the final
    // numbers.
    Draw();
    Put("\n");
    shown_ = 0;
}

// Must not touch `names_`: Compile calls this from its catch block, when the Sources that own the
// names are already gone.
void TerminalProgress::Clear() {
    if (shown_ > 0) {
        Put("\r" + std::string(shown_, ' ') + "\r");
        shown_ = 0;
    }
}

bool TerminalProgress::Due(bool force) {
    const int64_t now = Now();
    // `force` has to be true on the first call, as ModelOpened makes it for model 0: `lastDraw_`
    // starts at INT64_MIN, and subtracting that would overflow.
    if (!force && now - lastDraw_ < kRedrawNanoseconds) {
        return false;
    }
    lastDraw_ = now;
    return true;
}

void TerminalProgress::Draw() {
    std::string line;
    const auto count = names_.size();
    if (writing_) {
        line = std::to_string(count) + (count == 1 ? " model, " : " models, ") +
               Bytes(readBefore_) + " read; " + Bytes(written_) +
               (total_ > 0 ? " of " + Bytes(total_) : std::string()) + " written";
    } else if (model_ >= 0) {
        const auto index = static_cast<size_t>(model_);
        line = "model " + std::to_string(index + 1) + " of " + std::to_string(count) + ": " +
               MergeError::Visible(names_[index]) + ", " + Bytes(static_cast<uint64_t>(consumed_)) +
               " of " + Bytes(static_cast<uint64_t>(length_)) + " read";
    }
    // A line longer than the terminal would wrap, and "\r" would then
    // rewrite only its last row.
    const size_t terminalColumns = console::Columns(fd_);
    // A reported width of 0 or 1 leaves no room for text, so 80 is assumed.
    const size_t width = terminalColumns > 1 ? terminalColumns : 80;
    size_t columns = 0;
    size_t cut = 0;
    for (; cut < line.size(); ++cut) {
        // Only the first byte of a character is measured and its continuation bytes pass with it,
        // so the cut never splits a character.
        if (!Continuation(line[cut])) {
            const size_t taken = ColumnsOf(std::string_view(line).substr(cut));
            // The last column stays free, as filling it can make a terminal wrap. At width 80 with
            // 78 columns used, a narrow character still fits and a wide one ends the line.
            if (columns + taken >= width) {
                break;
            }
            columns += taken;
        }
    }
    line.resize(cut);
    std::string text = "\r" + line;
    // Blanks cover what a longer line left behind: after 60 columns, a line of 52 gets 8.
    if (columns < shown_) {
        text.append(shown_ - columns, ' ');
    }
    Put(text);
    shown_ = columns;
}

void TerminalProgress::Put(const std::string& text) {
    console::Show(fd_, text);
}

}  // namespace tessmoor
