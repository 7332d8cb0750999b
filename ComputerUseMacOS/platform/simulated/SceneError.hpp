#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

/// A scene that cannot be loaded: names the file, the JSON path inside it and the problem.
class SceneError : public std::runtime_error {
public:
    SceneError(const std::string& file, const std::string& jsonPath, const std::string& problem)
        : std::runtime_error(file + ": " + (jsonPath.empty() ? std::string() : jsonPath + ": ") + problem) {}
};

}  // namespace corvane
