#include "platform/qt/NativeName.h"

#include <QFile>

#ifdef Q_OS_WIN
#include "platform/FileError.h"
#include "platform/win/WinFiles.h"
#endif

namespace tessmoor {

#ifdef Q_OS_WIN
// QFile::encodeName would give the ANSI code page, which cannot hold most
// names; QString and the system agree on UTF-16.
std::string NativeName(const QString& name) {
    return win::Utf8(name.toStdWString());
}

QString ShownName(std::string_view name) {
    try {
        return QString::fromStdWString(win::Utf16(name, std::string(name)));
    } catch (const FileError&) {
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
}
#else
std::string NativeName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

QString ShownName(std::string_view name) {
    return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}
#endif

}  // namespace tessmoor
