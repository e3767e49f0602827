#include "platform/qt/FileList.h"

#include <QDir>
#include <string>
#include <vector>

#include "platform/SequentialFile.h"
#include "platform/qt/NativeName.h"

namespace tessmoor {

FileList::FileList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);  // folders of thousands of models stay quick
    path_ = QDir::currentPath();
    Relist();
}

void FileList::SetPath(const QString& path) {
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

void FileList::Relist() {
    // Names go to and from the file system in its own encoding, so that a
    // name that is not valid UTF-8 still opens.
    const std::vector<std::string> names = ListFiles(NativeName(path_), NativeName(pattern_));
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& name : names) {
        texts << ShownName(name);
    }
    clear();
    addItems(texts);
}

}  // namespace tessmoor
