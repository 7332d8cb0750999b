#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace corvane::testing {

/// The whole file's bytes; empty when it cannot be read (the comparison that uses it then fails and says so).
inline std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace corvane::testing
