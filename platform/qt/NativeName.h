// File names between Qt's UTF-16 texts and the plain file layer's bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tessmoor {

// On POSIX the bytes the system keeps, so that a name that is not valid UTF-8
// still opens; on Windows UTF-8 of the system's UTF-16, lone surrogates kept
// (platform/win/WinFiles.h).
std::string NativeName(const QString& name);
// The inverse of NativeName(), for showing a listed name.
QString ShownName(std::string_view name);

}  // namespace tessmoor
