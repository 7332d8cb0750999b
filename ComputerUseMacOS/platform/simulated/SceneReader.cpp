/*
 * Reads single nodes of parsed JSON into C++ values, and throws SceneError when a node has the
 * wrong type, shape or range. A caller passes each node with a Path, a small index into the paths_
 * arena, which it gets from at() while descending. The arena only grows, and the readable path is
 * built only when fail() walks the parent links. The list readers add a node for each entry, so an
 * error points at the entry and not at the list.
 */
#include "ComputerUseMacOS/platform/simulated/SceneReader.hpp"

#include <algorithm>
#include <cmath>

#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"

namespace corvane::simulated {
namespace {

// The default case takes in both signed and unsigned integers, which nlohmann keeps as separate
// types.
const char* typeName(const SceneReader::ojson& j) {
    using ojson = SceneReader::ojson;
    switch (j.type()) {
        case ojson::value_t::null: return "null";
        case ojson::value_t::boolean: return "a boolean";
        case ojson::value_t::string: return "a string";
        case ojson::value_t::array: return "an array";
        case ojson::value_t::object: return "an object";
        case ojson::value_t::number_float: return "a floating number";
        default: return "an integer";
    }
}

}  // namespace

// Follows the parent links from the failing node up to 0, then writes the parts in reverse. A Path
// made by at(at(0, "windows"), 2) comes out as /windows/2, and Path 0 itself as empty text.
void SceneReader::fail(Path path, const std::string& problem) const {
    std::vector<const PathNode*> nodes;
    for (Path p = path; p != 0; p = paths_[p].parent) nodes.push_back(&paths_[p]);
    std::string text;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        text += '/';
        if ((*it)->isIndex) {
            text += std::to_string((*it)->index);
            continue;
        }
        for (char c : (*it)->key) {
            // Escapes as in a JSON Pointer, so that a slash inside a key is not read as a step:
            // the key a/b becomes a~1b.
            if (c == '~') text += "~0";
            else if (c == '/') text += "~1";
            else text += c;
        }
    }
    throw SceneError(source_, text, problem);
}

// A Path is an index and not a pointer, so it stays valid when push_back moves the nodes.
SceneReader::Path SceneReader::at(Path parent, std::string_view key) {
    paths_.push_back({parent, key, 0, false});
    return static_cast<Path>(paths_.size() - 1);
}

SceneReader::Path SceneReader::at(Path parent, size_t index) {
    paths_.push_back({parent, {}, index, true});
    return static_cast<Path>(paths_.size() - 1);
}

const SceneReader::ojson* SceneReader::find(const ojson& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Stops at the first key, in document order, that is not in `allowed`; the error path includes
// that key.
void SceneReader::checkKeys(const ojson& object, Path path, std::initializer_list<std::string_view> allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            fail(at(path, it.key()), "unknown key \"" + it.key() + "\"");
    }
}

void SceneReader::expectObject(const ojson& j, Path path) const {
    if (!j.is_object()) fail(path, std::string("expected an object, found ") + typeName(j));
}

void SceneReader::expectArray(const ojson& j, Path path) const {
    if (!j.is_array()) fail(path, std::string("expected an array, found ") + typeName(j));
}

bool SceneReader::boolean(const ojson& j, Path path) const {
    if (!j.is_boolean()) fail(path, std::string("expected a boolean, found ") + typeName(j));
    return j.get<bool>();
}

std::string SceneReader::string(const ojson& j, Path path) const {
    if (!j.is_string()) fail(path, std::string("expected a string, found ") + typeName(j));
    return j.get<std::string>();
}

std::optional<std::string> SceneReader::optionalString(const ojson& j, Path path) const {
    if (j.is_null()) return std::nullopt;
    return string(j, path);
}

double SceneReader::number(const ojson& j, Path path) const {
    if (!j.is_number()) fail(path, std::string("expected a number, found ") + typeName(j));
    double v = j.get<double>();
    // NaN is false in every ordered comparison, so without this the v < 0 test in positive() would
    // let it through.
    if (!std::isfinite(v)) fail(path, "expected a finite number");
    return v;
}

// Zero passes despite the name; a caller that needs more than 0 has to test for it.
double SceneReader::positive(const ojson& j, Path path) const {
    double v = number(j, path);
    if (v < 0) fail(path, "expected a number of at least 0");
    return v;
}

// Both bounds are inclusive. A number written as 3.0 is stored as a float and is refused here.
int64_t SceneReader::integer(const ojson& j, Path path, int64_t min, int64_t max) const {
    if (!j.is_number_integer()) fail(path, std::string("expected an integer, found ") + typeName(j));
    // Has to come before the signed read: 18446744073709551615 would turn into -1 there and could
    // pass the range check.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(max))
        fail(path, "integer out of range " + std::to_string(min) + "..." + std::to_string(max));
    int64_t v = j.get<int64_t>();
    if (v < min || v > max)
        fail(path, "integer out of range " + std::to_string(min) + "..." + std::to_string(max));
    return v;
}

// A wrong type or length is reported at the array's own path, a bad entry at its index.
std::vector<double> SceneReader::numbers(const ojson& j, Path path, size_t count, const char* what) {
    if (!j.is_array() || j.size() != count) fail(path, std::string("expected ") + what);
    std::vector<double> out;
    for (size_t i = 0; i < count; ++i) out.push_back(number(j[i], at(path, i)));
    return out;
}

CGRect SceneReader::rect(const ojson& j, Path path) {
    auto v = numbers(j, path, 4, "[x, y, width, height]");
    if (v[2] < 0 || v[3] < 0) fail(path, "a width or height below 0");
    return CGRect{{v[0], v[1]}, {v[2], v[3]}};
}

std::vector<std::string> SceneReader::strings(const ojson& j, Path path) {
    expectArray(j, path);
    std::vector<std::string> out;
    for (size_t i = 0; i < j.size(); ++i) out.push_back(string(j[i], at(path, i)));
    return out;
}

}  // namespace corvane::simulated
