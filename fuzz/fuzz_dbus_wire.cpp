// One input is the bytes an application's accessibility bridge sent: framed and parsed as a D-Bus message, and
// when accepted, every value in it read the way the reads take them. Any crash or sanitizer report is a find, and
// so is an accepted message whose values cannot all be read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ComputerUseMacOS/platform/native/DBusWire.hpp"

namespace {

/// Reads every value of `reader`; false when one that the signature promises cannot be read.
bool readAll(corvane::DBusWireReader reader, int depth) {
    if (depth > 80) return false;  // the parser bounds nesting at 64
    for (char type = reader.type(); type != '\0'; type = reader.type()) {
        corvane::DBusWireReader inside;
        uint32_t word = 0;
        int32_t number = 0;
        bool truth = false;
        double real = 0;
        std::string_view text;
        bool read = false;
        switch (type) {
        case 'u': read = reader.read(word); break;
        case 'i': read = reader.read(number); break;
        case 'b': read = reader.read(truth); break;
        case 'd': read = reader.read(real); break;
        case 's': case 'o': case 'g': read = reader.read(text); break;
        case 'a': case '(': case '{': case 'v': read = reader.enter(inside) && readAll(inside, depth + 1); break;
        default: read = reader.skip(); break;
        }
        if (!read) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Framed as the connection frames what it reads: messages one after another.
    while (!bytes.empty()) {
        const auto length = corvane::DBusWire::messageSize(bytes);
        if (!length || *length == 0 || *length > bytes.size()) return 0;
        corvane::DBusWireMessage message;
        if (corvane::DBusWire::parse(bytes.substr(0, *length), message) &&
            !readAll(corvane::DBusWireReader(message), 0)) {
            __builtin_trap();
        }
        bytes.remove_prefix(*length);
    }
    return 0;
}
