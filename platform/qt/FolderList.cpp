#include "platform/qt/FolderList.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyle>

namespace tessmoor {

namespace {
constexpr int kPathRole = Qt::UserRole;
}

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
            [this](QTreeWidgetItem* entry, int) { SetPath(entry->data(0, kPathRole).toString()); });
    path_ = QDir::cleanPath(QDir::currentPath());
    Reload();
}

void FolderList::SetPath(const QString& path) {
    path_ = QDir::cleanPath(QDir(path).absolutePath());
    Reload();
    emit Change();
}

QTreeWidgetItem* FolderList::EntryFor(const QString& path) const {
    const QString wanted = QDir::cleanPath(path);
    for (QTreeWidgetItemIterator it(const_cast<FolderList*>(this)); *it != nullptr; ++it) {
        if ((*it)->data(0, kPathRole).toString() == wanted) {
            return *it;
        }
    }
    return nullptr;
}

void FolderList::Reload() {
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

    // The chain of ancestors, root first, each entry nested in the one before.
    QStringList chain;
    for (QString folder = path_;;) {
        chain.prepend(folder);
        const QString parentFolder = QFileInfo(folder).path();
        if (QDir(folder).isRoot() || parentFolder == folder) {
            break;
        }
        folder = parentFolder;
    }
    QTreeWidgetItem* parentEntry = nullptr;
    for (const QString& folder : chain) {
        const QString name = QDir(folder).isRoot() ? folder : QFileInfo(folder).fileName();
        auto* entry =
            parentEntry != nullptr ? new QTreeWidgetItem(parentEntry) : new QTreeWidgetItem(this);
        entry->setText(0, name);
        entry->setIcon(0, openIcon);
        entry->setData(0, kPathRole, folder);
        entry->setToolTip(0, folder);
        parentEntry = entry;
    }
    QTreeWidgetItem* open = parentEntry;

    const QDir dir(path_);
    const QStringList subfolders =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : subfolders) {
        auto* entry = new QTreeWidgetItem(open);
        entry->setText(0, name);
        entry->setIcon(0, closedIcon);
        entry->setData(0, kPathRole, QDir::cleanPath(dir.absoluteFilePath(name)));
        entry->setToolTip(0, entry->data(0, kPathRole).toString());
    }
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
