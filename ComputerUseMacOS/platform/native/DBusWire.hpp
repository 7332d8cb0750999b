#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

/// One parsed D-Bus message: views into the bytes it was parsed from, which must outlive it.
struct DBusWireMessage {
    enum Type : uint8_t { methodCall = 1, methodReturn = 2, error = 3, signal = 4 };
    uint8_t type = 0;
    uint8_t flags = 0;
    bool bigEndian = false;
    uint32_t serial = 0;
    std::optional<uint32_t> replySerial;
    std::string_view path, interface, member, errorName, destination, sender, signature;
    std::string_view body;  ///< starts at an offset of the message that is a multiple of 8
};

/// Reads the values of a message body (or of a container in it) in the order its signature gives, every read
/// bounds-checked: a read of the wrong type, or past the end, fails and leaves the cursor where it was.
class DBusWireReader {
public:
    DBusWireReader() = default;
    /// Over a parsed message's body.
    explicit DBusWireReader(const DBusWireMessage& message);

    /// The type code of the value at the cursor ('(' for a struct, '{' for a dictionary entry); '\0' at the end.
    char type() const;
    bool read(uint8_t& value);
    bool read(uint32_t& value);
    bool read(int32_t& value);
    bool read(bool& value);
    bool read(double& value);
    /// A string, object path or signature (valid UTF-8 without NUL, a view into the message).
    bool read(std::string_view& value);
    /// Moves past the value at the cursor, whatever its type.
    bool skip();
    /// A reader over the contents of the container at the cursor (an array's elements, a struct's or dictionary
    /// entry's fields, a variant's value); the cursor moves past the container.
    bool enter(DBusWireReader& inside);

private:
    DBusWireReader(const uint8_t* data, size_t position, size_t end, std::string_view signature, bool repeat,
                   bool bigEndian, int depth);
    friend class DBusWire;
    bool fixed(char code, size_t size, void* value);
    void advance(size_t position, size_t signaturePosition);

    const uint8_t* data_ = nullptr;  ///< the body: offsets are aligned relative to it
    size_t position_ = 0, end_ = 0;
    std::string_view signature_;
    size_t signaturePosition_ = 0;
    bool repeat_ = false;  ///< an array's elements: the signature is one element's, read again until the end
    bool bigEndian_ = false;
    int depth_ = 0;
};

/// The D-Bus wire format, as far as a client of an application's accessibility bridge needs it: method calls
/// marshalled, and messages from the peer framed and parsed. The peer is untrusted: a message is accepted only when
/// it is valid in every part the wire format defines (header, header fields and their types, alignment and
/// padding, lengths, signatures, nesting depth, string encoding, booleans), so that nothing read from it afterwards
/// can run out of its bytes.
class DBusWire {
public:
    /// One argument of a method call: a string ('s'), a signed ('i') or an unsigned ('u') 32-bit number.
    struct Argument {
        char type = 's';
        std::string_view text;
        uint32_t number = 0;
        static Argument string(std::string_view text) { return Argument{'s', text, 0}; }
        static Argument int32(int32_t number) { return Argument{'i', {}, static_cast<uint32_t>(number)}; }
        static Argument uint32(uint32_t number) { return Argument{'u', {}, number}; }
    };

    /// The largest message the D-Bus wire format allows (128 MiB).
    static constexpr size_t maximumMessageSize = size_t{1} << 27;

    /// Appends a little-endian method call (a reply expected) to `out`; false, with `out` unchanged, when a name is
    /// not valid for its field (a path that is no object path, a name holding NUL) or `serial` is 0.
    static bool appendMethodCall(std::string& out, uint32_t serial, std::string_view destination,
                                 std::string_view path, std::string_view interface, std::string_view member,
                                 std::span<const Argument> arguments);

    /// How long the message at the start of `bytes` is: 0 while fewer bytes than its fixed header have come,
    /// nullopt when the header cannot start a message (an unknown byte order or version, a size past the maximum).
    static std::optional<size_t> messageSize(std::string_view bytes);
    /// Parses one whole message (exactly `bytes`); false when any part of it is malformed.
    static bool parse(std::string_view bytes, DBusWireMessage& message);

    /// Whether `signature` is a valid signature (of any number of complete types).
    static bool validSignature(std::string_view signature);
    static bool validObjectPath(std::string_view path);
};

}  // namespace corvane
