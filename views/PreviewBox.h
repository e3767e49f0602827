// SPDX-License-Identifier: MIT
// The read-only preview of the merged model document.
//
// Merged documents run to hundreds of megabytes with lines of millions of
// blanks, so the box never lays out the whole text: it shows a document that
// its owner shares with it (immutable, so nothing is copied), indexes where its
// lines start, and paints only the visible columns of the visible lines. A
// large text is indexed on a thread of the index's own while the box goes on:
// painting waits only for the lines it shows, and the scroll bars take in the
// whole text once the index is finished.
#pragma once

#include <QAbstractScrollArea>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "model/LeanText.h"
#include "views/LineIndex.h"

namespace tessmoor {

class PreviewBox : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit PreviewBox(QWidget* parent = nullptr);

    // Empties the box (what assigning "" to it does).
    void Clear();
    // Shows `document` from its first line, through a share of it: no text is
    // copied, and the box's Text() is the document itself.
    void Show(std::shared_ptr<const LeanText> document);
    // Shows `text` from its first line, sharing its storage. A large text's
    // storage is read on the index's thread until it is indexed: it must not
    // be appended to by its owner meanwhile (a merged document is done growing).
    void SetText(const LeanText& text);
    // Shows the text followed by `text`, sharing the storage of both; only the
    // new part is indexed. The same holds for `text`'s storage.
    void AppendText(const LeanText& text);
    // Exactly what was set, byte for byte.
    const LeanText& Text() const { return *text_; }

    // Lines as shown: CR LF, a lone LF or a lone CR ends a line, and what
    // follows the last line end is a line too (empty when the text ends in one).
    // These and IndexBytes() wait until the whole text is indexed.
    int64_t LineCount() const;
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
    // Start and length of lines `first` to `first + count - 1` (fewer at the
    // end), once they are indexed.
    std::vector<std::pair<uint64_t, uint64_t>> Lines(int64_t first, int64_t count) const;
    // Sets the scroll bars for the lines indexed so far, and has the rest
    // taken in once the index is finished.
    void ShowIndexed();
    // Waits for the rest of the index and lets the scroll bars take it in.
    void FinishIndex();
    void UpdateMetrics();
    void UpdateScrollBars();
    void TellReaders();

    std::shared_ptr<const LeanText> text_;
    LineIndex index_;
    // Looks in on the index while it grows, to update the scroll bars when
    // it is finished.
    QTimer indexWatch_;

    qreal charWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;
};

}  // namespace tessmoor
