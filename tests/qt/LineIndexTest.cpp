// SPDX-License-Identifier: MIT
// The preview's line index as it grows on its own thread: whatever the chunk
// size, lines read while it grows and lines read once it is finished are the
// lines of the text, and starting over drops the work in hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qt/DocumentParts.h"
#include "views/LineIndex.h"

namespace tessmoor {
namespace {

using testing::Build;
using testing::Part;

// Where the lines of `document` start (CR LF, LF or CR ends a line), then
// its size; and its longest line. Blank runs are skipped, not spelt out: some
// are gigabytes long.
struct Reference {
    std::vector<uint64_t> bounds = {0};
    uint64_t longest = 0;
};

Reference ReferenceLines(const LeanText& document) {
    Reference reference;
    uint64_t at = 0;
    uint64_t length = 0;
    bool afterCr = false;
    document.Visit(
        [&](std::string_view text) {
            for (const char byte : text) {
                ++at;
                if (byte == '\n' && afterCr) {
                    reference.bounds.back() = at;  // the LF of a CR LF
                } else if (byte == '\r' || byte == '\n') {
                    reference.bounds.push_back(at);
                    length = 0;
                } else {
                    reference.longest = std::max(reference.longest, ++length);
                }
                afterCr = byte == '\r';
            }
        },
        [&](uint64_t blanks) {
            at += blanks;
            length += blanks;
            reference.longest = std::max(reference.longest, length);
            afterCr = false;
        });
    reference.bounds.push_back(at);
    return reference;
}

std::string MixedLines(int count) {
    std::string bytes;
    const char* ends[] = {"\r\n", "\n", "\r"};
    for (int line = 0; line < count; ++line) {
        bytes.append(static_cast<size_t>(line % 13), static_cast<char>('a' + line % 26));
        bytes.append(ends[line % 5 == 0 ? 1 + line % 2 : 0]);
    }
    return bytes;
}

struct IndexCase {
    const char* name;
    // Each added on its own, in order, as the compile command adds the
    // header, the body and the closing line end.
    std::vector<std::vector<Part>> adds;
};

const IndexCase kCases[] = {
    {"mixedLineEnds", {{MixedLines(600)}}},
    {"crLfAcrossAdds",
     {{std::string("v 1\r")}, {std::string("\nf 1\r")}, {std::string("\n")}, {std::string("\r")}}},
    {"loneCrsAndEmptyLines", {{std::string("\r\r\n\n\r\r\r\nx\r")}}},
    {"hugeBlankRuns",
     {{std::string("v 1\r\n "), uint64_t{5'000'000}, std::string("\r\n"), uint64_t{3'000'000'000},
       std::string("\r"), uint64_t{300}, std::string("\nf 1 2 3\r\n")}}},
    {"blankRunBetweenCrAndLf",
     {{std::string("a\r"), uint64_t{1000}, std::string("\n"), uint64_t{4'500'000'000}}}},
    {"headerBodyClosing",
     {{std::string("# merged\r\n")},
      {std::string("v 0 0 0\r\n"), uint64_t{1'000'000}, std::string("\r\n"), MixedLines(300)},
      {std::string("\r\n")}}},
    {"noLineEndAtAll", {{std::string("v 1 2 3"), uint64_t{700}}}},
};

TEST(LineIndexGrowth, linesAreRightWhileGrowingAndOnceFinished) {
    // 1 puts a chunk boundary after every byte: inside every CR LF, before
    // and after every blank run.
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
        for (const IndexCase& row : kCases) {
            SCOPED_TRACE(std::string(row.name) + ", chunks of " + std::to_string(chunk));
            LineIndex index(chunk);
            LeanText whole;
            for (const auto& parts : row.adds) {
                const LeanText part = Build(parts);
                whole.Append(part);
                index.Add(part);
            }
            const Reference reference = ReferenceLines(whole);
            const std::vector<uint64_t>& bounds = reference.bounds;
            const auto lines = static_cast<int64_t>(bounds.size() - 1);

            // Two lines at a time while the index grows: each read waits for
            // its lines and must already give their final bounds.
            for (int64_t line = 0; line < lines; line += 2) {
                const LineIndex::Span span = index.Lines(line, 2);
                const auto end = std::min<int64_t>(line + 2, lines);
                ASSERT_EQ(span.bounds,
                          std::vector<uint64_t>(bounds.begin() + line, bounds.begin() + end + 1))
                    << "at line " << line;
                EXPECT_EQ(span.endsText, end == lines) << "at line " << line;
            }

            index.WaitUntilFinished();
            EXPECT_TRUE(index.Finished());
            EXPECT_EQ(index.LineCount(), lines);
            const LineIndex::Span all = index.Lines(0, lines + 5);
            EXPECT_EQ(all.bounds, bounds);
            EXPECT_TRUE(all.endsText);
            EXPECT_TRUE(index.Lines(lines, 1).bounds.empty());
            EXPECT_EQ(index.LongestLine(), reference.longest);
        }
    }
}

TEST(LineIndexGrowth, clearDropsTheWorkInHand) {
    // Many short lines in chunks of one byte: the thread is still at work
    // when the index is cleared or destroyed.
    const LeanText busy = Build({MixedLines(20'000)});
    const LeanText next = Build({std::string("a\r\nbc\r\n")});
    LineIndex index(1);
    index.Add(busy);
    index.Add(busy);
    index.Clear();
    EXPECT_TRUE(index.Finished());
    EXPECT_EQ(index.LineCount(), 1);
    index.Add(next);
    index.WaitUntilFinished();
    EXPECT_EQ(index.Lines(0, 10).bounds, (std::vector<uint64_t>{0, 3, 7, 7}));

    index.Add(busy);
    LineIndex destroyedBusy(1);
    destroyedBusy.Add(busy);
}

}  // namespace
}  // namespace tessmoor
