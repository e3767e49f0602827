// SPDX-License-Identifier: MIT
// The folder list: the open folder's ancestors, from the root down, and under
// them its subfolders. Opening an entry (double-click or Enter) makes it the
// open folder.
//
// Every entry holds its folder's path as the disk holds the names (bytes on
// POSIX, UTF-16 on Windows; see NativeName) and shows it decoded: two folders
// whose names decode alike stay two entries, and each opens as itself.
#pragma once

#include <QString>
#include <QTreeWidget>
#include <string>

namespace tessmoor {

class FolderList : public QTreeWidget {
    Q_OBJECT
  public:
    // Starts on the current folder.
    explicit FolderList(QWidget* parent = nullptr);

    // The open folder, decoded for showing.
    QString Path() const;
    // The open folder as the disk holds its names, to open it by.
    const std::string& NativePath() const { return path_; }
    // Opens `path` (made absolute and clean) and raises Change. A folder that
    // cannot be read, or no longer exists, shows no subfolders.
    void SetPath(const QString& path);
    // The same for a path as the disk holds its names (a drive list's entry).
    void SetNativePath(const std::string& path);

    // The entry for `path`, nullptr when it is not shown.
    QTreeWidgetItem* EntryFor(const QString& path) const;
    QTreeWidgetItem* EntryForNative(const std::string& path) const;
    // The folder of an entry of this list, as the disk holds its names.
    static std::string NativePathOf(const QTreeWidgetItem& entry);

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

    std::string path_;
};

}  // namespace tessmoor
