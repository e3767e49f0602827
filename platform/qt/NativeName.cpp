// SPDX-License-Identifier: MIT
#include "platform/qt/NativeName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/FileListing.h"

#ifdef Q_OS_WIN
#include "platform/FileError.h"
#include "platform/Utf16.h"
#endif

namespace tessmoor {

#ifdef Q_OS_WIN
// QFile::encodeName would give the ANSI code page, which cannot hold most
// names; QString and the system agree on UTF-16.
std::string NativeName(const QString& name) {
    return Utf8FromUtf16(name.toStdU16String());
}

QString ShownName(std::string_view name) {
    try {
        return QString::fromStdU16String(Utf16FromUtf8(name, std::string(name)));
    } catch (const FileError&) {
        return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
}

// UTF-16 and these names convert both ways without a loss there.
std::string CleanNativePath(const std::string& path) {
    return NativeName(QDir::cleanPath(QDir(ShownName(path)).absolutePath()));
}

std::string NativeLocalFile(const QUrl& url) {
    return NativeName(url.toLocalFile());
}

// Through UTF-16: std::filesystem would read the bytes in the ANSI code page.
NativeKind KindOfNativeName(const std::string& name) {
    const QFileInfo info(ShownName(name));
    return {info.isDir(), info.isFile()};
}
#else
std::string NativeName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

QString ShownName(std::string_view name) {
    return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// By bytes: a decoded name could not be encoded back to the same bytes.
std::string CleanNativePath(const std::string& path) {
    const std::string absolute = path.starts_with('/') ? path : CurrentFolder() + "/" + path;
    std::vector<std::string_view> parts;
    for (size_t begin = 1; begin <= absolute.size();) {
        const size_t end = std::min(absolute.find('/', begin), absolute.size());
        const std::string_view part(absolute.data() + begin, end - begin);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::string clean;
    for (const std::string_view part : parts) {
        clean += '/';
        clean += part;
    }
    return clean.empty() ? "/" : clean;
}

std::string NativeLocalFile(const QUrl& url) {
    if (!url.host().isEmpty()) {
        return NativeName(url.toLocalFile());
    }
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

NativeKind KindOfNativeName(const std::string& name) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(name, error);
    return {std::filesystem::is_directory(status), std::filesystem::is_regular_file(status)};
}
#endif

}  // namespace tessmoor
