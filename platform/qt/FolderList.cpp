// SPDX-License-Identifier: MIT
#include "platform/qt/FolderList.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyle>
#include <vector>

#include "platform/FileListing.h"
#include "platform/qt/NativeName.h"

namespace tessmoor {

namespace {

// The entry's folder as the disk holds its names, a QByteArray.
constexpr int kPathRole = Qt::UserRole;

#ifdef Q_OS_WIN
// Names convert to UTF-16 and back without a loss there.
std::string ParentOf(const std::string& folder) {
    const QString path = ShownName(folder);
    const QString parent = QFileInfo(path).path();
    // An empty result stops the loop in Reload that climbs from path_. The second test catches a
    // path that is its own parent, which would otherwise climb forever.
    return QDir(path).isRoot() || parent == path ? std::string() : NativeName(parent);
}

QString EntryText(const std::string& folder) {
    const QString path = ShownName(folder);
    return QDir(path).isRoot() ? path : QFileInfo(path).fileName();
}
#else
// The folder above `folder` (absolute and clean), empty for the root.
std::string ParentOf(const std::string& folder) {
    const size_t slash = folder.rfind('/');
    // The root needs its own test: its only slash is at 0, so the last line would return "/" again
    // and the loop in Reload would never end.
    if (folder == "/" || slash == std::string::npos) {
        return {};
    }
    // "/home/ann" has its last slash at 5 and gives "/home"; "/home" has it at 0, where substr
    // would give an empty string and the chain would lose its root.
    return slash == 0 ? std::string("/") : folder.substr(0, slash);
}

QString EntryText(const std::string& folder) {
    return folder == "/" ? QStringLiteral("/") : ShownName(folder.substr(folder.rfind('/') + 1));
}
#endif

QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

FolderList::FolderList(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(10);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Double-click or Enter, as the platform activates an entry.
    connect(this, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* entry, int) { SetNativePath(NativePathOf(*entry)); });
    // Set directly and not through SetNativePath, so construction raises no Change.
    path_ = CleanNativePath(CurrentFolder());
    Reload();
}

QString FolderList::Path() const {
    return ShownName(path_);
}

void FolderList::SetPath(const QString& path) {
    SetNativePath(NativeName(QDir::cleanPath(QDir(path).absolutePath())));
}

void FolderList::SetNativePath(const std::string& path) {
    // An activated entry's path arrives here as a copy, which outlives the entry when Reload
    // clears the tree. Change comes last, so that its receivers find the new path and entries, and
    // it is raised even when the path is the same as before.
    path_ = CleanNativePath(path);
    Reload();
    emit Change();
}

QTreeWidgetItem* FolderList::EntryFor(const QString& path) const {
    return EntryForNative(NativeName(QDir::cleanPath(path)));
}

QTreeWidgetItem* FolderList::EntryForNative(const std::string& path) const {
    // Entries are matched byte for byte, so the path is first brought to the same clean form as
    // path_: "/home/" finds the entry of "/home".
    const QByteArray wanted = Bytes(CleanNativePath(path));
    for (QTreeWidgetItemIterator it(const_cast<FolderList*>(this)); *it != nullptr; ++it) {
        if ((*it)->data(0, kPathRole).toByteArray() == wanted) {
            return *it;
        }
    }
    return nullptr;
}

std::string FolderList::NativePathOf(const QTreeWidgetItem& entry) {
    return entry.data(0, kPathRole).toByteArray().toStdString();
}

void FolderList::Reload() {
    // Deletes every entry, so a pointer from EntryFor must not be kept across a Reload.
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

    // The chain of ancestors, root first, each entry nested in the one before.
    std::vector<std::string> chain;
    // Climbs from path_ and inserts each parent in front: "/home/ann" gives "/", "/home",
    // "/home/ann".
    for (std::string folder = path_; !folder.empty(); folder = ParentOf(folder)) {
        chain.insert(chain.begin(), folder);
    }
    QTreeWidgetItem* parentEntry = nullptr;
    for (const std::string& folder : chain) {
        auto* entry =
            parentEntry != nullptr ? new QTreeWidgetItem(parentEntry) : new QTreeWidgetItem(this);
        entry->setText(0, EntryText(folder));
        entry->setIcon(0, openIcon);
        entry->setData(0, kPathRole, Bytes(folder));
        entry->setToolTip(0, ShownName(folder));
        parentEntry = entry;
    }
    // The chain ends on path_ itself, so the last entry made is the open folder, and the
    // subfolders go under it.
    QTreeWidgetItem* open = parentEntry;

    for (const std::string& name : ListSubfolders(path_)) {
        const std::string folder = PathInFolder(path_, name);
        auto* entry = new QTreeWidgetItem(open);
        entry->setText(0, ShownName(name));
        entry->setIcon(0, closedIcon);
        entry->setData(0, kPathRole, Bytes(folder));
        entry->setToolTip(0, ShownName(folder));
    }
    // Needed after every fill, as new entries start collapsed and setItemsExpandable(false) keeps
    // the user from opening them.
    expandAll();
    setCurrentItem(open);
    // The root at the top when the open folder fits under it.
    scrollToTop();
    scrollToItem(open);
}

void FolderList::drawBranches(QPainter* painter, const QRect& rect,
                              const QModelIndex& index) const {
    (void)painter;
    (void)rect;
    (void)index;
}

}  // namespace tessmoor
