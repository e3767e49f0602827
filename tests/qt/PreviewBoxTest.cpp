// SPDX-License-Identifier: MIT
// The preview box: it gives back exactly the text it was given, indexes lines
// over text pieces and blank runs alike, and scrolls instead of wrapping.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "merge/Merge.h"
#include "tests/qt/DocumentParts.h"
#include "views/PreviewBox.h"

namespace tessmoor {
namespace {

using testing::Build;
using testing::Part;

std::vector<uint64_t> LineLengths(const PreviewBox& box) {
    std::vector<uint64_t> lengths;
    for (int64_t line = 0; line < box.LineCount(); ++line) {
        lengths.push_back(box.LineLength(line));
    }
    return lengths;
}

// Lines of `bytes` split the way the box shows them: CR LF, LF or CR ends a line.
std::vector<std::pair<uint64_t, uint64_t>> ReferenceLines(const std::string& bytes) {
    std::vector<std::pair<uint64_t, uint64_t>> lines;  // start, length
    uint64_t start = 0;
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            lines.emplace_back(start, i - start);
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    lines.emplace_back(start, bytes.size() - start);
    return lines;
}

// Pixels of the viewport that differ from its background, within `area`.
int InkedPixels(PreviewBox& box, QRect area) {
    const QImage image = box.viewport()->grab().toImage();
    const QRgb background = box.viewport()->palette().color(QPalette::Base).rgb();
    area = area.intersected(image.rect());
    int inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            inked += image.pixel(x, y) != background ? 1 : 0;
        }
    }
    return inked;
}

// A document in the merged form: header, vertex lines with the joining blank,
// a long blank line, non-ASCII and invalid UTF-8 bytes, the closing CR LF.
const std::string kHeader = std::string(kHeaderLine);
const std::vector<Part> kBody = {
    std::string("v 0 0 0\r\n v 1 0 0\r\n v \xC3\xA9 \xFF 0\r\n"),
    uint64_t{1'000'000},
    std::string("\r\ng object 0\r\nf 1 2 3\r\n"),
    uint64_t{300},
    std::string("\r\n"),
};

TEST(PreviewBoxText, givesBackExactlyWhatWasSet) {
    const LeanText body = Build(kBody);
    LeanText whole;
    whole.Append(kHeader);
    whole.Append(body);
    whole.Append("\r\n");
    const std::string expected = whole.ToString();

    PreviewBox box;
    box.SetText(whole);
    EXPECT_TRUE(box.Text() == expected);

    // The compile command's way: empty the box, then header, body, closing CR LF.
    box.Clear();
    LeanText header;
    header.Append(kHeader);
    LeanText closing;
    closing.Append("\r\n");
    box.AppendText(header);
    box.AppendText(body);
    box.AppendText(closing);
    EXPECT_TRUE(box.Text() == expected);
    EXPECT_EQ(box.Text().Size(), expected.size());

    // Appending indexes as setting the whole does.
    PreviewBox reference;
    reference.SetText(whole);
    EXPECT_EQ(LineLengths(box), LineLengths(reference));
    EXPECT_EQ(box.LongestLineLength(), reference.LongestLineLength());
}

// A shown document is the owner's, shared, never copied: the box's text is
// the document itself, indexed as a copy of it would be, and the box lets go
// of it when emptied.
TEST(PreviewBoxText, showsTheOwnersDocumentItselfAndLetsGoOfItWhenEmptied) {
    LeanText whole;
    whole.Append(kHeader);
    whole.Append(Build(kBody));
    whole.Append("\r\n");
    const auto document = std::make_shared<const LeanText>(whole);
    PreviewBox box;
    box.Show(document);
    EXPECT_EQ(&box.Text(), document.get());
    PreviewBox reference;
    reference.SetText(whole);
    EXPECT_EQ(LineLengths(box), LineLengths(reference));
    box.Clear();
    EXPECT_EQ(document.use_count(), 1);
    EXPECT_TRUE(box.Text().Empty());
}

TEST(PreviewBoxText, clearEmptiesTheBox) {
    PreviewBox box;
    box.resize(200, 100);
    box.SetText(Build(kBody));
    box.verticalScrollBar()->setValue(3);
    box.Clear();
    EXPECT_TRUE(box.Text().Empty());
    EXPECT_EQ(box.LineCount(), 1);
    EXPECT_EQ(box.LineLength(0), 0u);
    EXPECT_EQ(box.LongestLineLength(), 0u);
    EXPECT_EQ(box.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(box.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(box.FirstVisibleLine(), 0);
}

TEST(PreviewBoxText, appendingItselfDoublesTheText) {
    PreviewBox box;
    box.SetText(Build({std::string("a\r\nb\r")}));
    box.AppendText(box.Text());
    EXPECT_TRUE(box.Text() == "a\r\nb\ra\r\nb\r");
    EXPECT_EQ(LineLengths(box), (std::vector<uint64_t>{1, 1, 1, 1, 0}));
}

struct LineCase {
    const char* name;
    std::vector<Part> parts;
    std::vector<uint64_t> lengths;
};

TEST(PreviewBoxIndex, lineLengthsOverPiecesAndBlankRuns) {
    const LineCase cases[] = {
        {"empty", {}, {0}},
        {"endsInCrLf", {std::string("ab\r\ncd\r\n")}, {2, 2, 0}},
        {"noFinalLineEnd", {std::string("ab\r\ncd")}, {2, 2}},
        {"loneLfAndLoneCr", {std::string("a\nb\rc")}, {1, 1, 1}},
        {"loneCrThenCrLf", {std::string("\r\r\n")}, {0, 0, 0}},
        {"crLfSplitAcrossPieces", {std::string("ab\r"), std::string("\ncd")}, {2, 2}},
        {"crLfSplitAcrossThreePieces",
         {std::string("a\r"), std::string("\n"), std::string("\r\n")},
         {1, 0, 0}},
        {"blankRunSettlesCr", {std::string("a\r"), uint64_t{300}, std::string("\n")}, {1, 300, 0}},
        {"longBlankLine",
         {std::string("v 1\r\n "), uint64_t{5'000'000}, std::string("\r\nf 1 2 3\r\n")},
         {3, 5'000'001, 7, 0}},
        {"textOnBothSidesOfBlankRun",
         {std::string("x"), uint64_t{1000}, std::string("y\r\n"), uint64_t{256}},
         {1002, 256}},
        {"blankRunsOnly", {uint64_t{400}}, {400}},
    };
    for (const LineCase& row : cases) {
        SCOPED_TRACE(row.name);
        PreviewBox box;
        box.SetText(Build(row.parts));
        EXPECT_EQ(LineLengths(box), row.lengths);
        EXPECT_EQ(box.LongestLineLength(),
                  *std::max_element(row.lengths.begin(), row.lengths.end()));
    }
}

TEST(PreviewBoxIndex, lineStartsAcrossManyBlocks) {
    // Lines of varied length and ending, many more than one block of the index holds.
    std::string bytes;
    const char* ends[] = {"\r\n", "\n", "\r"};
    for (int line = 0; line < 20'000; ++line) {
        bytes.append(static_cast<size_t>(line % 37), static_cast<char>('a' + line % 26));
        bytes.append(ends[line % 7 == 0 ? 1 + line % 2 : 0]);
    }
    // Pieces cut at odd places, CR LF pairs included.
    std::vector<Part> parts;
    for (size_t at = 0; at < bytes.size(); at += 4093) {
        parts.emplace_back(bytes.substr(at, 4093));
    }
    PreviewBox box;
    box.SetText(Build(parts));
    ASSERT_TRUE(box.Text() == bytes);

    const auto reference = ReferenceLines(bytes);
    ASSERT_EQ(box.LineCount(), static_cast<int64_t>(reference.size()));
    for (size_t line = 0; line < reference.size(); ++line) {
        ASSERT_EQ(box.LineStart(static_cast<int64_t>(line)), reference[line].first) << line;
        ASSERT_EQ(box.LineLength(static_cast<int64_t>(line)), reference[line].second) << line;
    }
}

TEST(PreviewBoxIndex, linesBeyondFourGigabytes) {
    // Blank runs cost no memory, so a 9 GB document is cheap to build.
    constexpr uint64_t kRun = 3'000'000'000;
    PreviewBox box;
    box.SetText(Build({std::string("a\r\n"), kRun, std::string("\r\n"), kRun, std::string("\r\n"),
                       kRun, std::string("\r\nz")}));
    EXPECT_EQ(LineLengths(box), (std::vector<uint64_t>{1, kRun, kRun, kRun, 1}));
    EXPECT_EQ(box.LineStart(4), 3 + 3 * (kRun + 2));
    EXPECT_EQ(box.LongestLineLength(), kRun);
}

TEST(PreviewBoxView, ctrlEndShowsTheLastLine) {
    // Empty lines, and ink only on the last one.
    std::string bytes(2000, '\n');
    bytes += "f 1 2 3";
    PreviewBox box;
    box.resize(300, 200);
    box.show();
    box.SetText(Build({bytes}));
    ASSERT_EQ(box.LineCount(), 2001);
    EXPECT_EQ(InkedPixels(box, box.viewport()->rect()), 0);

    QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(box.FirstVisibleLine(), box.LineCount() - box.VisibleLines());
    const int lastRow = static_cast<int>(box.LineCount() - 1 - box.FirstVisibleLine());
    const int height = box.LineHeight();
    EXPECT_GT(InkedPixels(box, QRect(0, lastRow * height, box.viewport()->width(), height)), 0);
    EXPECT_EQ(InkedPixels(box, QRect(0, 0, box.viewport()->width(), lastRow * height)), 0);

    QTest::keyClick(&box, Qt::Key_PageUp);
    EXPECT_EQ(box.FirstVisibleLine(), box.LineCount() - 2 * box.VisibleLines());
    QTest::keyClick(&box, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(box.FirstVisibleLine(), 0);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.FirstVisibleLine(), 1);
}

TEST(PreviewBoxView, longLineScrollsInsteadOfWrapping) {
    // The long line is the last one, with no line end after it.
    constexpr uint64_t kBlanks = 5'000'000;
    PreviewBox box;
    box.resize(300, 200);
    box.show();
    box.SetText(Build({std::string("v 1 2 3\r\nf 1 2 3\r\n"), kBlanks, std::string("x")}));
    EXPECT_EQ(box.LineCount(), 3);
    QScrollBar* horizontal = box.horizontalScrollBar();
    EXPECT_EQ(horizontal->maximum(), static_cast<int>(kBlanks + 2 - box.VisibleColumns()));
    EXPECT_EQ(horizontal->pageStep(), box.VisibleColumns());

    // End brings the far "x" in view, and only it: the short lines are out of sight.
    const int height = box.LineHeight();
    const int width = box.viewport()->width();
    const QRect shortLines(0, 0, width, 2 * height);
    const QRect longLine(0, 2 * height, width, height);
    QTest::keyClick(&box, Qt::Key_End);
    EXPECT_EQ(box.FirstVisibleColumn(), horizontal->maximum());
    EXPECT_GT(InkedPixels(box, longLine), 0);
    EXPECT_EQ(InkedPixels(box, shortLines), 0);

    QTest::keyClick(&box, Qt::Key_Home);
    EXPECT_EQ(box.FirstVisibleColumn(), 0);
    EXPECT_GT(InkedPixels(box, shortLines), 0);
    EXPECT_EQ(InkedPixels(box, longLine), 0);
}

TEST(PreviewBoxView, largeTextIsShownWhileItsIndexGrows) {
    // Text enough to be indexed on the index's own thread, added the compile
    // command's way.
    std::string body;
    for (int i = 0; i < 200'000; ++i) {
        body += "v " + std::to_string(i) + " 0 0\r\n";
    }
    body += "f" + std::string(499, '9');  // the longest line
    LeanText header;
    header.Append(kHeader);
    LeanText closing;
    closing.Append("\r\n");
    const int64_t lines = 1 + 200'000 + 2;  // the header, the vertices, the last two
    const LeanText bodyText = Build({body});

    PreviewBox box;
    box.resize(300, 200);
    box.show();
    box.AppendText(header);
    box.AppendText(bodyText);
    box.AppendText(closing);
    const int rows = box.VisibleLines();
    EXPECT_TRUE(box.AccessibleText().startsWith(
        QStringLiteral("%1 lines, lines 1 to %2 shown\n%3\nv 0 0 0\n")
            .arg(lines)
            .arg(rows)
            .arg(QString::fromLatin1(kHeader).trimmed())));
    const int height = box.LineHeight();
    EXPECT_GT(InkedPixels(box, QRect(0, height, box.viewport()->width(), height)), 0);
    QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(box.FirstVisibleLine(), lines - rows);
    EXPECT_EQ(box.LineLength(lines - 2), 500u);
    EXPECT_TRUE(box.Text() == kHeader + body + "\r\n");

    // Left alone, the scroll bars take in the whole text once it is indexed.
    PreviewBox fresh;
    fresh.resize(300, 200);
    fresh.show();
    fresh.SetText(box.Text());
    // (The horizontal scroll bar that comes with the long line takes a row.)
    auto maximum = [&] { return static_cast<int>(lines - fresh.VisibleLines()); };
    for (int wait = 0; wait < 500 && fresh.verticalScrollBar()->maximum() != maximum(); ++wait) {
        QTest::qWait(10);
    }
    EXPECT_EQ(fresh.verticalScrollBar()->maximum(), maximum());
    EXPECT_EQ(fresh.horizontalScrollBar()->maximum(), 500 + 1 - fresh.VisibleColumns());
}

}  // namespace
}  // namespace tessmoor
