#include "ComputerUseMacOS/platform/native/DBusWire.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace corvane {
namespace {

constexpr int maximumContainerDepth = 32;  ///< arrays, and structs, each within one signature
constexpr int maximumTotalDepth = 64;      ///< containers of every kind, variants' values included
constexpr uint32_t maximumArrayLength = uint32_t{1} << 26;
constexpr size_t maximumSignatureLength = 255;
constexpr size_t fixedHeaderSize = 16;  ///< the fixed header and the header fields' array length

bool isBasic(char code) {
    // 'h' (a descriptor's index) is left out: no descriptors are negotiated, so no message may carry one.
    return code != '\0' && std::strchr("ybnqiuxtdsog", code) != nullptr;
}

size_t alignmentOf(char code) {
    switch (code) {
    case 'n': case 'q': return 2;
    case 'b': case 'i': case 'u': case 's': case 'o': case 'a': return 4;
    case 'x': case 't': case 'd': case '(': case '{': return 8;
    default: return 1;  // y, g, v
    }
}

size_t sizeOfFixed(char code) {
    switch (code) {
    case 'y': return 1;
    case 'n': case 'q': return 2;
    case 'b': case 'i': case 'u': return 4;
    case 'x': case 't': case 'd': return 8;
    default: return 0;
    }
}

size_t aligned(size_t position, size_t alignment) { return (position + alignment - 1) & ~(alignment - 1); }

/// Moves `position` over one complete type of `signature`, checking it; arrays and structs count their nesting.
bool completeType(std::string_view signature, size_t& position, int arrays, int structs) {
    if (position >= signature.size()) return false;
    const char code = signature[position++];
    if (isBasic(code) || code == 'v') return true;
    if (code == 'a') {
        if (arrays + 1 > maximumContainerDepth || position >= signature.size()) return false;
        if (signature[position] == '{') {
            ++position;
            if (structs + 1 > maximumContainerDepth) return false;
            if (position >= signature.size() || !isBasic(signature[position])) return false;
            ++position;
            if (!completeType(signature, position, arrays + 1, structs + 1)) return false;
            return position < signature.size() && signature[position++] == '}';
        }
        return completeType(signature, position, arrays + 1, structs);
    }
    if (code == '(') {
        if (structs + 1 > maximumContainerDepth) return false;
        if (position < signature.size() && signature[position] == ')') return false;  // no empty struct
        while (position < signature.size() && signature[position] != ')') {
            if (!completeType(signature, position, arrays, structs + 1)) return false;
        }
        return position < signature.size() && signature[position++] == ')';
    }
    return false;
}

/// Where the complete type starting at `position` of a signature ends; 0 when none starts there.
size_t typeEnd(std::string_view signature, size_t position) {
    return completeType(signature, position, 0, 0) ? position : 0;
}

bool validUtf8(const uint8_t* text, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = text[i];
        if (lead < 0x80) {
            if (lead == 0) return false;
            ++i;
            continue;
        }
        size_t length;
        uint32_t point;
        if ((lead & 0xe0) == 0xc0) length = 2, point = lead & 0x1f;
        else if ((lead & 0xf0) == 0xe0) length = 3, point = lead & 0x0f;
        else if ((lead & 0xf8) == 0xf0) length = 4, point = lead & 0x07;
        else return false;
        if (size - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((text[i + k] & 0xc0) != 0x80) return false;
            point = (point << 6) | (text[i + k] & 0x3f);
        }
        const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < smallest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

bool validName(std::string_view name) {
    return !name.empty() && name.size() <= 255 && validUtf8(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

/// Reads and checks values of the bytes `data` (aligned relative to `data`), in either byte order.
struct Bytes {
    const uint8_t* data;
    bool bigEndian;

    uint32_t word(size_t position) const {
        uint32_t value;
        std::memcpy(&value, data + position, 4);
        return bigEndian != (std::endian::native == std::endian::big) ? __builtin_bswap32(value) : value;
    }

    /// Moves to a multiple of `alignment`, over padding that must be zero and lie before `end`.
    bool pad(size_t& position, size_t alignment, size_t end) const {
        const size_t target = aligned(position, alignment);
        if (target > end) return false;
        for (; position < target; ++position) {
            if (data[position] != 0) return false;
        }
        return true;
    }

    /// A string-like value of `lengthSize` (4, or 1 for a signature) at `position`, already aligned.
    bool text(size_t& position, size_t end, size_t lengthSize, std::string_view& value) const {
        if (end - position < lengthSize) return false;
        const size_t length = lengthSize == 4 ? word(position) : data[position];
        position += lengthSize;
        if (length >= end - position) return false;  // the terminating NUL must fit too
        if (data[position + length] != 0) return false;
        value = std::string_view(reinterpret_cast<const char*>(data + position), length);
        position += length + 1;
        return true;
    }

    /// Checks the value of the complete type at `signaturePosition` and moves past both.
    bool value(std::string_view signature, size_t& signaturePosition, size_t& position, size_t end, int depth) const {
        if (signaturePosition >= signature.size()) return false;
        const char code = signature[signaturePosition];
        if (!pad(position, alignmentOf(code), end)) return false;
        if (const size_t size = sizeOfFixed(code)) {
            if (end - position < size) return false;
            if (code == 'b' && word(position) > 1) return false;
            position += size;
            ++signaturePosition;
            return true;
        }
        switch (code) {
        case 's':
        case 'o': {
            std::string_view text;
            if (!this->text(position, end, 4, text)) return false;
            if (code == 'o' ? !DBusWire::validObjectPath(text)
                            : !validUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
                return false;
            }
            ++signaturePosition;
            return true;
        }
        case 'g': {
            std::string_view text;
            if (!this->text(position, end, 1, text) || !DBusWire::validSignature(text)) return false;
            ++signaturePosition;
            return true;
        }
        case 'v': {
            std::string_view inner;
            if (depth + 1 > maximumTotalDepth || !this->text(position, end, 1, inner)) return false;
            size_t innerPosition = 0;
            if (!completeType(inner, innerPosition, 0, 0) || innerPosition != inner.size()) return false;
            innerPosition = 0;
            if (!value(inner, innerPosition, position, end, depth + 1)) return false;
            ++signaturePosition;
            return true;
        }
        case 'a': {
            if (depth + 1 > maximumTotalDepth || end - position < 4) return false;
            const uint32_t length = word(position);
            position += 4;
            const size_t elementPosition = signaturePosition + 1;
            if (length > maximumArrayLength || elementPosition >= signature.size()) return false;
            if (!pad(position, alignmentOf(signature[elementPosition]), end)) return false;
            if (length > end - position) return false;
            const size_t arrayEnd = position + length;
            const size_t elementEnd = typeEnd(signature, signaturePosition);  // the array's type ends with its element's
            if (elementEnd <= elementPosition) return false;
            while (position < arrayEnd) {
                size_t element = elementPosition;
                if (!value(signature, element, position, arrayEnd, depth + 1)) return false;
            }
            signaturePosition = elementEnd;
            return true;
        }
        case '(':
        case '{': {
            if (depth + 1 > maximumTotalDepth) return false;
            const char close = code == '(' ? ')' : '}';
            ++signaturePosition;
            while (signaturePosition < signature.size() && signature[signaturePosition] != close) {
                if (!value(signature, signaturePosition, position, end, depth + 1)) return false;
            }
            if (signaturePosition >= signature.size()) return false;
            ++signaturePosition;
            return true;
        }
        default:
            return false;
        }
    }
};

void appendPadding(std::string& out, size_t base, size_t alignment) {
    out.resize(base + aligned(out.size() - base, alignment), '\0');
}

void appendWord(std::string& out, uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

void appendString(std::string& out, size_t base, std::string_view text) {
    appendPadding(out, base, 4);
    appendWord(out, static_cast<uint32_t>(text.size()));
    out.append(text);
    out.push_back('\0');
}

/// A header field: its code, then a variant of the one-letter type `type` holding `text`.
void appendField(std::string& out, size_t base, uint8_t code, char type, std::string_view text) {
    appendPadding(out, base, 8);
    out.push_back(static_cast<char>(code));
    out.push_back('\1');
    out.push_back(type);
    out.push_back('\0');
    if (type == 'g') {
        out.push_back(static_cast<char>(text.size()));
        out.append(text);
        out.push_back('\0');
    } else {
        appendString(out, base, text);
    }
}

bool withoutNul(std::string_view text) { return text.find('\0') == std::string_view::npos; }

}  // namespace

bool DBusWire::validSignature(std::string_view signature) {
    if (signature.size() > maximumSignatureLength) return false;
    size_t position = 0;
    while (position < signature.size()) {
        if (!completeType(signature, position, 0, 0)) return false;
    }
    return true;
}

bool DBusWire::validObjectPath(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    if (path.back() == '/') return false;
    bool previousSlash = true;
    for (size_t i = 1; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/') {
            if (previousSlash) return false;
            previousSlash = true;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            previousSlash = false;
        } else {
            return false;
        }
    }
    return true;
}

bool DBusWire::appendMethodCall(std::string& out, uint32_t serial, std::string_view destination,
                                std::string_view path, std::string_view interface, std::string_view member,
                                std::span<const Argument> arguments) {
    if (serial == 0 || !validObjectPath(path) || member.empty() || !withoutNul(member) || !withoutNul(interface) ||
        !withoutNul(destination)) {
        return false;
    }
    std::string signature;
    for (const Argument& argument : arguments) {
        if (argument.type != 's' && argument.type != 'i' && argument.type != 'u') return false;
        if (argument.type == 's' && !withoutNul(argument.text)) return false;
        signature.push_back(argument.type);
    }
    if (signature.size() > maximumSignatureLength) return false;

    const size_t base = out.size();
    out.append({'l', '\1', '\0', '\1'});
    appendWord(out, 0);  // the body's length, set below
    appendWord(out, serial);
    appendWord(out, 0);  // the header fields' length, set below
    appendField(out, base, 1, 'o', path);
    if (!interface.empty()) appendField(out, base, 2, 's', interface);
    appendField(out, base, 3, 's', member);
    if (!destination.empty()) appendField(out, base, 6, 's', destination);
    if (!signature.empty()) appendField(out, base, 8, 'g', signature);
    const uint32_t fieldsLength = static_cast<uint32_t>(out.size() - base - fixedHeaderSize);
    appendPadding(out, base, 8);
    const size_t bodyStart = out.size();
    for (const Argument& argument : arguments) {
        if (argument.type == 's') {
            appendString(out, base, argument.text);
        } else {
            appendPadding(out, base, 4);
            appendWord(out, argument.number);
        }
    }
    const uint32_t bodyLength = static_cast<uint32_t>(out.size() - bodyStart);
    if (out.size() - base > maximumMessageSize) {
        out.resize(base);
        return false;
    }
    auto setWord = [&](size_t offset, uint32_t value) {
        if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
        std::memcpy(out.data() + base + offset, &value, 4);
    };
    setWord(4, bodyLength);
    setWord(12, fieldsLength);
    return true;
}

std::optional<size_t> DBusWire::messageSize(std::string_view bytes) {
    if (bytes.size() < fixedHeaderSize) return size_t{0};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if ((data[0] != 'l' && data[0] != 'B') || data[3] != 1) return std::nullopt;
    const Bytes reader{data, data[0] == 'B'};
    const uint32_t bodyLength = reader.word(4), fieldsLength = reader.word(12);
    if (fieldsLength > maximumArrayLength || bodyLength > maximumMessageSize) return std::nullopt;
    const size_t size = aligned(fixedHeaderSize + fieldsLength, 8) + bodyLength;
    if (size > maximumMessageSize) return std::nullopt;
    return size;
}

bool DBusWire::parse(std::string_view bytes, DBusWireMessage& message) {
    const std::optional<size_t> size = messageSize(bytes);
    if (!size || *size == 0 || *size != bytes.size()) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const bool bigEndian = data[0] == 'B';
    const Bytes checker{data, bigEndian};
    constexpr std::string_view headerSignature = "yyyyuua(yv)";
    const size_t fieldsEnd = fixedHeaderSize + checker.word(12);
    size_t signaturePosition = 0, position = 0;
    while (signaturePosition < headerSignature.size()) {
        if (!checker.value(headerSignature, signaturePosition, position, fieldsEnd, 0)) return false;
    }
    if (position != fieldsEnd || !checker.pad(position, 8, bytes.size())) return false;

    DBusWireMessage parsed;
    parsed.bigEndian = bigEndian;
    parsed.type = data[1];
    parsed.flags = data[2];
    parsed.serial = checker.word(8);
    if (parsed.type == 0 || parsed.serial == 0) return false;
    parsed.body = bytes.substr(position);

    DBusWireReader header(data, 0, fieldsEnd, headerSignature, false, bigEndian, 0), fields;
    for (int fixedField = 0; fixedField < 6; ++fixedField) header.skip();
    if (!header.enter(fields)) return false;
    uint32_t seen = 0;
    while (fields.type() == '(') {
        DBusWireReader field, value;
        uint8_t code = 0;
        if (!fields.enter(field) || !field.read(code) || !field.enter(value)) return false;
        if (code == 0) return false;
        if (code > 9) continue;  // a field code this reader does not know: passed over, so that a newer peer still reads
        if (seen & (1u << code)) return false;
        seen |= 1u << code;
        static constexpr char fieldTypes[] = {'\0', 'o', 's', 's', 's', 'u', 's', 's', 'g', 'u'};
        if (value.type() != fieldTypes[code]) return false;
        std::string_view text;
        uint32_t number = 0;
        if (fieldTypes[code] == 'u' ? !value.read(number) : !value.read(text)) return false;
        switch (code) {
        case 1: parsed.path = text; break;
        case 2: parsed.interface = text; break;
        case 3: parsed.member = text; break;
        case 4: parsed.errorName = text; break;
        case 5:
            if (number == 0) return false;
            parsed.replySerial = number;
            break;
        case 6: parsed.destination = text; break;
        case 7: parsed.sender = text; break;
        case 8: parsed.signature = text; break;
        case 9:
            if (number != 0) return false;  // descriptors were not negotiated
            break;
        }
        if (code != 1 && code != 5 && code != 8 && code != 9 && !validName(text)) return false;
    }
    const bool hasPath = seen & (1u << 1), hasInterface = seen & (1u << 2), hasMember = seen & (1u << 3);
    const bool hasError = seen & (1u << 4), hasReply = seen & (1u << 5);
    switch (parsed.type) {
    case DBusWireMessage::methodCall:
        if (!hasPath || !hasMember) return false;
        break;
    case DBusWireMessage::methodReturn:
        if (!hasReply) return false;
        break;
    case DBusWireMessage::error:
        if (!hasError || !hasReply) return false;
        break;
    case DBusWireMessage::signal:
        if (!hasPath || !hasInterface || !hasMember) return false;
        break;
    default:
        break;  // a type of a later version: the caller ignores it
    }

    const Bytes body{reinterpret_cast<const uint8_t*>(parsed.body.data()), bigEndian};
    size_t bodyPosition = 0;
    signaturePosition = 0;
    while (signaturePosition < parsed.signature.size()) {
        if (!body.value(parsed.signature, signaturePosition, bodyPosition, parsed.body.size(), 0)) return false;
    }
    if (bodyPosition != parsed.body.size()) return false;
    message = parsed;
    return true;
}

DBusWireReader::DBusWireReader(const DBusWireMessage& message)
    : data_(reinterpret_cast<const uint8_t*>(message.body.data())), end_(message.body.size()),
      signature_(message.signature), bigEndian_(message.bigEndian) {}

DBusWireReader::DBusWireReader(const uint8_t* data, size_t position, size_t end, std::string_view signature,
                               bool repeat, bool bigEndian, int depth)
    : data_(data), position_(position), end_(end), signature_(signature), repeat_(repeat), bigEndian_(bigEndian),
      depth_(depth) {}

char DBusWireReader::type() const {
    if (!data_ || (repeat_ && position_ >= end_) || signaturePosition_ >= signature_.size()) return '\0';
    return signature_[signaturePosition_];
}

void DBusWireReader::advance(size_t position, size_t signaturePosition) {
    position_ = position;
    signaturePosition_ = signaturePosition;
    if (repeat_ && signaturePosition_ >= signature_.size()) signaturePosition_ = 0;
}

bool DBusWireReader::fixed(char code, size_t size, void* value) {
    if (type() != code) return false;
    const size_t position = aligned(position_, size);
    if (position > end_ || end_ - position < size) return false;
    uint8_t bytes[8];
    std::memcpy(bytes, data_ + position, size);
    if (bigEndian_ != (std::endian::native == std::endian::big)) {
        for (size_t i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
    }
    std::memcpy(value, bytes, size);
    advance(position + size, signaturePosition_ + 1);
    return true;
}

bool DBusWireReader::read(uint8_t& value) { return fixed('y', 1, &value); }
bool DBusWireReader::read(uint32_t& value) { return fixed('u', 4, &value); }
bool DBusWireReader::read(int32_t& value) { return fixed('i', 4, &value); }

bool DBusWireReader::read(bool& value) {
    uint32_t word = 0;
    if (!fixed('b', 4, &word)) return false;
    value = word != 0;
    return true;
}

bool DBusWireReader::read(double& value) {
    uint64_t bits = 0;
    if (!fixed('d', 8, &bits)) return false;
    value = std::bit_cast<double>(bits);
    return true;
}

bool DBusWireReader::read(std::string_view& value) {
    const char code = type();
    if (code != 's' && code != 'o' && code != 'g') return false;
    size_t position = code == 'g' ? position_ : aligned(position_, 4);
    if (position > end_) return false;
    const Bytes bytes{data_, bigEndian_};
    std::string_view text;
    if (!bytes.text(position, end_, code == 'g' ? 1 : 4, text)) return false;
    value = text;
    advance(position, signaturePosition_ + 1);
    return true;
}

bool DBusWireReader::skip() {
    if (type() == '\0') return false;
    size_t position = position_, signaturePosition = signaturePosition_;
    if (!Bytes{data_, bigEndian_}.value(signature_, signaturePosition, position, end_, depth_)) return false;
    advance(position, signaturePosition);
    return true;
}

bool DBusWireReader::enter(DBusWireReader& inside) {
    const char code = type();
    const Bytes bytes{data_, bigEndian_};
    if (code == 'a') {
        const size_t lengthAt = aligned(position_, 4);
        if (lengthAt > end_ || end_ - lengthAt < 4) return false;
        const uint32_t length = bytes.word(lengthAt);
        const size_t element = signaturePosition_ + 1;
        const size_t elementEnd = typeEnd(signature_, signaturePosition_);  // the array's type ends with its element's
        if (elementEnd <= element) return false;
        const size_t start = aligned(lengthAt + 4, alignmentOf(signature_[element]));
        if (start > end_ || length > end_ - start) return false;
        inside = DBusWireReader(data_, start, start + length, signature_.substr(element, elementEnd - element), true,
                                bigEndian_, depth_ + 1);
        advance(start + length, elementEnd);
        return true;
    }
    if (code == '(' || code == '{') {
        size_t position = position_, signaturePosition = signaturePosition_;
        if (!bytes.value(signature_, signaturePosition, position, end_, depth_)) return false;
        inside = DBusWireReader(data_, aligned(position_, 8), position,
                                signature_.substr(signaturePosition_ + 1, signaturePosition - signaturePosition_ - 2),
                                false, bigEndian_, depth_ + 1);
        advance(position, signaturePosition);
        return true;
    }
    if (code == 'v') {
        size_t position = position_;
        std::string_view signature;
        if (!bytes.text(position, end_, 1, signature)) return false;
        size_t valueEnd = position, signaturePosition = 0;
        if (!completeType(signature, signaturePosition, 0, 0) || signaturePosition != signature.size()) return false;
        signaturePosition = 0;
        if (!bytes.value(signature, signaturePosition, valueEnd, end_, depth_ + 1) ||
            signaturePosition != signature.size()) {
            return false;
        }
        inside = DBusWireReader(data_, position, valueEnd, signature, false, bigEndian_, depth_ + 1);
        advance(valueEnd, signaturePosition_ + 1);
        return true;
    }
    return false;
}

}  // namespace corvane
