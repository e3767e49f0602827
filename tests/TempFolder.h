// A temporary folder for a test, removed with everything in it.
#pragma once

#ifdef _WIN32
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

class TempFolder {
  public:
    TempFolder() {
#ifdef _WIN32
        // No mkdtemp: random names until one is new.
        std::random_device random;
        for (;;) {
            const auto path =
                std::filesystem::temp_directory_path() / ("tessmoor-" + std::to_string(random()));
            if (std::filesystem::create_directory(path)) {
                path_ = path.string();
                return;
            }
        }
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "tessmoor-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
#endif
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
#ifdef _WIN32
        // The long form, so that names such as "a.obj." or "CON.obj" go too.
        std::filesystem::remove_all(L"\\\\?\\" + std::filesystem::path(path_).wstring(), ignored);
#else
        std::filesystem::remove_all(path_, ignored);
#endif
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const {
        return path_;
    }
    std::string operator/(const std::string& name) const {
        return path_ + "/" + name;
    }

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
