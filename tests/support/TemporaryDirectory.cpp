/*
 * Creates a uniquely named directory for a test, writes files into it, and deletes the whole tree
 * when the object dies.
 */
#include "support/TemporaryDirectory.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace corvane::testing {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = "/tmp/cuse-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overloads report failure without throwing, which a destructor must not do.
    std::error_code ignored;
    // A test may have taken away the owner's rights to show an unwritable directory.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TemporaryDirectory::write(const std::string& name, const std::string& contents) const {
    const std::string path = file(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

}  // namespace corvane::testing
