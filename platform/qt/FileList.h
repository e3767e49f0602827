// The file list: the files of one folder whose names match a wildcard.
#pragma once

#include <QListWidget>
#include <QString>

namespace tessmoor {

class FileList : public QListWidget {
    Q_OBJECT
  public:
    // Starts on the current folder, with the pattern "*".
    explicit FileList(QWidget* parent = nullptr);

    QString Path() const { return path_; }
    // Lists the folder at once; a folder that cannot be read lists nothing.
    void SetPath(const QString& path);
    QString Pattern() const { return pattern_; }
    // "*" stands for any run of characters, "?" for one; case is ignored.
    void SetPattern(const QString& pattern);

    int ListCount() const { return count(); }
    // The name at `index` (from 0); empty outside the list.
    QString List(int index) const;

  private:
    void Relist();

    QString path_;
    QString pattern_ = QStringLiteral("*");
};

}  // namespace tessmoor
