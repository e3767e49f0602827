// SPDX-License-Identifier: MIT
// A temporary folder for a test, removed with everything in it.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include "platform/win/WinFiles.h"
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tessmoor::testing {

// The system's reasons for a file that is not there, and for a path through
// a folder that is not there, as the file layer reports them.
inline std::string MissingFileReason() {
#ifdef _WIN32
    return win::WindowsReason(2);  // ERROR_FILE_NOT_FOUND
#else
    return "No such file or directory";
#endif
}

inline std::string MissingFolderReason() {
#ifdef _WIN32
    return win::WindowsReason(3);  // ERROR_PATH_NOT_FOUND
#else
    return "No such file or directory";
#endif
}

#ifdef _WIN32
// No mkdtemp: random names until one is new.
inline std::string MakeTempFolder() {
    std::random_device random;
    for (;;) {
        const auto path =
            std::filesystem::temp_directory_path() / ("tessmoor-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) {
            return path.string();
        }
    }
}

// By long paths, so that names such as "a.obj." and deep folders go too;
// read-only files are made writable first.
inline void RemoveLongPath(const std::wstring& path) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            const std::wstring inside = path + L"\\" + name;
            if (name == L"." || name == L"..") {
                continue;
            }
            ::SetFileAttributesW(inside.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveLongPath(inside);
            } else if (!::DeleteFileW(inside.c_str())) {
                ::RemoveDirectoryW(inside.c_str());  // a link to a folder
            }
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
}

inline void RemoveTempFolder(const std::string& path) {
    RemoveLongPath(win::LongPath(path));
}
#else
inline std::string MakeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessmoor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

inline void RemoveTempFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}
#endif

class TempFolder {
  public:
    TempFolder() : path_(MakeTempFolder()) {}
    ~TempFolder() { RemoveTempFolder(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Names in the folder, sorted, hidden ones included.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

}  // namespace tessmoor::testing
