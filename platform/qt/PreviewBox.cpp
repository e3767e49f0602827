/*
 * Draws and scrolls a large byte text through a line index, with scroll bars that count lines and
 * columns, not pixels. New text passes through Index and IndexText, which find the line ends and
 * have EndLine record where the next line starts. Painting, the End key and the screen reader text
 * all go back through LineStart and LineLength, and the first and last of these read only the
 * bytes in view from text_. The index and text_ must describe the same bytes whenever lines are
 * measured, so both change before the scroll bars are updated. Font, size and text changes all end
 * in UpdateScrollBars.
 */
#include "platform/qt/PreviewBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tessmoor {

namespace {

// Room between the frame and the first column.
constexpr int kMargin = 3;

// Scroll bars take int, while lines and bytes are counted in 64 bits. A negative value becomes 0:
// 10 lines in a box of 30 rows give -20, so there is nothing to scroll.
int ClampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 0, INT_MAX));
}

// The box reads out what it shows, not the whole document.
class PreviewAccessible final : public QAccessibleWidget {
  public:
    explicit PreviewAccessible(PreviewBox* box) : QAccessibleWidget(box, QAccessible::Document) {}
    QString text(QAccessible::Text kind) const override {
        // TellReaders announces a value change, so the shown lines are given as the value; the
        // other kinds of text keep the widget's defaults.
        if (kind == QAccessible::Value) {
            return static_cast<const PreviewBox*>(widget())->AccessibleText();
        }
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        return state;
    }
};

QAccessibleInterface* PreviewAccessibleFactory(const QString& className, QObject* object) {
    // The name must carry the namespace, as the meta-object spells it. The cast below relies on
    // this match, and null for other classes leaves them to Qt's other factories.
    if (className == QLatin1String("tessmoor::PreviewBox") && object->isWidgetType()) {
        return new PreviewAccessible(static_cast<PreviewBox*>(object));
    }
    return nullptr;
}

}  // namespace

PreviewBox::PreviewBox(QWidget* parent) : QAbstractScrollArea(parent) {
    // The factory serves the whole process, so the static initializer installs it once, with the
    // first box built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(PreviewAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    // A screen reader hears of new text and of scrolling: both change what
    // the box reads out.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { TellReaders(); });
    horizontalScrollBar()->setSingleStep(1);
    ResetIndex();
    UpdateMetrics();
}

void PreviewBox::Clear() {
    text_.Clear();
    ResetIndex();
    // Text and index are already reset here: moving the bar emits valueChanged, and a screen
    // reader may then ask for the lines at once.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

void PreviewBox::SetText(const LeanText& text) {
    text_ = text;
    ResetIndex();
    Index(text_);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

void PreviewBox::AppendText(const LeanText& text) {
    // Index the part before appending it: `text` may be text_ itself.
    Index(text);
    // Nothing may measure lines between Index and this call. The index is already ahead of text_,
    // and the unsigned text_.Size() - lastStart_ could wrap.
    text_.Append(text);
    UpdateScrollBars();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Line index

void PreviewBox::ResetIndex() {
    blocks_.clear();
    lineCount_ = 1;
    StoreLineStart(0, 0);
    indexed_ = 0;
    lastStart_ = 0;
    longest_ = 0;
    pendingCr_ = false;
}

void PreviewBox::StoreLineStart(int64_t line, uint64_t start) {
    const auto blockIndex = static_cast<size_t>(line / kBlockLines);
    const auto slot = static_cast<size_t>(line % kBlockLines);
    if (blockIndex == blocks_.size()) {
        Block block;
        block.base = start;
        // The slots are left uninitialized, so only those of lines below lineCount_ may be read.
        block.narrow = std::make_unique_for_overwrite<uint32_t[]>(kBlockLines);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_[blockIndex];
    const uint64_t delta = start - block.base;
    // The block turns wide at the first delta that 32 bits cannot hold. Only the slots before this
    // one are copied, as later ones are not written yet; the resize makes room for them. From then
    // on the null narrow pointer sends LineStart to wide.
    if (block.narrow && delta > UINT32_MAX) {
        block.wide.assign(block.narrow.get(), block.narrow.get() + slot);
        block.wide.resize(kBlockLines);
        block.narrow.reset();
    }
    if (block.narrow) {
        block.narrow[slot] = static_cast<uint32_t>(delta);
    } else {
        block.wide[slot] = delta;
    }
}

uint64_t PreviewBox::LineStart(int64_t line) const {
    // The line must be from 0 to lineCount_ - 1; nothing here checks it.
    const Block& block = blocks_[static_cast<size_t>(line / kBlockLines)];
    const auto slot = static_cast<size_t>(line % kBlockLines);
    return block.base + (block.narrow ? block.narrow[slot] : block.wide[slot]);
}

uint64_t PreviewBox::LineLength(int64_t line) const {
    const uint64_t start = LineStart(line);
    // The last line has no line end to subtract, so it runs to the end of the text.
    if (line + 1 >= lineCount_) {
        return text_.Size() - start;
    }
    const uint64_t next = LineStart(line + 1);
    // The index keeps only starts, so the length of the line end is read back from the text. For
    // "ab\r\n" the next start is 4 and the length 4 - 2 = 2. The test for two bytes keeps an empty
    // line ended by a lone LF from looking at the line before it.
    const bool crlf = next - start >= 2 && text_.At(next - 1) == '\n' && text_.At(next - 2) == '\r';
    return next - start - (crlf ? 2 : 1);
}

uint64_t PreviewBox::LongestLineLength() const {
    // The last line is still open and may grow with the next append, so it is measured now instead
    // of being kept in longest_.
    return std::max(longest_, text_.Size() - lastStart_);
}

uint64_t PreviewBox::IndexBytes() const {
    uint64_t bytes = blocks_.capacity() * sizeof(Block);
    for (const Block& block : blocks_) {
        // A narrow block is allocated whole: even a text of one line holds 4096 * 4 = 16384 bytes
        // here.
        bytes += block.narrow ? kBlockLines * sizeof(uint32_t)
                              : block.wide.capacity() * sizeof(uint64_t);
    }
    return bytes;
}

void PreviewBox::EndLine(uint64_t end, uint64_t nextStart) {
    // `end` is the offset of the line end itself, so its bytes do not count towards the length.
    longest_ = std::max(longest_, end - lastStart_);
    StoreLineStart(lineCount_, nextStart);
    ++lineCount_;
    lastStart_ = nextStart;
}

void PreviewBox::Index(const LeanText& part) {
    part.Visit([&](std::string_view piece) { IndexText(piece.data(), piece.size()); },
               [&](uint64_t blanks) {
                   // A blank run holds no line end; it only settles a CR before it.
                   pendingCr_ = false;
                   // The blanks are counted without being scanned, which keeps the offsets of
                   // later pieces right at no cost per blank.
                   indexed_ += blanks;
               });
}

void PreviewBox::IndexText(const char* bytes, size_t size) {
    // An empty piece must leave pendingCr_ as it is, since the LF may still follow in the next
    // piece; there is also no first byte to look at.
    if (size == 0) {
        return;
    }
    const uint64_t origin = indexed_;
    auto at = [&](const char* p) { return origin + static_cast<uint64_t>(p - bytes); };
    const char* p = bytes;
    const char* const end = bytes + size;
    if (pendingCr_) {
        pendingCr_ = false;
        if (*p == '\n') {
            // The CR that ended the last part and this LF are one line end.
            lastStart_ = at(p + 1);
            StoreLineStart(lineCount_ - 1, lastStart_);
            ++p;
        }
    }
    while (p < end) {
        const auto* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* const stop = lf ? lf : end;
        // Lone CRs before the LF (or the end) end lines of their own.
        for (const char* q = p; q < stop;) {
            const auto* cr =
                static_cast<const char*>(std::memchr(q, '\r', static_cast<size_t>(stop - q)));
            // A CR right before the LF is left for the CR LF case below; ending a line here too
            // would count an extra empty line.
            if (!cr || cr + 1 == lf) {
                break;
            }
            EndLine(at(cr), at(cr + 1));
            q = cr + 1;
        }
        if (!lf) {
            // A CR at the very end has been treated as a lone one by the loop above. The flag lets
            // the next piece correct that if it begins with LF.
            pendingCr_ = end[-1] == '\r';
            break;
        }
        // The first test keeps lf[-1] inside the piece; a CR at the end of the piece before was
        // dealt with through pendingCr_.
        const bool crlf = lf > bytes && lf[-1] == '\r';
        EndLine(at(crlf ? lf - 1 : lf), at(lf + 1));
        p = lf + 1;
    }
    indexed_ += size;
}

// ---------------------------------------------------------------------------
// View

QString PreviewBox::AccessibleText() const {
    const int64_t first = FirstVisibleLine();
    const int64_t last = std::min<int64_t>(lineCount_, first + VisibleLines());
    QString text =
        lineCount_ == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(lineCount_);
    text += QStringLiteral(", lines %1 to %2 shown").arg(first + 1).arg(last);
    const auto firstColumn = static_cast<uint64_t>(FirstVisibleColumn());
    const auto columns = static_cast<size_t>(VisibleColumns());
    std::string slice(columns, ' ');
    for (int64_t line = first; line < last; ++line) {
        const uint64_t length = LineLength(line);
        size_t read = 0;
        // Without this test the unsigned subtraction would wrap for lines that end left of the
        // view; such a line is read out as an empty one.
        if (length > firstColumn) {
            const auto count =
                static_cast<size_t>(std::min<uint64_t>(length - firstColumn, columns));
            read = text_.Read(LineStart(line) + firstColumn, slice.data(), count);
        }
        text += QLatin1Char('\n');
        text += QString::fromUtf8(slice.data(), static_cast<qsizetype>(read)).trimmed();
    }
    return text;
}

int64_t PreviewBox::FirstVisibleLine() const {
    return verticalScrollBar()->value();
}

int64_t PreviewBox::FirstVisibleColumn() const {
    return horizontalScrollBar()->value();
}

int PreviewBox::VisibleLines() const {
    return std::max(1, viewport()->height() / lineHeight_);
}

int PreviewBox::VisibleColumns() const {
    // Only whole columns count: a width of 403 with characters 8 wide gives (403 - 3) / 8 = 50.
    return std::max(1, static_cast<int>((viewport()->width() - kMargin) / charWidth_));
}

void PreviewBox::UpdateMetrics() {
    const QFontMetricsF metrics(font());
    // The lower bounds of 1 here and for the line height keep the divisions in VisibleLines,
    // VisibleColumns and paintEvent from dividing by zero.
    charWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
    UpdateScrollBars();
}

void PreviewBox::TellReaders() {
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::ValueChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void PreviewBox::UpdateScrollBars() {
    TellReaders();
    const int rows = VisibleLines();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setPageStep(rows);
    vertical->setRange(0, ClampToInt(lineCount_ - rows));
    // One spare column, so that the end of the longest line shows clear of the edge.
    const int columns = VisibleColumns();
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(columns);
    // A longest line of 120 bytes in 50 columns gives 71, so the view ends at column 120, just
    // past the last byte.
    horizontal->setRange(0, ClampToInt(static_cast<int64_t>(LongestLineLength()) + 1 - columns));
}

void PreviewBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void PreviewBox::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        viewport()->update();
    }
}

void PreviewBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));

    const QRect area = event->rect();
    const int64_t firstLine = FirstVisibleLine();
    const auto firstColumn = static_cast<uint64_t>(FirstVisibleColumn());
    // Only the rows touched by the exposed area are painted; rows count from the top of the
    // viewport, lines from the start of the text.
    const int firstRow = area.top() / lineHeight_;
    const int lastRow = area.bottom() / lineHeight_;
    // VisibleColumns leaves out a column cut by the right edge; the extra ones get it painted too.
    const auto columns = static_cast<size_t>(VisibleColumns()) + 2;
    std::string slice(columns, ' ');

    for (int row = firstRow; row <= lastRow; ++row) {
        const int64_t line = firstLine + row;
        if (line >= lineCount_) {
            break;
        }
        const uint64_t length = LineLength(line);
        if (length <= firstColumn) {
            continue;
        }
        const auto count = static_cast<size_t>(std::min<uint64_t>(length - firstColumn, columns));
        const size_t read = text_.Read(LineStart(line) + firstColumn, slice.data(), count);
        // Blanks need no shaping: draw only what lies between the outer ones.
        size_t from = 0;
        size_t to = read;
        while (to > 0 && slice[to - 1] == ' ') {
            --to;
        }
        while (from < to && slice[from] == ' ') {
            ++from;
        }
        if (from == to) {
            continue;
        }
        const QString shown =
            QString::fromUtf8(slice.data() + from, static_cast<qsizetype>(to - from));
        // The skipped blanks are added back as whole columns: 4 of them at a width of 8 start the
        // text at 3 + 32 = 35. The vertical position is the baseline, hence the ascent.
        const QPointF origin(kMargin + static_cast<qreal>(from) * charWidth_,
                             row * lineHeight_ + ascent_);
        painter.drawText(origin, shown);
    }
}

void PreviewBox::keyPressEvent(QKeyEvent* event) {
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
        case Qt::Key_Up:
            vertical->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Down:
            vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_Left:
            horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Right:
            horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_PageUp:
            vertical->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            vertical->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Home:
            if (control) {
                vertical->triggerAction(QAbstractSlider::SliderToMinimum);
            }
            horizontal->triggerAction(QAbstractSlider::SliderToMinimum);
            break;
        case Qt::Key_End:
            if (control) {
                vertical->triggerAction(QAbstractSlider::SliderToMaximum);
                // Control+End goes to the last lines but back to their first column, unlike End
                // alone.
                horizontal->triggerAction(QAbstractSlider::SliderToMinimum);
            } else {
                // Bring the end of the longest line in view to the right edge.
                uint64_t longest = 0;
                const int64_t last =
                    std::min<int64_t>(lineCount_, FirstVisibleLine() + VisibleLines());
                for (int64_t line = FirstVisibleLine(); line < last; ++line) {
                    longest = std::max(longest, LineLength(line));
                }
                // With 80 as the longest shown line and 50 columns, the view starts at column 31.
                // When all shown lines fit, the negative result becomes 0.
                horizontal->setValue(
                    ClampToInt(static_cast<int64_t>(longest) + 1 - VisibleColumns()));
            }
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            // Returning here skips accept(), so a key the base class ignores can still reach the
            // parent widget.
            return;
    }
    event->accept();
}

}  // namespace tessmoor
