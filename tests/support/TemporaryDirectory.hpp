#pragma once

#include <string>

namespace corvane::testing {

/// A fresh, empty directory, removed with everything in it on destruction. It lives directly under /tmp so that
/// socket paths inside it stay well within the 103-byte limit.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    /// The path of `name` inside the directory (nothing is created).
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    /// Writes `contents` to the file `name` inside the directory; returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

}  // namespace corvane::testing
