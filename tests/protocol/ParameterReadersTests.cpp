#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOS/protocol/Request.hpp"
#include "ComputerUseMacOSCore/protocol/BoundedInteger.hpp"

namespace corvane {
namespace {

// Wraps the text in a whole request line and decodes it, so readers see the JSON values a client's
// request would give. Text that does not decode throws here, before a reader runs, so a typo in a
// fixture fails the test and cannot pass for a refusal.
Params paramsOf(const std::string& json) {
    auto request = Request::decode(R"({"id": 1, "method": "m", "params": )" + json + "}");
    if (!request) throw std::invalid_argument("bad fixture: " + json);
    return request->params;
}

/// What a reader gave: its value as text, or "error: <message>".
template <typename T>
std::string outcome(const std::function<T()>& read) {
    try {
        T value = read();
        // Callers spell out T, because it cannot be deduced from a lambda. The branch is chosen at
        // compile time: text as it is, numbers through a stream, and the rest as optionals.
        if constexpr (std::is_same_v<T, std::string>) {
            return value;
        } else if constexpr (std::is_arithmetic_v<T>) {
            // A stream prints a double with six significant digits by default, enough for 10.5;
            // integers such as 4294967295 print in full.
            std::ostringstream text;
            text << value;
            return text.str();
        } else {
            if (!value) return "none";
            std::ostringstream text;
            text << *value;
            return text.str();
        }
    } catch (const ProviderError& error) {
        // Checked here so that a refusal in the table must carry this code as well as its message;
        // other exception types pass through and fail the test.
        EXPECT_EQ(error.code(), "invalid_argument");
        return "error: " + error.message();
    }
}

TEST(ParameterReaders, ReadOrRefuseWithTheProtocolMessages) {
    struct Case {
        const char* params;
        std::function<std::string(const Params&)> read;
        const char* expected;
    };
    auto string = [](const char* key) {
        return [key](const Params& p) { return outcome<std::string>([&] { return requiredString(p, key); }); };
    };
    auto number = [](const char* key) {
        return [key](const Params& p) { return outcome<double>([&] { return requiredNumber(p, key); }); };
    };
    auto integer = [](const char* key) {
        return [key](const Params& p) { return outcome<int64_t>([&] { return requiredInteger(p, key); }); };
    };
    auto optional = [](const char* key) {
        return [key](const Params& p) {
            return outcome<std::optional<int64_t>>([&] { return optionalInteger(p, key); });
        };
    };
    auto windowId = [](const Params& p) {
        return outcome<std::optional<uint32_t>>([&] { return requestedWindowId(p); });
    };
    auto windowIndex = [](const Params& p) {
        return outcome<std::optional<int64_t>>([&] { return requestedWindowIndex(p); });
    };
    const std::vector<Case> cases = {
        {R"({"app": "Notes"})", string("app"), "Notes"},
        {R"({"app": "  "})", string("app"), "  "},
        {R"({"app": ""})", string("app"), "error: missing app"},
        {R"({"app": 5})", string("app"), "error: missing app"},
        {R"({})", string("app"), "error: missing app"},
        {R"({"x": 10.5})", number("x"), "10.5"},
        {R"({"x": "10"})", number("x"), "error: x must be a number"},
        {R"({"x": null})", number("x"), "error: missing x"},
        {R"({"elementIndex": 4.0})", integer("elementIndex"), "4"},
        {R"({"elementIndex": 4.7})", integer("elementIndex"), "error: elementIndex must be a whole number"},
        {R"({"elementIndex": -4.7})", integer("elementIndex"), "error: elementIndex must be a whole number"},
        {R"({"elementIndex": 1e300})", integer("elementIndex"), "error: elementIndex is out of range"},
        {R"({"elementIndex": true})", integer("elementIndex"), "error: elementIndex must be a number"},
        {R"({"elementIndex": 12})", optional("elementIndex"), "12"},
        {R"({})", optional("elementIndex"), "none"},
        {R"({"fromElementIndex": "3"})", optional("fromElementIndex"), "error: fromElementIndex must be a number"},
        {R"({"elementIndex": 0.9})", optional("elementIndex"), "error: elementIndex must be a whole number"},
        {R"({"rootElementIndex": null})", optional("rootElementIndex"), "none"},
        {R"({"rootElementIndex": -1e19})", optional("rootElementIndex"), "error: rootElementIndex is out of range"},
        {R"({"windowId": 12.9})", windowId, "error: windowId must be a whole number"},
        {R"({"windowId": 12.0})", windowId, "12"},
        {R"({"windowId": 4294967295})", windowId, "4294967295"},
        {R"({"windowId": -0.0})", windowId, "0"},
        {R"({"windowId": -1})", windowId, "error: windowId is out of range"},
        {R"({"windowId": -0.5})", windowId, "error: windowId is out of range"},
        {R"({"windowId": 4294967296})", windowId, "error: windowId is out of range"},
        {R"({"windowId": null})", windowId, "error: windowId is out of range"},
        {R"({"windowId": "7"})", windowId, "error: windowId is out of range"},
        {R"({})", windowId, "none"},
        {R"({"windowIndex": 0})", windowIndex, "0"},
        {R"({"windowIndex": "0"})", windowIndex, "error: windowIndex is out of range"},
        {R"({"windowIndex": -2})", windowIndex, "error: windowIndex is out of range"},
        {R"({"windowIndex": 1.5})", windowIndex, "error: windowIndex must be a whole number"},
        {R"({"windowIndex": 1e19})", windowIndex, "error: windowIndex is out of range"},
        {R"({})", windowIndex, "none"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.params);
        EXPECT_EQ(row.read(paramsOf(row.params)), row.expected);
    }
}

TEST(BoundedInteger, TruncatesAndChecksTheExactRange) {
    // 2^63 is exact as a double while INT64_MAX is not: converted to double, INT64_MAX rounds up
    // to this same value. The upper bound therefore has to exclude 2^63 itself.
    const double two63 = 9223372036854775808.0;
    EXPECT_EQ(boundedInteger<int64_t>(2.9), 2);
    EXPECT_EQ(boundedInteger<int64_t>(-2.9), -2);
    EXPECT_EQ(boundedInteger<int64_t>(-two63), INT64_MIN);
    EXPECT_EQ(boundedInteger<int64_t>(two63), std::nullopt);
    // The next double below 2^63 is 9223372036854774784, 1024 less, and must still convert.
    EXPECT_EQ(boundedInteger<int64_t>(std::nextafter(two63, 0.0)), static_cast<int64_t>(std::nextafter(two63, 0.0)));
    EXPECT_EQ(boundedInteger<int64_t>(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(boundedInteger<int64_t>(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    // The fraction is cut before the range counts: 4294967295.99 becomes 4294967295 and fits, and
    // further down -0.9 becomes 0 and fits, while -1.0 does not.
    EXPECT_EQ(boundedInteger<uint32_t>(4294967295.99), 4294967295u);
    EXPECT_EQ(boundedInteger<uint32_t>(4294967296.0), std::nullopt);
    EXPECT_EQ(boundedInteger<uint32_t>(-0.9), 0u);
    EXPECT_EQ(boundedInteger<uint32_t>(-1.0), std::nullopt);
    EXPECT_EQ(boundedInteger<int32_t>(-2147483648.5), INT32_MIN);
    EXPECT_EQ(boundedInteger<int32_t>(2147483648.0), std::nullopt);
}

TEST(ActionArgumentValidation, NumbersButtonsAndDirections) {
    using namespace ActionArgumentValidation;
    const auto positiveIntegerError = ActionArgumentValidationError{"clickCount must be a positive integer"};
    EXPECT_EQ(positiveInteger(std::nullopt, 1, "clickCount"), Validated<int64_t>(1));
    EXPECT_EQ(positiveInteger(3.0, 1, "clickCount"), Validated<int64_t>(3));
    for (double refused : {2.5, 0.0, -1.0, 9.3e18, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(positiveInteger(refused, 1, "clickCount"), Validated<int64_t>(positiveIntegerError));
    }

    EXPECT_EQ(positiveNumber(std::nullopt, 1.0, "pages"), Validated<double>(1.0));
    EXPECT_EQ(positiveNumber(0.5, 1.0, "pages"), Validated<double>(0.5));
    for (double refused : {0.0, -0.0, -2.0, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(positiveNumber(refused, 1.0, "pages"),
                  Validated<double>(ActionArgumentValidationError{"pages must be a positive number"}));
    }

    EXPECT_EQ(mouseButton(std::nullopt), Validated<MouseButtonSelection>(MouseButtonSelection::left));
    EXPECT_EQ(mouseButton("middle"), Validated<MouseButtonSelection>(MouseButtonSelection::middle));
    EXPECT_EQ(mouseButton("Left"),
              Validated<MouseButtonSelection>(ActionArgumentValidationError{"unsupported mouse button 'Left'"}));
    EXPECT_EQ(scrollDirection("down"), Validated<std::string>(std::string("down")));
    EXPECT_EQ(scrollDirection("UP"),
              Validated<std::string>(ActionArgumentValidationError{"unsupported scroll direction: UP"}));

    // Parameters of another JSON type never reach the validators as absent: they would take the default.
    const Params params = paramsOf(R"({"clickCount": "2", "mouseButton": 3, "pages": 0, "modifiers": null})");
    EXPECT_THROW(optionalNumber(params, "clickCount"), ProviderError);
    EXPECT_THROW(optionalString(params, "mouseButton"), ProviderError);
    EXPECT_EQ(optionalString(params, "modifiers"), std::nullopt);
    try {
        requireValid(positiveNumber(numberPayload(params, "pages"), 1.0, "pages"));
        ADD_FAILURE() << "pages 0 accepted";
    } catch (const ProviderError& error) {
        EXPECT_EQ(error, ProviderError::coded("invalid_argument", "pages must be a positive number"));
    }
}

TEST(MouseButtonSelection, PlatformNumbers) {
    struct Row {
        const char* raw;
        bool accessibilityAction;
        uint32_t button, down, up;
    };
    // In the order of allCases, since the loop pairs the two lists by index.
    const std::vector<Row> rows = {{"left", true, 0, 1, 2}, {"right", true, 1, 3, 4}, {"middle", false, 2, 25, 26}};
    // A fatal check, because a shorter allCases would be indexed past its end below.
    ASSERT_EQ(MouseButtonSelection::allCases().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const MouseButtonSelection button = MouseButtonSelection::allCases()[i];
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(button.rawValue(), rows[i].raw);
        EXPECT_EQ(MouseButtonSelection::fromRawValue(rows[i].raw), button);
        EXPECT_EQ(button.hasAccessibilityAction(), rows[i].accessibilityAction);
        EXPECT_EQ(button.cgButton(), rows[i].button);
        EXPECT_EQ(static_cast<uint32_t>(button.downEvent()), rows[i].down);
        EXPECT_EQ(static_cast<uint32_t>(button.upEvent()), rows[i].up);
    }
    EXPECT_EQ(MouseButtonSelection::fromRawValue("Right"), std::nullopt);
    EXPECT_EQ(MouseButtonSelection::fromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace corvane
