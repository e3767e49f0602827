// The read-only preview of the merged model document.
//
// Merged documents run to hundreds of megabytes with lines of millions of
// blanks, so the box never lays out the whole text: it keeps the document
// itself (a copy shares its storage), indexes where its lines start, and
// paints only the visible columns of the visible lines.
#pragma once

#include <QAbstractScrollArea>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/LeanText.h"

namespace tessmoor {

class PreviewBox : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit PreviewBox(QWidget* parent = nullptr);

    // Empties the box (what assigning "" to it does).
    void Clear();
    // Shows `text` from its first line.
    void SetText(const LeanText& text);
    // Shares `text`'s storage, copies no text; only the new part is indexed.
    void AppendText(const LeanText& text);
    // Exactly what was set, byte for byte.
    const LeanText& Text() const { return text_; }

    // Lines as shown: CR LF, a lone LF or a lone CR ends a line, and what
    // follows the last line end is a line too (empty when the text ends in one).
    int64_t LineCount() const { return lineCount_; }
    // Byte offset where line `line` starts.
    uint64_t LineStart(int64_t line) const;
    // Bytes of line `line` without its line end; one byte is one column.
    uint64_t LineLength(int64_t line) const;
    uint64_t LongestLineLength() const;

    // Line and column shown at the top left.
    int64_t FirstVisibleLine() const;
    int64_t FirstVisibleColumn() const;
    // Lines and columns that fit into the viewport, at least 1.
    int VisibleLines() const;
    int VisibleColumns() const;
    // Pixels from one line's top to the next.
    int LineHeight() const { return lineHeight_; }

    // Bytes of memory that the line index holds.
    uint64_t IndexBytes() const;

    // What a screen reader reads: the line count, which lines are shown,
    // then the shown lines as far as they fit into the box's width.
    QString AccessibleText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Line starts are kept in blocks of kBlockLines lines: a 64-bit base per
    // block and a 32-bit delta per line. A block that spans more than 4 GB of
    // text (lines of hundreds of MB each) keeps 64-bit deltas instead.
    static constexpr int64_t kBlockLines = 4096;
    struct Block {
        uint64_t base = 0;
        std::unique_ptr<uint32_t[]> narrow;
        std::vector<uint64_t> wide;  // used instead of `narrow` when not empty
    };

    void ResetIndex();
    void Index(const LeanText& part);
    void IndexText(const char* bytes, size_t size);
    void EndLine(uint64_t end, uint64_t nextStart);
    void StoreLineStart(int64_t line, uint64_t start);
    void UpdateMetrics();
    void UpdateScrollBars();
    void TellReaders();

    LeanText text_;

    std::vector<Block> blocks_;
    int64_t lineCount_ = 1;  // line 0 always starts at 0 and is not stored
    uint64_t indexed_ = 0;   // bytes of text_ indexed so far
    uint64_t lastStart_ = 0;
    uint64_t longest_ = 0;    // longest line that has its line end
    bool pendingCr_ = false;  // the last byte indexed was a CR

    qreal charWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;
};

}  // namespace tessmoor
