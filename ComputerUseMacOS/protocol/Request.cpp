#include "ComputerUseMacOS/protocol/Request.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <locale.h>

#include <nlohmann/json.hpp>

namespace corvane {
namespace {

/// Builds a JSONValue tree straight from the parser's events (no intermediate document), keeping the one
/// distinction the request needs that JSONValue drops: whether the top-level "id" is an exact integer.
class RequestBuilder {
public:
    using json = nlohmann::json;

    std::optional<JSONValue> root;
    bool topLevelIdIsInteger = false;
    // Holds the exact id, which the tree cannot: 9007199254740993 stored as a double becomes
    // 9007199254740992. Meaningful only while topLevelIdIsInteger is true.
    int64_t topLevelId = 0;

    bool null() { return add(JSONValue::null()); }
    bool boolean(bool value) { return add(JSONValue::boolean(value)); }
    bool number_integer(json::number_integer_t value) {
        noteId(value);
        return add(JSONValue::number(static_cast<double>(value)));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        // 9223372036854775807 is still accepted as an id; 9223372036854775808 no longer fits
        // int64_t and marks the id as unusable.
        if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            noteId(static_cast<int64_t>(value));
        } else {
            noteNonIntegerId();
        }
        return add(JSONValue::number(static_cast<double>(value)));
    }
    bool number_float(json::number_float_t value, const json::string_t& lexeme) {
        // An id written with a zero fraction (7.0) names the same integer; anything else is not an id. An
        // integer lexeme only arrives here when it overflowed 64 bits, and rounding must not make it fit.
        const bool integerLexeme = lexeme.find_first_of(".eE") == std::string::npos;
        // The upper bound is exclusive because 2^63 itself does not fit int64_t, while -2^63 does.
        // The range check must precede the cast, which is undefined for values outside it. So 1e3
        // gives 1000, and 7.5 fails the truncation test.
        if (!integerLexeme && std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0 &&
            value < 9223372036854775808.0) {
            noteId(static_cast<int64_t>(value));
        } else {
            noteNonIntegerId();
        }
        return add(JSONValue::number(value));
    }
    bool string(json::string_t& value) { return add(JSONValue::string(std::move(value))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JSONValue::object({})); }
    bool key(json::string_t& value) {
        // The key waits in the innermost open object until its value arrives, so a nested object's
        // keys leave the parent's pending key intact.
        stack_.back().key = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JSONValue::array({})); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        JSONValue value;
        std::string key;
    };

    // True while the value being reported belongs directly to the outermost object under "id". An
    // "id" inside "params" has two or more frames on the stack and does not count.
    bool atTopLevelId() const { return stack_.size() == 1 && stack_.front().key == "id"; }
    void noteId(int64_t value) {
        if (atTopLevelId()) {
            topLevelIdIsInteger = true;
            topLevelId = value;
        }
    }
    void noteNonIntegerId() {
        // Clearing the flag matters for duplicate keys: in {"id":1,"id":2.5} the later value
        // replaces the earlier one in the tree, so the earlier integer must not survive either.
        if (atTopLevelId()) topLevelIdIsInteger = false;
    }

    bool open(JSONValue container) {
        // With 512 containers open, the next one is refused; returning false makes the parser stop
        // and report failure.
        if (static_cast<int>(stack_.size()) >= Request::maxNestingDepth) return false;
        if (atTopLevelId()) topLevelIdIsInteger = false;
        stack_.push_back(Frame{std::move(container), {}});
        return true;
    }
    bool close() {
        // The finished container is moved out before its frame is popped, then added to the
        // parent, which is now on top.
        JSONValue done = std::move(stack_.back().value);
        stack_.pop_back();
        return add(std::move(done), false);
    }
    bool add(JSONValue value, bool scalar = true) {
        if (stack_.empty()) {
            // No open container means this value is the whole document, possibly a bare scalar,
            // which decode later turns away for not being an object.
            root = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (scalar && atTopLevelId() && !value.isNumber()) topLevelIdIsInteger = false;
        if (auto* object = top.value.asObject()) {
            object->insert_or_assign(top.key, std::move(value));
        } else {
            // Frames are pushed by open alone, with an object or an array, so a container that is
            // not an object is an array.
            top.value.asArray()->push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> stack_;
};

/// A line that may be valid JSON with values the parser refuses, rewritten so that it parses: numbers beyond
/// the range of a double become null and unpaired surrogate escapes become U+FFFD. Ill-formed JSON stays
/// ill-formed; the parser decides.
struct Unrepresentables {
    std::string line;
    bool hugeNumber = false;
    bool loneSurrogate = false;
};

std::optional<unsigned> hexUnit(std::string_view line, size_t at) {
    if (at + 4 > line.size()) return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = line[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool isSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// Whether a JSON number's text lies beyond the doubles. Read in the C locale whatever the process's locale.
bool overflowsDouble(const std::string& lexeme) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return std::isinf(strtod_l(lexeme.c_str(), nullptr, cLocale));
}

Unrepresentables rewriteUnrepresentables(std::string_view line) {
    Unrepresentables result;
    std::string& out = result.line;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
            out += line[i++];
            while (i < line.size() && line[i] != '"') {
                if (line[i] != '\\' || i + 1 >= line.size()) {
                    out += line[i++];
                    continue;
                }
                const std::optional<unsigned> unit = line[i + 1] == 'u' ? hexUnit(line, i + 2) : std::nullopt;
                if (unit && isSurrogate(*unit)) {
                    const std::optional<unsigned> next =
                        i + 8 <= line.size() && line[i + 6] == '\\' && line[i + 7] == 'u' ? hexUnit(line, i + 8)
                                                                                           : std::nullopt;
                    const bool paired = isHighSurrogate(*unit) && next && isLowSurrogate(*next);
                    if (paired) {
                        out.append(line.substr(i, 12));
                        i += 12;
                    } else {
                        out += "\\ufffd";
                        result.loneSurrogate = true;
                        i += 6;
                    }
                    continue;
                }
                out.append(line.substr(i, 2));
                i += 2;
            }
            if (i < line.size()) out += line[i++];
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            size_t end = i;
            while (end < line.size() && std::string_view("+-.eE0123456789").find(line[end]) != std::string_view::npos)
                ++end;
            const std::string lexeme(line.substr(i, end - i));
            if (overflowsDouble(lexeme)) {
                out += "null";
                result.hugeNumber = true;
            } else {
                out += lexeme;
            }
            i = end;
        } else {
            out += line[i++];
        }
    }
    return result;
}

std::optional<Request> decodeRepresentable(std::string_view line) {
    RequestBuilder builder;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(line.begin(), line.end(), &builder, nlohmann::json::input_format_t::json,
                                           /*strict=*/true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!parsed || !builder.root) return std::nullopt;
    JSONValue::Object* object = builder.root->asObject();
    if (!object) return std::nullopt;

    Request request;
    auto id = object->find("id");
    if (id == object->end() || !id->second.isNumber() || !builder.topLevelIdIsInteger) return std::nullopt;
    request.id = builder.topLevelId;

    auto method = object->find("method");
    if (method == object->end() || !method->second.isString()) return std::nullopt;
    request.method = *method->second.asString();

    if (auto params = object->find("params"); params != object->end() && !params->second.isNull()) {
        JSONValue::Object* map = params->second.asObject();
        if (!map) return std::nullopt;
        request.params = std::move(*map);
    }
    if (auto token = object->find("token"); token != object->end() && !token->second.isNull()) {
        if (!token->second.isString()) return std::nullopt;
        request.token = *token->second.asString();
    }
    return request;
}

}  // namespace

std::optional<Request> Request::decode(std::string_view line) {
    if (std::optional<Request> request = decodeRepresentable(line)) return request;
    // Only a line that failed is scanned again, so well-formed requests pay nothing for this.
    const Unrepresentables rewritten = rewriteUnrepresentables(line);
    if (!rewritten.hugeNumber && !rewritten.loneSurrogate) return std::nullopt;
    std::optional<Request> request = decodeRepresentable(rewritten.line);
    if (!request) return std::nullopt;
    request->params.clear();
    request->refusal = rewritten.hugeNumber ? "request holds a number beyond the range of a double"
                                            : "request text holds an unpaired UTF-16 surrogate escape; send whole "
                                              "characters (an escape pair for a character beyond U+FFFF)";
    return request;
}

}  // namespace corvane
