#include "ComputerUseMacOSCore/protocol/CompactJSONWriter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <unicode/utf8.h>

namespace corvane {
namespace {

enum ByteClass : uint8_t { plain, escaped, nonASCII };

constexpr std::array<ByteClass, 256> byteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (int byte = 0; byte < 256; ++byte) {
        classes[byte] = byte < 0x20 || byte == '"' || byte == '\\' ? escaped : byte >= 0x80 ? nonASCII : plain;
    }
    return classes;
}();

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    bool value(const nlohmann::json& value) {
        using Type = nlohmann::json::value_t;
        switch (value.type()) {
        case Type::null:
            out_ += "null";
            return true;
        case Type::boolean:
            out_ += value.get_ref<const bool&>() ? "true" : "false";
            return true;
        case Type::number_integer:
            return integer(value.get_ref<const nlohmann::json::number_integer_t&>());
        case Type::number_unsigned:
            return integer(value.get_ref<const nlohmann::json::number_unsigned_t&>());
        case Type::number_float: {
            const double number = value.get_ref<const double&>();
            if (!std::isfinite(number)) return false;
            // The library's shortest round-trip form ("2.0", "1e+300"); numbers are few next to the text.
            out_ += nlohmann::json(number).dump();
            return true;
        }
        case Type::string:
            return string(value.get_ref<const std::string&>());
        case Type::array: {
            out_ += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out_ += ',';
                first = false;
                if (!this->value(element)) return false;
            }
            out_ += ']';
            return true;
        }
        case Type::object: {
            out_ += '{';
            bool first = true;
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first) out_ += ',';
                first = false;
                if (!string(member.key())) return false;
                out_ += ':';
                if (!this->value(member.value())) return false;
            }
            out_ += '}';
            return true;
        }
        case Type::binary:
        case Type::discarded:
            return false;
        }
        return false;
    }

private:
    template <typename Integer>
    bool integer(Integer number) {
        char buffer[24];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
        out_.append(buffer, end);
        return error == std::errc();
    }

    bool string(std::string_view text) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const size_t length = text.size();
        out_ += '"';
        size_t i = 0;
        while (i < length) {
            size_t run = i;
            while (run < length && byteClasses[bytes[run]] == plain) ++run;
            out_.append(text.data() + i, run - i);
            i = run;
            if (i == length) break;
            if (byteClasses[bytes[i]] == escaped) {
                escape(bytes[i]);
                ++i;
                continue;
            }
            // One multi-byte character, checked and copied as it stands.
            const size_t start = i;
            UChar32 c;
            int32_t offset = 0;
            const int32_t available = static_cast<int32_t>(std::min<size_t>(length - i, 4));
            U8_NEXT(bytes + i, offset, available, c);
            if (c < 0) return false;
            i += static_cast<size_t>(offset);
            out_.append(text.data() + start, i - start);
        }
        out_ += '"';
        return true;
    }

    void escape(uint8_t byte) {
        switch (byte) {
        case '"': out_ += "\\\""; return;
        case '\\': out_ += "\\\\"; return;
        case '\b': out_ += "\\b"; return;
        case '\f': out_ += "\\f"; return;
        case '\n': out_ += "\\n"; return;
        case '\r': out_ += "\\r"; return;
        case '\t': out_ += "\\t"; return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char sequence[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            out_.append(sequence, sizeof sequence);
        }
        }
    }

    std::string& out_;
};

}  // namespace

std::optional<std::string> writeCompactJSON(const nlohmann::json& value) {
    std::string out;
    if (!Writer(out).value(value)) return std::nullopt;
    return out;
}

}  // namespace corvane
