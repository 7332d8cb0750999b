/*
 * Turns requested text into the value written to an accessibility attribute and judges the value
 * read back afterwards. The existing value picks the target type, the text is parsed for that
 * type, and the outcome sits in writeValue as a typed payload. compare then sets a read-back value
 * against writeValue and answers match, mismatch with a preview of what was found, or unsupported.
 * The tests share no state, and a table row can be added without regard to its neighbours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ComputerUseMacOSCore/actions/AttributeValueCoercion.hpp"

namespace corvane {
namespace {

using Coercion = AttributeValueCoercion;
using Value = Coercion::Value;
using Comparison = Coercion::ReadbackComparison;

// Text is accepted when its exact decimal value is whole and fits int64_t, however it is written:
// 1.50e2 is 150 and 1200e-2 is 12, while 1.5 is refused. The rows at the limits need exact digits,
// since as doubles 9223372036854775807 and 9223372036854775808 both round to 2^63.
TEST(AttributeValueCoercionTest, ParseIntegerPlainAndScientificForms) {
    const struct {
        const char* text;
        // An empty optional means the text was refused, which keeps a refusal apart from a parsed
        // 0.
        std::optional<int64_t> expected;
    } cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"1.0", 1},
        {"1.50e2", 150},
        {"2e3", 2000},
        {"2E+3", 2000},
        {"1200e-2", 12},
        {"5.", 5},
        {".5e1", 5},
        {"-0.0", 0},
        {"0e99999999999999999999", 0},  // an exponent that does not fit is fine for zero
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9.223372036854775807e18", std::numeric_limits<int64_t>::max()},
        {"-9.223372036854775808e18", std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"1e19", std::nullopt},
        {"9.223372036854775808e18", std::nullopt},
        {"1e18", 1000000000000000000},
        {"1e-9223372036854775808", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
        {"1.5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1e2e3", std::nullopt},
        {"1.2.3", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"0x10", std::nullopt},
        {"1,000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Coercion::parseInteger(c.text), c.expected) << c.text;
}

// Numbers and booleans are parsed with surrounding blanks ignored, so " -7 \n" gives -7. Text that
// does not parse for the existing type falls back to a string instead of failing, as "1.5" does
// for an integer. For an existing string the blanks are content and stay.
TEST(AttributeValueCoercionTest, CoercionFollowsTheTypeOfTheExistingValue) {
    const struct {
        AXValue existing;
        std::string requested;
        Value expected;
    } cases[] = {
        {int64_t{10}, "25", Value{int64_t{25}}},
        {int64_t{10}, " -7 \n", Value{int64_t{-7}}},
        {int64_t{10}, "1.5", Value{std::string("1.5")}},
        {0.5, "0.75", Value{0.75}},
        {0.5, "+1e-3", Value{0.001}},
        {0.5, "0x1p-1", Value{0.5}},
        {0.5, "inf", Value{std::string("inf")}},
        {0.5, "nan", Value{std::string("nan")}},
        {0.5, "1e400", Value{std::string("1e400")}},
        {0.5, "0.5abc", Value{std::string("0.5abc")}},
        {false, "TRUE", Value{true}},
        {false, "1", Value{true}},
        {true, " False ", Value{false}},
        {true, "0", Value{false}},
        {false, "yes", Value{std::string("yes")}},
        {std::string("old"), "  padded  ", Value{std::string("  padded  ")}},
        {std::string("old"), "", Value{std::string("")}},
        // Values nobody coerces to keep the requested text as it came.
        {AXOtherValue{"NSAttributedString"}, " 5 ", Value{std::string(" 5 ")}},
        {std::numeric_limits<double>::infinity(), "2", Value{std::string("2")}},
        {CGPoint{1, 2}, "3", Value{std::string("3")}},
    };
    for (const auto& c : cases) {
        const Coercion coercion(c.existing, c.requested);
        EXPECT_EQ(coercion.writeValue, c.expected) << "'" << c.requested << "' -> " << coercion.writeValue.preview();
        // The payload index pins which alternative is held, whatever operator== makes of two
        // values of different types.
        EXPECT_EQ(coercion.writeValue.payload.index(), c.expected.payload.index()) << c.requested;
    }
    // Without an existing value there is no type to follow, so even "25" stays a string.
    EXPECT_EQ(Coercion(std::nullopt, "25").writeValue.payload, Value{std::string("25")}.payload);
}

// Doubles print with the few digits that identify them, 0.1 and not its long binary expansion, and
// whole ones keep ".0", so 1.0 cannot be taken for the integer 1. Strings are neither quoted nor
// trimmed.
TEST(AttributeValueCoercionTest, Previews) {
    const struct {
        Value value;
        const char* preview;
    } cases[] = {
        {Value{0.5}, "0.5"},
        {Value{1.0}, "1.0"},
        {Value{-3.0}, "-3.0"},
        {Value{0.1}, "0.1"},
        {Value{0.75}, "0.75"},
        {Value{1.0 / 3}, "0.3333333333333333"},
        {Value{1e300}, "1e+300"},
        {Value{int64_t{-12}}, "-12"},
        {Value{true}, "true"},
        {Value{std::string(" whole text ")}, " whole text "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.preview(), c.preview);
}

TEST(AttributeValueCoercionTest, ReadbackComparison) {
    const Coercion text(std::string("x"), "e\u0301");  // e and a combining acute accent
    EXPECT_EQ(text.compare(AXValue(std::string("\u00e9"))), Comparison::match()) << "canonically equivalent";
    // A mismatch carries the preview of the value read back, not of the value that was written.
    EXPECT_EQ(text.compare(AXValue(std::string("e"))), Comparison::mismatch("e"));
    // Having nothing to read, or a value of an opaque type, is no evidence of failure, so it is
    // reported apart from a mismatch.
    EXPECT_EQ(text.compare(std::nullopt), Comparison::unsupported());
    EXPECT_EQ(text.compare(AXValue(AXOtherValue{"NSDate"})), Comparison::unsupported());

    const Coercion slider(int64_t{10}, "25");
    EXPECT_EQ(slider.compare(AXValue(int64_t{25})), Comparison::match());
    EXPECT_EQ(slider.compare(AXValue(25.0)), Comparison::mismatch("25.0")) << "another case is another value";
    EXPECT_EQ(slider.compare(AXValue(int64_t{20})), Comparison::mismatch("20"));

    const Coercion number(0.5, "0.75");
    EXPECT_EQ(number.compare(AXValue(0.75)), Comparison::match());
    EXPECT_EQ(number.compare(AXValue(1.0)), Comparison::mismatch("1.0"));
    EXPECT_EQ(number.compare(AXValue(std::nan(""))), Comparison::unsupported()) << "a NaN is no double to compare";

    // Value equality follows floating-point rules, not bit patterns: a NaN differs from itself,
    // and the two zeros are equal although their sign bits differ.
    EXPECT_FALSE(Value{std::nan("")} == Value{std::nan("")});
    EXPECT_TRUE(Value{0.0} == Value{-0.0});
}

}  // namespace
}  // namespace corvane
