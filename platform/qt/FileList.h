// SPDX-License-Identifier: MIT
// The file list: the files of one folder whose names match a wildcard. It
// follows its folder: files added, removed or renamed there by any program
// show without the user opening the folder again, and the user's selection
// (or the absence of one) stays as it was.
#pragma once

#include <QFileSystemWatcher>
#include <QListWidget>
#include <QString>
#include <QTimer>

#include <string>

namespace tessmoor {

class FileList : public QListWidget {
    Q_OBJECT
  public:
    // Starts on the current folder, with the pattern "*".
    explicit FileList(QWidget* parent = nullptr);

    // The folder, decoded for showing.
    QString Path() const;
    // The folder as the disk holds its names (see NativeName), to open it by.
    const std::string& NativePath() const { return path_; }
    // Lists the folder at once; a folder that cannot be read lists nothing.
    void SetPath(const QString& path);
    // The same for a path as the disk holds its names (the folder list's).
    void SetNativePath(const std::string& path);
    QString Pattern() const { return pattern_; }
    // "*" stands for any run of characters, "?" for one; case is ignored.
    void SetPattern(const QString& pattern);

    int ListCount() const { return count(); }
    // The name at `index` (from 0) as shown; empty outside the list.
    QString List(int index) const;
    // The same name as the disk holds it, byte for byte, to open it by: a
    // name that is not valid UTF-8 is shown with replacement characters but
    // opens as listed.
    std::string NativeName(int index) const;

    // While held, changes of the folder are noted but the list stays as it
    // is (a command is reading it entry by entry); releasing lists the
    // folder again if it changed meanwhile.
    void HoldChanges(bool hold);

    // The tooltip at `point` of the viewport: the whole name when the list's
    // width cuts it off, empty otherwise.
    QString ToolTipAt(const QPoint& point) const;

  protected:
    bool viewportEvent(QEvent* event) override;

  private:
    void Relist();
    void FolderChanged();

    std::string path_;
    // The folder listed last, to tell a new folder from the same one again.
    std::string listed_;
    QString pattern_ = QStringLiteral("*");
    QFileSystemWatcher watcher_;
    // Changes come in bursts (a copy of many files): listed once they settle.
    QTimer settle_;
    bool held_ = false;
    bool changedWhileHeld_ = false;
};

}  // namespace tessmoor
