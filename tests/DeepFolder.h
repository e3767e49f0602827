// SPDX-License-Identifier: MIT
// A folder whose path is longer than the system takes as one path, with files
// in it: built and removed one folder at a time, by names relative to the
// folder above, as no call that takes the whole path could. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessmoor::testing {

class DeepFolder {
  public:
    // A folder under `base` whose path is `length` bytes long.
    DeepFolder(const std::string& base, size_t length) : path_(base) {
        levels_.push_back(Open(AT_FDCWD, base));
        while (path_.size() < length) {
            // Steps of 200 bytes; the last takes what is left, at least one.
            const size_t left = length - path_.size();
            const std::string step(left >= 203 ? 200 : left - 1, 'd');
            if (::mkdirat(levels_.back(), step.c_str(), 0700) != 0) {
                throw std::runtime_error("mkdirat failed");
            }
            levels_.push_back(Open(levels_.back(), step));
            steps_.push_back(step);
            path_ += "/" + step;
        }
    }
    ~DeepFolder() {
        for (const std::string& name : files_) {
            ::unlinkat(levels_.back(), name.c_str(), 0);
        }
        for (size_t i = steps_.size(); i > 0; --i) {
            ::close(levels_[i]);
            ::unlinkat(levels_[i - 1], steps_[i - 1].c_str(), AT_REMOVEDIR);
        }
        ::close(levels_[0]);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    const std::string& Path() const { return path_; }

    // Writes `bytes` as the file `name` in the deepest folder.
    void Write(const std::string& name, const std::string& bytes) {
        const int fd = ::openat(levels_.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("writing " + name + " failed");
        }
        ::close(fd);
        files_.push_back(name);
    }

    // Makes `name` in the deepest folder a symbolic link to `target`.
    void Link(const std::string& name, const std::string& target) {
        if (::symlinkat(target.c_str(), levels_.back(), name.c_str()) != 0) {
            throw std::runtime_error("linking " + name + " failed");
        }
        files_.push_back(name);
    }

  private:
    static int Open(int at, const std::string& name) {
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("opening " + name + " failed");
        }
        return fd;
    }

    std::string path_;
    std::vector<int> levels_;  // a descriptor of each folder, the base first
    std::vector<std::string> steps_;
    std::vector<std::string> files_;
};

}  // namespace tessmoor::testing
