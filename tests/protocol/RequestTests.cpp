#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComputerUseMacOS/protocol/Request.hpp"

namespace corvane {
namespace {

TEST(RequestDecode, MinimalRequestHasEmptyParamsAndNoToken) {
    auto request = Request::decode(R"({"id": 7, "method": "handshake"})");
    // Fatal, because the lines below read through the optional.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 7);
    EXPECT_EQ(request->method, "handshake");
    EXPECT_TRUE(request->params.empty());
    EXPECT_FALSE(request->token);
}

TEST(RequestDecode, WhichLinesAreRequests) {
    struct Case {
        const char* line;
        std::optional<int64_t> id;  // none: the line does not decode
    };
    const std::vector<Case> cases = {
        {R"({"id": "7", "method": "handshake"})", std::nullopt},
        {R"({"method": "handshake"})", std::nullopt},
        {R"({"id": 7})", std::nullopt},
        {R"({"id": 7, "method": 7})", std::nullopt},
        {R"({"id": 7, "method": null})", std::nullopt},
        {R"({"id": null, "method": "m"})", std::nullopt},
        {R"({"id": true, "method": "m"})", std::nullopt},
        {R"({"id": [7], "method": "m"})", std::nullopt},
        {R"({"id": 7.0, "method": "m"})", 7},
        {R"({"id": 7e0, "method": "m"})", 7},
        {R"({"id": -0.0, "method": "m"})", 0},
        {R"({"id": 7.5, "method": "m"})", std::nullopt},
        {R"({"id": -3, "method": "m"})", -3},
        {R"({"id": 9223372036854775807, "method": "m"})", INT64_MAX},
        {R"({"id": -9223372036854775808, "method": "m"})", INT64_MIN},
        {R"({"id": 9223372036854775808, "method": "m"})", std::nullopt},
        {R"({"id": -9223372036854775809, "method": "m"})", std::nullopt},
        {R"({"id": 9223372036854775807.0, "method": "m"})", std::nullopt},  // the double is 2^63
        {R"({"id": 1e400, "method": "m"})", std::nullopt},
        {R"({"id": 7, "id": "x", "method": "m"})", std::nullopt},  // the last duplicate wins
        {R"({"id": "x", "id": 8, "method": "m"})", 8},
        {R"({"id": 7, "method": "m", "params": null, "token": null})", 7},
        {R"({"id": 7, "method": "m", "params": []})", std::nullopt},
        {R"({"id": 7, "method": "m", "params": "x"})", std::nullopt},
        {R"({"id": 7, "method": "m", "params": {"x": 1e400}})", 7},  // answered with a refusal, below
        {R"({"id": 7, "method": "m", "token": 5})", std::nullopt},
        {R"({"id": 7, "method": "m", "extra": {"deep": [1, 2]}})", 7},
        {R"({"id": 7, "method": "m"} )", 7},
        {R"({"id": 7, "method": "m"} {})", std::nullopt},
        {R"({"id": 7, "method": "m",})", std::nullopt},
        {R"([{"id": 7, "method": "m"}])", std::nullopt},
        {"7", std::nullopt},
        {"", std::nullopt},
        {"{\"id\": 7, \"method\": \"m\xff\"}", std::nullopt},
        {"{\"id\": 7, \"method\": \"\xed\xa0\x80\"}", std::nullopt},
        {"{\"id\": 7, \"method\": \"m\", \"params\": {\"\xc0\x80\": 1}}", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.line);
        auto request = Request::decode(row.line);
        EXPECT_EQ(request.has_value(), row.id.has_value());
        if (request && row.id) {
            EXPECT_EQ(request->id, *row.id);
        }
    }
}

TEST(RequestDecode, ValidJSONThatNoRequestCanCarryIsStillAnsweredByItsId) {
    const std::string huge = "request holds a number beyond the range of a double";
    const std::string lone = "request text holds an unpaired UTF-16 surrogate escape; send whole characters (an "
                             "escape pair for a character beyond U+FFFF)";
    struct Case {
        std::string line;
        std::optional<int64_t> id;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {R"({"id": 7, "method": "click", "params": {"x": 1e400, "y": 1}})", 7, huge},
        {R"({"id": 7, "method": "click", "params": {"x": [-1E+400]}})", 7, huge},
        {R"({"id": 8, "method": "typeText", "params": {"text": "cut \ud83d"}})", 8, lone},
        {R"({"id": 8, "method": "typeText", "params": {"text": "\udc00x"}})", 8, lone},
        {R"({"id": 8, "method": "typeText", "params": {"text": "\ud83d\u0041"}})", 8, lone},
        {R"({"id": 8, "method": "typeText", "params": {"\ud800": "key"}})", 8, lone},
        {R"({"id": 9, "method": "m", "token": "\udbff"})", 9, lone},
        {R"({"id": 9, "method": "m", "params": {"x": 1e-400, "text": "\ud83d\ude00 \\ud83d"}})", 9, std::nullopt},
        {R"({"id": 1e400, "method": "m"})", std::nullopt, std::nullopt},
        {R"({"id": 7, "method": "\ud800"})", 7, lone},
        {R"({"id": 7, "method": "m", "params": {"x": 1e400})", std::nullopt, std::nullopt},  // not JSON
        {R"({"id": 7, "method": 1e400})", std::nullopt, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.line);
        const std::optional<Request> request = Request::decode(row.line);
        ASSERT_EQ(request.has_value(), row.id.has_value());
        if (!request) continue;
        EXPECT_EQ(request->id, *row.id);
        EXPECT_EQ(request->refusal, row.refusal);
        if (row.refusal) {
            EXPECT_TRUE(request->params.empty());
        }
    }
    EXPECT_EQ(Request::decode(R"({"id": 9, "method": "m", "params": {"text": "\ud83d\ude00"}})")->params.at("text"),
              JSONValue::string("\xF0\x9F\x98\x80"));
}

TEST(RequestDecode, ParamsKeepTheirJSONCases) {
    auto request = Request::decode(
        R"({"id": 1, "method": "m", "token": "t/k", "params": {"x": 10, "restoreWindow": true, "windowId": null,)"
        R"( "app": "Notes", "nested": {"list": [1, "a", false, null, {"k": []}]}, "f": -2.5e-3}})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->token, "t/k");
    const Params& params = request->params;
    // Numbers compare as doubles, so the integer 10 in the text equals number(10.0).
    EXPECT_EQ(params.at("x"), JSONValue::number(10.0));
    EXPECT_EQ(params.at("restoreWindow"), JSONValue::boolean(true));
    // A null parameter stays in the map as null; the window readers give different answers for
    // null and for an absent key.
    EXPECT_EQ(params.at("windowId"), JSONValue::null());
    EXPECT_EQ(params.at("app"), JSONValue::string("Notes"));
    EXPECT_EQ(params.at("f"), JSONValue::number(-2.5e-3));
    const JSONValue expectedNested = JSONValue::object({{"list", JSONValue::array({
        JSONValue::number(1), JSONValue::string("a"), JSONValue::boolean(false), JSONValue::null(),
        JSONValue::object({{"k", JSONValue::array({})}})})}});
    EXPECT_EQ(params.at("nested"), expectedNested);
    EXPECT_FALSE(params.at("restoreWindow").isNumber()) << "a boolean never decodes as a number";
}

TEST(RequestDecode, HostileLinesAreRefusedOrDecodedWithoutHarm) {
    // 100,000 nested arrays: refused by the nesting limit, without deep recursion.
    const std::string deep = R"({"id": 1, "method": "m", "params": {"a": )" + std::string(100000, '[') +
                             std::string(100000, ']') + "}}";
    EXPECT_FALSE(Request::decode(deep));

    // Nesting just inside the limit still decodes.
    const int allowed = Request::maxNestingDepth - 2;  // the request object and params take two levels
    const std::string nested = R"({"id": 1, "method": "m", "params": {"a": )" + std::string(allowed, '[') +
                               std::string(allowed, ']') + "}}";
    EXPECT_TRUE(Request::decode(nested));
    const std::string tooDeep = R"({"id": 1, "method": "m", "params": {"a": )" + std::string(allowed + 1, '[') +
                                std::string(allowed + 1, ']') + "}}";
    EXPECT_FALSE(Request::decode(tooDeep));

    // A 50 MB string decodes intact.
    const std::string big(50 * 1024 * 1024, 'x');
    auto request = Request::decode(R"({"id": 2, "method": "typeText", "params": {"text": ")" + big + "\"}}");
    ASSERT_TRUE(request);
    // Sizes are compared, not texts, so a failure does not print 50 MB.
    EXPECT_EQ(request->params.at("text").asString()->size(), big.size());

    // Every single byte value as a line, and a line that ends inside a string.
    for (int byte = 0; byte < 256; ++byte) EXPECT_FALSE(Request::decode(std::string(1, static_cast<char>(byte))));
    EXPECT_FALSE(Request::decode(R"({"id": 1, "method": "m)"));
    static constexpr char withNul[] = "{\"id\": 1, \"method\": \"m\0\"}";
    // The explicit length keeps the NUL inside the text; built from the pointer alone, the string
    // would end there. The 1 taken off is the literal's own terminator. JSON does not allow a raw
    // control character in a string.
    EXPECT_FALSE(Request::decode(std::string(withNul, sizeof withNul - 1)));
}

}  // namespace
}  // namespace corvane
