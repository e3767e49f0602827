// SPDX-License-Identifier: MIT
#include "platform/qt/FileList.h"

#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolTip>
#include <string>
#include <vector>

#include "platform/FileListing.h"
#include "platform/qt/NativeName.h"

namespace tessmoor {

namespace {
constexpr int kNativeNameRole = Qt::UserRole;
constexpr int kSettleMs = 100;
}  // namespace

FileList::FileList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);  // folders of thousands of models stay quick
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &FileList::Relist);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &FileList::FolderChanged);
    path_ = CleanNativePath(CurrentFolder());
    Relist();
}

QString FileList::Path() const {
    return ShownName(path_);
}

void FileList::SetPath(const QString& path) {
    SetNativePath(tessmoor::NativeName(path));
}

void FileList::SetNativePath(const std::string& path) {
    path_ = path;
    Relist();
}

void FileList::SetPattern(const QString& pattern) {
    pattern_ = pattern;
    Relist();
}

QString FileList::List(int index) const {
    const QListWidgetItem* entry = item(index);
    return entry != nullptr ? entry->text() : QString();
}

std::string FileList::NativeName(int index) const {
    const QListWidgetItem* entry = item(index);
    return entry != nullptr ? entry->data(kNativeNameRole).toByteArray().toStdString()
                            : std::string();
}

void FileList::HoldChanges(bool hold) {
    held_ = hold;
    if (!hold && changedWhileHeld_) {
        changedWhileHeld_ = false;
        settle_.start();
    }
}

void FileList::FolderChanged() {
    if (held_) {
        changedWhileHeld_ = true;
        return;
    }
    settle_.start();
}

void FileList::Relist() {
    settle_.stop();
    // The folder and the entries' names are kept as the disk holds them, so
    // that a name that is not valid UTF-8 still opens, and as itself.
    const std::vector<std::string> names = ListFiles(path_, tessmoor::NativeName(pattern_));
    const QListWidgetItem* currentEntry = currentItem();
    const QByteArray current =
        currentEntry != nullptr ? currentEntry->data(kNativeNameRole).toByteArray() : QByteArray();
    const bool wasSelected = currentEntry != nullptr && currentEntry->isSelected();
    const bool anySelected = !selectedItems().isEmpty();
    const int scrolled = verticalScrollBar()->value();
    const bool sameFolder = listed_ == path_;
    listed_ = path_;
    bool selected = false;
    {
        // Emptied and filled again, the list passes through no selection on
        // its way back to the user's: its watchers hear only of a change.
        const QSignalBlocker quiet(this);
        clear();
        QListWidgetItem* kept = nullptr;
        for (const std::string& name : names) {
            const QByteArray bytes = QByteArray::fromStdString(name);
            auto* entry = new QListWidgetItem(ShownName(name), this);
            entry->setData(kNativeNameRole, bytes);
            if (sameFolder && kept == nullptr && bytes == current && currentEntry != nullptr) {
                kept = entry;
            }
        }
        if (kept != nullptr) {
            // The same folder listed again: the user keeps their place in it,
            // selected only if they had selected it (the current entry of a
            // list that has the focus is not a choice).
            selectionModel()->setCurrentIndex(
                indexFromItem(kept),
                wasSelected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
            selected = wasSelected;
        }
    }
    if (selected != anySelected) {
        emit itemSelectionChanged();
    }
    if (sameFolder) {
        verticalScrollBar()->setValue(scrolled);
    } else {
        if (!watcher_.directories().isEmpty()) {
            watcher_.removePaths(watcher_.directories());
        }
        // The watcher takes decoded paths: a folder whose name does not come
        // back from its decoded form is not followed, rather than another
        // folder followed in its place.
        const QString shown = Path();
        if (tessmoor::NativeName(shown) == path_ && QFileInfo(shown).isDir()) {
            watcher_.addPath(shown);
        }
    }
}

QString FileList::ToolTipAt(const QPoint& point) const {
    const QListWidgetItem* entry = itemAt(point);
    if (entry == nullptr) {
        return QString();
    }
    // The text stands a focus margin and a pixel in from either side of
    // its row; what passes the viewport's right edge is cut off.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int room = viewport()->width() - visualItemRect(entry).left();
    const int needed = fontMetrics().horizontalAdvance(entry->text()) + 2 * margin;
    return needed > room ? entry->text() : QString();
}

bool FileList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = ToolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, viewport(),
                               visualItemRect(itemAt(help->pos())));
        }
        return true;
    }
    return QListWidget::viewportEvent(event);
}

}  // namespace tessmoor
