#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ComputerUseMacOS/platform/native/DBusWire.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"

namespace corvane {
namespace {

/// Writes messages byte by byte, so that a test can make any part of one wrong.
class Writer {
public:
    explicit Writer(bool bigEndian = false) : bigEndian_(bigEndian) {}
    Writer& pad(size_t alignment, char fill = '\0') {
        while (bytes.size() % alignment) bytes.push_back(fill);
        return *this;
    }
    Writer& byte(uint8_t value) {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    Writer& word(uint32_t value) {
        pad(4);
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian_ ? 24 - 8 * i : 8 * i;
            bytes.push_back(static_cast<char>((value >> shift) & 0xff));
        }
        return *this;
    }
    Writer& string(std::string_view text) {
        word(static_cast<uint32_t>(text.size()));
        bytes.append(text);
        bytes.push_back('\0');
        return *this;
    }
    Writer& signature(std::string_view text) {
        byte(static_cast<uint8_t>(text.size()));
        bytes.append(text);
        bytes.push_back('\0');
        return *this;
    }
    /// A header field holding a variant of `type`: a string, path or signature.
    Writer& field(uint8_t code, char type, std::string_view text) {
        pad(8).byte(code).signature(std::string(1, type));
        return type == 'g' ? signature(text) : string(text);
    }
    Writer& field(uint8_t code, uint32_t number) {
        pad(8).byte(code).signature("u");
        return word(number);
    }
    std::string bytes;

private:
    bool bigEndian_;
};

/// A whole message: the fixed header around `fields` (written by the caller) and `body`.
std::string message(uint8_t type, uint32_t serial, const std::function<void(Writer&)>& fields, const std::string& body,
                    bool bigEndian = false, uint8_t version = 1) {
    Writer header(bigEndian);
    header.byte(bigEndian ? 'B' : 'l').byte(type).byte(0).byte(version);
    header.word(static_cast<uint32_t>(body.size())).word(serial).word(0);
    const size_t fieldsStart = header.bytes.size();
    fields(header);
    const uint32_t fieldsLength = static_cast<uint32_t>(header.bytes.size() - fieldsStart);
    Writer length(bigEndian);
    length.word(fieldsLength);
    header.bytes.replace(12, 4, length.bytes);
    header.pad(8);
    return header.bytes + body;
}

/// A method return to call 5 with `signature` and `body`.
std::string reply(std::string_view signature, const std::string& body) {
    return message(DBusWireMessage::methodReturn, 9, [&](Writer& w) {
        w.field(5, 5u);
        if (!signature.empty()) w.field(8, 'g', signature);
    }, body);
}

std::string body(const std::function<void(Writer&)>& write) {
    Writer w;
    write(w);
    return w.bytes;
}

/// The bytes libdbus gives for a reply whose arguments `append` adds.
std::string libdbusReply(const std::function<void(DBusMessageIter&)>& append) {
    DBusMessage* call = dbus_message_new_method_call("org.example", "/o", "org.example", "M");
    dbus_message_set_serial(call, 5);
    DBusMessage* answer = dbus_message_new_method_return(call);
    dbus_message_set_serial(answer, 6);
    DBusMessageIter iter;
    dbus_message_iter_init_append(answer, &iter);
    append(iter);
    char* marshalled = nullptr;
    int length = 0;
    dbus_message_marshal(answer, &marshalled, &length);
    std::string bytes(marshalled, static_cast<size_t>(length));
    dbus_free(marshalled);
    dbus_message_unref(answer);
    dbus_message_unref(call);
    return bytes;
}

TEST(DBusWire, ReadsEveryShapeTheReadsUseAsLibdbusWritesThem) {
    const std::string bytes = libdbusReply([](DBusMessageIter& iter) {
        const dbus_uint32_t u = 4000000000u;
        const dbus_int32_t i = -7;
        const dbus_bool_t b = TRUE;
        const double d = 2.5;
        const char* s = "naïve 𝄞";
        const char* o = "/org/a11y/atspi/accessible/12";
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &u);
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &i);
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &b);
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_DOUBLE, &d);
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &s);
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &o);
        DBusMessageIter inner, entry, value;
        dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "i", &inner);  // v
        dbus_message_iter_append_basic(&inner, DBUS_TYPE_INT32, &i);
        dbus_message_iter_close_container(&iter, &inner);
        dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "u", &inner);  // au
        for (dbus_uint32_t word : {1u, 2u}) dbus_message_iter_append_basic(&inner, DBUS_TYPE_UINT32, &word);
        dbus_message_iter_close_container(&iter, &inner);
        dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(so)", &inner);  // a(so)
        for (const char* name : {":1.4", ":1.9"}) {
            dbus_message_iter_open_container(&inner, DBUS_TYPE_STRUCT, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_OBJECT_PATH, &o);
            dbus_message_iter_close_container(&inner, &entry);
        }
        dbus_message_iter_close_container(&iter, &inner);
        dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &inner);  // a{sv}
        const char* key = "ChildCount";
        dbus_message_iter_open_container(&inner, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "i", &value);
        dbus_message_iter_append_basic(&value, DBUS_TYPE_INT32, &i);
        dbus_message_iter_close_container(&entry, &value);
        dbus_message_iter_close_container(&inner, &entry);
        dbus_message_iter_close_container(&iter, &inner);
        dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &inner);  // (iiii)
        for (dbus_int32_t field : {10, 20, 30, 40}) dbus_message_iter_append_basic(&inner, DBUS_TYPE_INT32, &field);
        dbus_message_iter_close_container(&iter, &inner);
        dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "s", &inner);  // empty as
        dbus_message_iter_close_container(&iter, &inner);
    });
    DBusWireMessage parsed;
    ASSERT_TRUE(DBusWire::parse(bytes, parsed));
    EXPECT_EQ(parsed.type, DBusWireMessage::methodReturn);
    EXPECT_EQ(parsed.replySerial, 5u);
    EXPECT_EQ(parsed.signature, "uibdsovaua(so)a{sv}(iiii)as");

    DBusWireReader reader(parsed), inner, entry, value;
    uint32_t u = 0;
    int32_t i = 0;
    bool b = false;
    double d = 0;
    std::string_view text;
    EXPECT_FALSE(reader.read(i));  // the wrong type leaves the cursor in place
    ASSERT_TRUE(reader.read(u));
    EXPECT_EQ(u, 4000000000u);
    ASSERT_TRUE(reader.read(i) && reader.read(b) && reader.read(d));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 2.5);
    ASSERT_TRUE(reader.read(text));
    EXPECT_EQ(text, "naïve 𝄞");
    ASSERT_TRUE(reader.read(text));
    EXPECT_EQ(text, "/org/a11y/atspi/accessible/12");
    ASSERT_EQ(reader.type(), 'v');
    ASSERT_TRUE(reader.enter(inner) && inner.read(i));
    EXPECT_EQ(i, -7);
    ASSERT_TRUE(reader.enter(inner));
    std::vector<uint32_t> words;
    while (inner.read(u)) words.push_back(u);
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(reader.enter(inner));
    std::vector<std::string> names;
    while (inner.type() == '(' && inner.enter(entry)) {
        ASSERT_TRUE(entry.read(text));
        names.emplace_back(text);
        ASSERT_TRUE(entry.read(text));
        EXPECT_EQ(entry.type(), '\0');
    }
    EXPECT_EQ(names, (std::vector<std::string>{":1.4", ":1.9"}));
    ASSERT_TRUE(reader.enter(inner) && inner.type() == '{' && inner.enter(entry));
    ASSERT_TRUE(entry.read(text) && entry.enter(value) && value.read(i));
    EXPECT_EQ(text, "ChildCount");
    EXPECT_EQ(i, -7);
    EXPECT_EQ(inner.type(), '\0');
    ASSERT_TRUE(reader.enter(inner));
    std::vector<int32_t> box;
    while (inner.read(i)) box.push_back(i);
    EXPECT_EQ(box, (std::vector<int32_t>{10, 20, 30, 40}));
    ASSERT_TRUE(reader.enter(inner));
    EXPECT_EQ(inner.type(), '\0');
    EXPECT_EQ(reader.type(), '\0');
    EXPECT_FALSE(reader.skip());
}

TEST(DBusWire, MethodCallsAreWhatLibdbusReads) {
    const DBusWire::Argument arguments[] = {DBusWire::Argument::string("org.a11y.atspi.Accessible"),
                                            DBusWire::Argument::int32(-1), DBusWire::Argument::uint32(7)};
    std::string bytes = "earlier";  // appended after what the buffer holds
    ASSERT_TRUE(DBusWire::appendMethodCall(bytes, 42, ":1.5", "/org/a11y/atspi/accessible/root",
                                           "org.freedesktop.DBus.Properties", "GetAll", arguments));
    bytes.erase(0, 7);
    DBusErrorHolder failure;
    DBusMessage* call = dbus_message_demarshal(bytes.data(), static_cast<int>(bytes.size()), &failure.error);
    ASSERT_NE(call, nullptr) << failure.error.message;
    EXPECT_EQ(dbus_message_get_serial(call), 42u);
    EXPECT_STREQ(dbus_message_get_path(call), "/org/a11y/atspi/accessible/root");
    EXPECT_STREQ(dbus_message_get_interface(call), "org.freedesktop.DBus.Properties");
    EXPECT_STREQ(dbus_message_get_member(call), "GetAll");
    EXPECT_STREQ(dbus_message_get_destination(call), ":1.5");
    EXPECT_STREQ(dbus_message_get_signature(call), "siu");
    EXPECT_FALSE(dbus_message_get_no_reply(call));
    const char* text = nullptr;
    dbus_int32_t i = 0;
    dbus_uint32_t u = 0;
    EXPECT_TRUE(dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INT32, &i, DBUS_TYPE_UINT32, &u,
                                      DBUS_TYPE_INVALID));
    EXPECT_STREQ(text, "org.a11y.atspi.Accessible");
    EXPECT_EQ(i, -1);
    EXPECT_EQ(u, 7u);
    dbus_message_unref(call);
    DBusWireMessage parsed;
    EXPECT_TRUE(DBusWire::parse(bytes, parsed));
    EXPECT_EQ(DBusWire::messageSize(bytes), bytes.size());

    std::string unchanged = "x";
    EXPECT_FALSE(DBusWire::appendMethodCall(unchanged, 1, "", "no/path", "i.f", "M", {}));
    EXPECT_FALSE(DBusWire::appendMethodCall(unchanged, 0, "", "/p", "i.f", "M", {}));
    const DBusWire::Argument withNul[] = {DBusWire::Argument::string(std::string_view("a\0b", 3))};
    EXPECT_FALSE(DBusWire::appendMethodCall(unchanged, 1, "", "/p", "i.f", "M", withNul));
    EXPECT_EQ(unchanged, "x");
}

TEST(DBusWire, BigEndianMessagesAndErrorsParse) {
    Writer big(true);
    big.word(0x01020304);
    const std::string bytes = message(DBusWireMessage::methodReturn, 3, [](Writer& w) {
        w.field(5, 1u).field(8, 'g', "u");
    }, big.bytes, true);
    DBusWireMessage parsed;
    ASSERT_TRUE(DBusWire::parse(bytes, parsed));
    uint32_t value = 0;
    DBusWireReader reader(parsed);
    ASSERT_TRUE(reader.read(value));
    EXPECT_EQ(value, 0x01020304u);

    const std::string error = message(DBusWireMessage::error, 4, [](Writer& w) {
        w.field(4, 's', "org.freedesktop.DBus.Error.UnknownObject").field(5, 2u);
    }, "");
    ASSERT_TRUE(DBusWire::parse(error, parsed));
    EXPECT_EQ(parsed.errorName, "org.freedesktop.DBus.Error.UnknownObject");
    EXPECT_EQ(parsed.replySerial, 2u);
}

TEST(DBusWire, RefusesMalformedMessages) {
    auto fields = [](Writer& w) { w.field(5, 5u).field(8, 'g', "s"); };
    const std::string good = reply("s", body([](Writer& w) { w.string("hi"); }));
    DBusWireMessage parsed;
    ASSERT_TRUE(DBusWire::parse(good, parsed));
    std::string nested(65, 'v');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unknown byte order", "x" + good.substr(1)},
        {"version 2", message(2, 9, fields, body([](Writer& w) { w.string("hi"); }), false, 2)},
        {"serial 0", message(2, 0, fields, body([](Writer& w) { w.string("hi"); }))},
        {"type 0", message(0, 9, fields, body([](Writer& w) { w.string("hi"); }))},
        {"body shorter than its length", good.substr(0, good.size() - 1)},
        {"body longer than its length", good + std::string(8, '\0')},
        {"string without its NUL", reply("s", body([](Writer& w) { w.string("hi"); w.bytes.back() = 'x'; }))},
        {"string past the body", reply("s", body([](Writer& w) { w.word(100).bytes += "hi"; w.bytes.push_back('\0'); }))},
        {"string holding NUL", reply("s", body([](Writer& w) { w.string(std::string_view("a\0b", 3)); }))},
        {"string not UTF-8", reply("s", body([](Writer& w) { w.string("\xff"); }))},
        {"overlong UTF-8", reply("s", body([](Writer& w) { w.string("\xc0\xaf"); }))},
        {"UTF-16 surrogate", reply("s", body([](Writer& w) { w.string("\xed\xa0\x80"); }))},
        {"object path not one", reply("o", body([](Writer& w) { w.string("/a//b"); }))},
        {"boolean 2", reply("b", body([](Writer& w) { w.word(2); }))},
        {"padding not zero", reply("yu", body([](Writer& w) { w.byte(1).pad(4, 'x').word(1); }))},
        {"array past the body", reply("au", body([](Writer& w) { w.word(64).word(1); }))},
        {"array over the maximum", reply("ay", body([](Writer& w) { w.word((1u << 26) + 1); }))},
        {"array ending inside an element", reply("au", body([](Writer& w) { w.word(6).word(1).word(2); }))},
        {"value left after the signature", reply("u", body([](Writer& w) { w.word(1).word(2); }))},
        {"signature of half a type", reply("a", body([](Writer& w) { w.word(0); }))},
        {"dictionary key not basic", reply("a{vs}", body([](Writer& w) { w.word(0).pad(8); }))},
        {"empty struct", reply("()", "")},
        {"dictionary entry outside an array", reply("{ss}", body([](Writer& w) { w.string("a").string("b"); }))},
        {"unix descriptor type", reply("h", body([](Writer& w) { w.word(0); }))},
        {"variant of two types", reply("v", body([](Writer& w) { w.signature("ii").word(1).word(2); }))},
        {"variant of a bad signature", reply("v", body([](Writer& w) { w.signature("a").word(0); }))},
        {"arrays nested too deep", reply(std::string(33, 'a') + "y", body([](Writer& w) { w.word(0); }))},
        {"variants nested too deep", reply("v", body([&](Writer& w) {
             for (int level = 0; level < 70; ++level) w.signature("v");
             w.signature("u").pad(4).word(1);
         }))},
        {"reply without its serial", message(2, 9, [](Writer& w) { w.field(8, 'g', "s"); },
                                             body([](Writer& w) { w.string("hi"); }))},
        {"reply serial 0", message(2, 9, [](Writer& w) { w.field(5, 0u); }, "")},
        {"error without its name", message(3, 9, [](Writer& w) { w.field(5, 5u); }, "")},
        {"signal without its interface", message(4, 9, [](Writer& w) { w.field(1, 'o', "/a").field(3, 's', "M"); }, "")},
        {"call without its member", message(1, 9, [](Writer& w) { w.field(1, 'o', "/a"); }, "")},
        {"field of the wrong type", message(2, 9, [](Writer& w) { w.field(5, 's', "5"); }, "")},
        {"field twice", message(2, 9, [](Writer& w) { w.field(5, 5u).field(5, 6u); }, "")},
        {"field code 0", message(2, 9, [](Writer& w) { w.field(5, 5u).field(0, 1u); }, "")},
        {"descriptors", message(2, 9, [](Writer& w) { w.field(5, 5u).field(9, 1u); }, "")},
        {"bad path field", message(1, 9, [](Writer& w) { w.field(1, 'o', "a/").field(3, 's', "M"); }, "")},
        {"empty member", message(1, 9, [](Writer& w) { w.field(1, 'o', "/a").field(3, 's', ""); }, "")},
        {"body without a signature", message(2, 9, [](Writer& w) { w.field(5, 5u); }, std::string(4, '\0'))},
        {"header fields past the message", [&] {
             std::string bytes = good;
             bytes[12] = '\x7f';
             return bytes;
         }()},
    };
    for (const auto& malformed : cases) {
        EXPECT_FALSE(DBusWire::parse(malformed.bytes, parsed)) << malformed.what;
    }
    // A field of a later version is passed over.
    EXPECT_TRUE(DBusWire::parse(message(2, 9, [](Writer& w) { w.field(5, 5u).field(200, 's', "x"); }, ""), parsed));

    // Every cut of a good message is incomplete or malformed, never read past its end.
    for (size_t size = 0; size < good.size(); ++size) {
        const std::string cut = good.substr(0, size);
        EXPECT_FALSE(DBusWire::parse(cut, parsed)) << size;
        const auto known = DBusWire::messageSize(cut);
        EXPECT_TRUE(known && (*known == 0 || *known == good.size())) << size;
    }
    std::string huge = good;
    huge[4] = huge[5] = huge[6] = huge[7] = '\x7f';  // a body of about 2 GB
    EXPECT_EQ(DBusWire::messageSize(huge), std::nullopt);
}

TEST(DBusWire, SignaturesAndPaths) {
    for (const char* valid : {"", "s", "a{sv}", "a(so)", "(iiii)", "a(sss)", "(sv)", "aau", "a{s(ii)}"}) {
        EXPECT_TRUE(DBusWire::validSignature(valid)) << valid;
    }
    for (const char* invalid : {"a", "(", ")", "()", "{sv}", "a{s}", "a{svv}", "a{(i)s}", "z", "(i"}) {
        EXPECT_FALSE(DBusWire::validSignature(invalid)) << invalid;
    }
    EXPECT_TRUE(DBusWire::validSignature(std::string(32, 'a') + "i"));
    EXPECT_FALSE(DBusWire::validSignature(std::string(33, 'a') + "i"));
    for (const char* valid : {"/", "/a", "/org/a11y/atspi/accessible/1_2"}) EXPECT_TRUE(DBusWire::validObjectPath(valid));
    for (const char* invalid : {"", "a", "//", "/a/", "/a//b", "/a-b"}) EXPECT_FALSE(DBusWire::validObjectPath(invalid));
}

}  // namespace
}  // namespace corvane
