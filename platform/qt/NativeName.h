// SPDX-License-Identifier: MIT
// File names between Qt's UTF-16 texts and the plain file layer's bytes.
#pragma once

#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

namespace tessmoor {

// On POSIX the bytes the system keeps, so that a name that is not valid UTF-8
// still opens; on Windows UTF-8 of the system's UTF-16, lone surrogates kept
// (platform/Utf16.h).
std::string NativeName(const QString& name);
// The inverse of NativeName(), for showing a listed name: on POSIX bytes that
// are not UTF-8 show as replacement characters, so the shown name may stand
// for several names on disk; only the native name tells them apart.
QString ShownName(std::string_view name);

// `path`, a native name, made absolute and clean as QDir::cleanPath makes a
// path clean: no "." parts, ".." taken away with the part before it, no
// repeated or final separators. The bytes of every part are kept.
std::string CleanNativePath(const std::string& path);

// The native name of the local file a URL names (a dropped one). On POSIX the
// URL's bytes: a name that is not UTF-8 comes percent-encoded, and decoding it
// to text would turn it into another file's name.
std::string NativeLocalFile(const QUrl& url);

// What a native name stands for on disk, links followed.
struct NativeKind {
    bool folder = false;
    bool file = false;  // a regular file
};
NativeKind KindOfNativeName(const std::string& name);

}  // namespace tessmoor
