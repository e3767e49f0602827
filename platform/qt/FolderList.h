// The folder list: the open folder's ancestors, from the root down, and under
// them its subfolders. Opening an entry (double-click or Enter) makes it the
// open folder.
#pragma once

#include <QString>
#include <QTreeWidget>

namespace tessmoor {

class FolderList : public QTreeWidget {
    Q_OBJECT
  public:
    // Starts on the current folder.
    explicit FolderList(QWidget* parent = nullptr);

    QString Path() const { return path_; }
    // Opens `path` (made absolute and clean) and raises Change. A folder that
    // cannot be read, or no longer exists, shows no subfolders.
    void SetPath(const QString& path);

    // The entry for `path`, nullptr when it is not shown.
    QTreeWidgetItem* EntryFor(const QString& path) const;

  signals:
    // After every assignment of Path, by the program or by opening an entry.
    void Change();

  protected:
    // The nesting shows by indentation alone, without expand marks: every
    // entry is always open.
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;

  private:
    void Reload();

    QString path_;
};

}  // namespace tessmoor
