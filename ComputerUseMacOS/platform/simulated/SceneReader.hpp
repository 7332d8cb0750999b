#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane::simulated {

/// Typed reads of a scene's JSON that throw SceneError naming the file, the JSON path and the problem.
/// Internal to the scene loader.
class SceneReader {
public:
    using ojson = nlohmann::ordered_json;
    /// A JSON path, kept as a node in the reader's arena so that deep scenes do not copy long strings; 0 is
    /// the document itself.
    using Path = uint32_t;

    explicit SceneReader(std::string source) : source_(std::move(source)) {}

    [[noreturn]] void fail(Path path, const std::string& problem) const;
    /// The scene's name: its file's path when it was read from a file.
    const std::string& source() const { return source_; }

    /// `key` must outlive the load: a literal or a key of the parsed document.
    Path at(Path parent, std::string_view key);
    Path at(Path parent, size_t index);

    static const ojson* find(const ojson& object, const char* key);
    void checkKeys(const ojson& object, Path path, std::initializer_list<std::string_view> allowed);

    void expectObject(const ojson& j, Path path) const;
    void expectArray(const ojson& j, Path path) const;
    bool boolean(const ojson& j, Path path) const;
    std::string string(const ojson& j, Path path) const;
    /// null reads as none.
    std::optional<std::string> optionalString(const ojson& j, Path path) const;
    /// A finite number.
    double number(const ojson& j, Path path) const;
    /// A finite number of at least 0.
    double positive(const ojson& j, Path path) const;
    int64_t integer(const ojson& j, Path path, int64_t min, int64_t max) const;
    /// An array of exactly `count` numbers; `what` shows the expected shape in the error.
    std::vector<double> numbers(const ojson& j, Path path, size_t count, const char* what);
    /// [x, y, width, height] with a width and height of at least 0.
    CGRect rect(const ojson& j, Path path);
    std::vector<std::string> strings(const ojson& j, Path path);

private:
    struct PathNode {
        Path parent;
        std::string_view key;
        size_t index;
        bool isIndex;
    };

    std::string source_;
    std::vector<PathNode> paths_{{0, {}, 0, false}};
};

}  // namespace corvane::simulated
