/*
 * Checks the JSON envelopes for success and failure and the encoder that turns them into one line
 * of text. The encoder gives an empty result for a response JSON cannot express, so a caller must
 * be ready to have no line. Its output is compared with exact strings, by parsing it back, and
 * byte for byte with the JSON library's own strict dump.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"

namespace corvane {
namespace {

TEST(ResponseEncode, CompactWithPlainSlashesAndUTF8) {
    nlohmann::json result = {{"url", "https://example.com/a/b"}, {"path", "/Applications/Notes.app"},
                             {"text", "caf\u00e9 \u6587"}, {"n", 1.5}, {"i", 3}, {"missing", jsonNullable(std::optional<int>())}};
    auto line = encodeResponse(successResponse(7, result));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find('\n'), std::string::npos);
    // The two sides agree only if the first blank in the whole line is the one after the accented
    // word, whose last letter takes two bytes in UTF-8: 3 + 2 = 5.
    EXPECT_EQ(line->find(' '), line->find("caf\u00e9 ") + 5) << "no blanks but the one inside the text";
    EXPECT_NE(line->find(R"("url":"https://example.com/a/b")"), std::string::npos);
    EXPECT_NE(line->find(R"("path":"/Applications/Notes.app")"), std::string::npos);
    EXPECT_NE(line->find("\"caf\u00e9 \u6587\""), std::string::npos);
    EXPECT_NE(line->find(R"("missing":null)"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(*line), successResponse(7, result));
}

TEST(ResponseEncode, ErrorEnvelopes) {
    // Keys come out sorted, as the library's default object type keeps them.
    EXPECT_EQ(encodeResponse(errorResponse(7, "invalid_argument", "missing app")),
              R"({"error":{"code":"invalid_argument","message":"missing app"},"id":7,"ok":false})");
    auto coded = errorResponse(
        3, std::make_exception_ptr(ProviderError::coded("window_not_found", "no window")));
    EXPECT_EQ(coded, errorResponse(3, "window_not_found", "no window"));
    auto other = errorResponse(4, std::make_exception_ptr(std::runtime_error("disk on fire")));
    EXPECT_EQ(other, errorResponse(4, "accessibility_error", "disk on fire"));
    // A thrown int is not a std::exception and has no message to take, so just the code is
    // checked.
    auto unknown = errorResponse(5, std::make_exception_ptr(42));
    EXPECT_EQ(unknown["error"]["code"], "accessibility_error");
}

TEST(ResponseEncode, UnrepresentableResponsesAreNotWritten) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(encodeResponse(successResponse(1, {{"x", inf}})));
    // One value that is not finite, even inside a nested list, makes the whole response
    // unwritable.
    EXPECT_FALSE(encodeResponse(successResponse(1, {{"deep", {{"list", {1.0, 2.0, -inf}}}}})));
    EXPECT_FALSE(encodeResponse(successResponse(1, {{"x", nan}})));
    EXPECT_FALSE(encodeResponse(successResponse(1, {{"text", "bad \xff byte"}})));
    EXPECT_FALSE(encodeResponse(successResponse(1, {{"bad \xc3", 1}})));
    EXPECT_TRUE(encodeResponse(successResponse(1, {{"x", std::numeric_limits<double>::max()}})));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(ResponseEncode, SameBytesAsTheLibrarysCompactDump) {
    std::string everyControl;
    // The 32 characters below 0x20 must be escaped in JSON strings.
    for (int c = 0; c < 0x20; ++c) everyControl += static_cast<char>(c);
    const std::vector<nlohmann::json> documents = {
        nullptr, true, false, 0, -1, INT64_MIN, INT64_MAX, UINT64_MAX, 0.0, -0.0, 2.0, 0.1, 1e300, -1.5e-300,
        5e-324, "", "plain/with/slashes", everyControl + "\"\\\x7f", "caf\u00e9 \u6587 \U0001F600 \u2028",
        nlohmann::json::array(), nlohmann::json::object(),
        {{"b", {1, 2.5, "x", nullptr, {{"deep", nlohmann::json::array({nlohmann::json::object()})}}}},
         {"a", "\t"}, {"\u00e9\n", false}},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.dump());
        EXPECT_EQ(encodeResponse(document), document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    }
    // None of these is UTF-8, in order: a byte that never occurs, a sequence cut short, an encoded
    // surrogate, a code point above U+10FFFF, a slash spread over two bytes, and a three-byte
    // character missing its last byte.
    const std::vector<std::string> invalidTexts = {"\xff", "a\xc3", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                                   "\xc0\xaf", "ok\xe2\x82"};
    for (const std::string& text : invalidTexts) {
        EXPECT_FALSE(encodeResponse(nlohmann::json{{"t", text}}));
    }
    // The library can hold binary values, but JSON text has no form for them.
    EXPECT_FALSE(encodeResponse(nlohmann::json::binary({1, 2, 3})));
}

}  // namespace
}  // namespace corvane
