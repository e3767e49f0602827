// SPDX-License-Identifier: MIT
#include "views/PreviewBox.h"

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

namespace tessmoor {

namespace {

// Room between the frame and the first column.
constexpr int kMargin = 3;

// One empty text shared by all boxes. It stands in wherever there is no document, so text_ is
// never null and the reading code need not test for it.
const std::shared_ptr<const LeanText>& EmptyText() {
    static const auto empty = std::make_shared<const LeanText>();
    return empty;
}

// Scroll bars count in int. A text shorter than the view gives a negative range, for example 10
// lines in 30 rows -20, which becomes 0; a larger value than int can hold stops at INT_MAX.
int ClampToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 0, INT_MAX));
}

// The box reads out what it shows, not the whole document.
class PreviewAccessible final : public QAccessibleWidget {
  public:
    explicit PreviewAccessible(PreviewBox* box) : QAccessibleWidget(box, QAccessible::Document) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            // The factory below makes this object for a PreviewBox only, which is what the cast
            // relies on.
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
    // Qt passes the class name with its namespace, so renaming or moving the class means changing
    // this string. A null result leaves the object to other factories.
    if (className == QLatin1String("tessmoor::PreviewBox") && object->isWidgetType()) {
        return new PreviewAccessible(static_cast<PreviewBox*>(object));
    }
    return nullptr;
}

}  // namespace

PreviewBox::PreviewBox(QWidget* parent) : QAbstractScrollArea(parent), text_(EmptyText()) {
    // A static initializer runs once in the process, so the factory is installed by the first box
    // and not again by later ones.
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
    // The index may still be growing when a text is first shown. The watch looks every 20 ms
    // whether it has finished, then sets the scroll bars for the whole text and stops itself.
    indexWatch_.setInterval(20);
    connect(&indexWatch_, &QTimer::timeout, this, [this] {
        if (index_.Finished()) {
            indexWatch_.stop();
            UpdateScrollBars();
        }
    });
    // Comes after the font is set, since the character width and line height used as divisors are
    // measured from it.
    UpdateMetrics();
}

void PreviewBox::Clear() {
    text_ = EmptyText();
    index_.Clear();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    UpdateScrollBars();
    viewport()->update();
}

// Shares the document instead of copying it; null shows the empty text. The view returns to the
// top left, whereas AppendText leaves it where it is.
void PreviewBox::Show(std::shared_ptr<const LeanText> document) {
    text_ = document != nullptr ? std::move(document) : EmptyText();
    index_.Clear();
    index_.Add(text_);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    ShowIndexed();
}

void PreviewBox::SetText(const LeanText& text) {
    Show(std::make_shared<const LeanText>(text));
}

// Only the new part goes to the index, which keeps what it has found in the text so far.
void PreviewBox::AppendText(const LeanText& text) {
    // A shown text never changes: the longer one is a new text. Hand the
    // part to the index first: `text` may be the shown text itself.
    auto longer = std::make_shared<LeanText>(*text_);
    longer->Append(text);
    index_.Add(text);
    text_ = std::move(longer);
    ShowIndexed();
}

void PreviewBox::ShowIndexed() {
    // Watch first: should the index finish after the scroll bars were set,
    // the watch still sees it.
    if (!index_.Finished()) {
        indexWatch_.start();
    }
    // Sets the ranges by what is indexed up to now, so the start of a long text can be read and
    // scrolled at once.
    UpdateScrollBars();
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Lines

std::vector<std::pair<uint64_t, uint64_t>> PreviewBox::Lines(int64_t first, int64_t count) const {
    // The bounds are the starts of the lines plus one closing value, so n lines come with n + 1
    // bounds. For "ab", CR, LF, "cd" they are 0, 4 and 6, and the result is (0, 2) and (4, 2):
    // start and length without the line end.
    const LineIndex::Span span = index_.Lines(first, count);
    std::vector<std::pair<uint64_t, uint64_t>> lines;
    if (span.bounds.empty()) {
        return lines;
    }
    const size_t shown = span.bounds.size() - 1;
    lines.reserve(shown);
    for (size_t i = 0; i < shown; ++i) {
        const uint64_t start = span.bounds[i];
        const uint64_t next = span.bounds[i + 1];
        if (span.endsText && i + 1 == shown) {
            lines.emplace_back(start, next - start);  // the last line has no line end
            break;
        }
        // Asking for two characters first keeps the look back inside this line. A line of a lone
        // line feed loses one character, one of CR and LF loses two, and both have length 0.
        const bool crlf =
            next - start >= 2 && text_->At(next - 1) == '\n' && text_->At(next - 2) == '\r';
        lines.emplace_back(start, next - start - (crlf ? 2 : 1));
    }
    return lines;
}

// Waits for the index, as do the other queries below, so the answer is for the whole text and may
// take a while. Painting calls Lines without waiting and shows what is there.
int64_t PreviewBox::LineCount() const {
    index_.WaitUntilFinished();
    return index_.LineCount();
}

uint64_t PreviewBox::LineStart(int64_t line) const {
    index_.WaitUntilFinished();
    // A line past the end gives an empty list, and at(0) then throws std::out_of_range.
    return Lines(line, 1).at(0).first;
}

uint64_t PreviewBox::LineLength(int64_t line) const {
    index_.WaitUntilFinished();
    return Lines(line, 1).at(0).second;
}

uint64_t PreviewBox::LongestLineLength() const {
    index_.WaitUntilFinished();
    return index_.LongestLine();
}

uint64_t PreviewBox::IndexBytes() const {
    index_.WaitUntilFinished();
    return index_.Bytes();
}

// Without this a jump to the end would stop at the last line indexed so far. When the watch is not
// running, the ranges are already final and nothing is done.
void PreviewBox::FinishIndex() {
    // While the watch runs, the scroll bars have not taken in the whole text.
    if (indexWatch_.isActive()) {
        index_.WaitUntilFinished();
        indexWatch_.stop();
        UpdateScrollBars();
    }
}

// ---------------------------------------------------------------------------
// View

QString PreviewBox::AccessibleText() const {
    const int64_t lineCount = LineCount();
    const int64_t first = FirstVisibleLine();
    const auto shown = Lines(first, VisibleLines());
    QString text =
        lineCount == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(lineCount);
    text += QStringLiteral(", lines %1 to %2 shown")
                .arg(first + 1)
                .arg(first + static_cast<int64_t>(shown.size()));
    const auto firstColumn = static_cast<uint64_t>(FirstVisibleColumn());
    const auto columns = static_cast<size_t>(VisibleColumns());
    std::string slice(columns, ' ');
    for (const auto& [start, length] : shown) {
        // Stays 0 for a line that ends left of the first visible column. The line is still read
        // out, as an empty one, so the number of lines agrees with the one announced.
        size_t read = 0;
        if (length > firstColumn) {
            const auto count =
                static_cast<size_t>(std::min<uint64_t>(length - firstColumn, columns));
            read = text_->Read(start + firstColumn, slice.data(), count);
        }
        text += QLatin1Char('\n');
        // The buffer is used again for each line, so only the part just read counts; behind it
        // stands what an earlier line left.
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
    // Counts whole lines: 310 pixels at 16 a line give 19. At least 1, so that a very low viewport
    // still has a page to step by.
    return std::max(1, viewport()->height() / lineHeight_);
}

int PreviewBox::VisibleColumns() const {
    return std::max(1, static_cast<int>((viewport()->width() - kMargin) / charWidth_));
}

void PreviewBox::UpdateMetrics() {
    const QFontMetricsF metrics(font());
    // The width of one digit stands for every column, which fits the fixed font set in the
    // constructor. The lower limits of 1 here and for the line height keep the divisions elsewhere
    // from dividing by zero.
    charWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
    UpdateScrollBars();
}

void PreviewBox::TellReaders() {
    // Spares the event when no assistive tool is listening.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::ValueChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

// Called after a change of text, size or font, as the ranges depend on all three. The vertical
// maximum is the first line of the last full page: 100 lines in 30 rows scroll from 0 to 70.
void PreviewBox::UpdateScrollBars() {
    TellReaders();
    const int rows = VisibleLines();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setPageStep(rows);
    // While the index grows, as far as it goes; the rest once it is finished.
    vertical->setRange(0, ClampToInt(index_.LineCount() - rows));
    // One spare column, so that the end of the longest line shows clear of the edge.
    const int columns = VisibleColumns();
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(columns);
    // A longest line of 120 in 80 columns gives 120 + 1 - 80 = 41 as the last position.
    horizontal->setRange(0, ClampToInt(static_cast<int64_t>(index_.LongestLine()) + 1 - columns));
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

// Paints only the rows the event asks for, and reads from each line only the columns in view, so a
// very long line costs no more than a short one that fills the width.
void PreviewBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));

    const QRect area = event->rect();
    const auto firstColumn = static_cast<uint64_t>(FirstVisibleColumn());
    // Rows count from the top of the viewport, not of the text. With 16 pixels a line, an area
    // from 32 to 79 covers rows 2 to 4, three lines to fetch.
    const int firstRow = area.top() / lineHeight_;
    const int lastRow = area.bottom() / lineHeight_;
    // VisibleColumns leaves out a column cut by the right edge; the two extra ones make sure it is
    // drawn as well.
    const auto columns = static_cast<size_t>(VisibleColumns()) + 2;
    std::string slice(columns, ' ');

    const int64_t firstLine = FirstVisibleLine();
    const auto shown = Lines(firstLine + firstRow, lastRow - firstRow + 1);
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto [start, length] = shown[i];
        // The line ends left of the view. Going on would also make the unsigned subtraction below
        // wrap around.
        if (length <= firstColumn) {
            continue;
        }
        const auto count = static_cast<size_t>(std::min<uint64_t>(length - firstColumn, columns));
        const size_t read = text_->Read(start + firstColumn, slice.data(), count);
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
        const QString text =
            QString::fromUtf8(slice.data() + from, static_cast<qsizetype>(to - from));
        const int row = firstRow + static_cast<int>(i);
        // Blanks cut off in front still take up their columns: with three of them the text starts
        // three character widths further right. The y value is the baseline, hence the ascent.
        const QPointF origin(kMargin + static_cast<qreal>(from) * charWidth_,
                             row * lineHeight_ + ascent_);
        painter.drawText(origin, text);
    }
}

void PreviewBox::keyPressEvent(QKeyEvent* event) {
    // Jumps and steps go by the whole text.
    FinishIndex();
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
            // With Control the view goes to the top of the text as well; without it only the first
            // column is brought back.
            if (control) {
                vertical->triggerAction(QAbstractSlider::SliderToMinimum);
            }
            horizontal->triggerAction(QAbstractSlider::SliderToMinimum);
            break;
        case Qt::Key_End:
            if (control) {
                vertical->triggerAction(QAbstractSlider::SliderToMaximum);
                horizontal->triggerAction(QAbstractSlider::SliderToMinimum);
            } else {
                // Bring the end of the longest line in view to the right edge.
                uint64_t longest = 0;
                // Looks at the lines in view, not at the whole text. If the longest has 200
                // characters and 80 columns fit, the view goes to column 200 + 1 - 80 = 121; if
                // they all fit, it goes to 0.
                for (const auto& line : Lines(FirstVisibleLine(), VisibleLines())) {
                    longest = std::max(longest, line.second);
                }
                horizontal->setValue(
                    ClampToInt(static_cast<int64_t>(longest) + 1 - VisibleColumns()));
            }
            break;
        default:
            // Other keys go to the base class, which decides itself whether to accept the event;
            // the return keeps the accept below from overriding that.
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    event->accept();
}

}  // namespace tessmoor
