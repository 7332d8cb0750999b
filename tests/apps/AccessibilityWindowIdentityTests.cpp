/*
 * Checks how a window's number is settled from two answers, a direct call and, where that gives
 * none, an accessibility attribute, both supplied as lambdas. The outcome is a number, no number
 * where the platform offers none, or Identity::Failure where an answer cannot be relied on.
 */
#include <gtest/gtest.h>

#include "ComputerUseMacOSCore/actions/AccessibilityWindowIdentity.hpp"

namespace corvane {
namespace {

using Identity = AccessibilityWindowIdentity;
using Kind = Identity::WindowNumberAnswer::Kind;

/// The platform's error codes by number, as the rows below give them.
constexpr AXError code(int32_t number) { return static_cast<AXError>(number); }

TEST(AccessibilityWindowIdentity, TellsUnsupportedFromUnreadable) {
    struct Case {
        const char* what;
        std::optional<Identity::GetWindowAnswer> direct;  // none: the entry point is missing
        Identity::WindowNumberAnswer attribute;
        std::optional<uint32_t> expected;
        bool unreadable;
    };
    // No value (-25212) or unsupported (-25205) from the attribute means there is no number, but
    // only if the direct call was missing or had no value itself: after -25204 or a successful
    // zero, the attribute's -25212 throws. An attribute number must be whole, not zero and fit 32
    // bits, so 4294967295 passes and 4294967296 does not.
    const std::vector<Case> cases = {
        {"private call answers", Identity::GetWindowAnswer{code(0), 77}, {code(-25200), Kind::none, 0}, 77u, false},
        {"no value then unsupported", Identity::GetWindowAnswer{code(-25212), 0}, {code(-25205), Kind::none, 0}, std::nullopt,
         false},
        {"missing entry point then no value", std::nullopt, {code(-25212), Kind::none, 0}, std::nullopt, false},
        {"cannot complete then no value", Identity::GetWindowAnswer{code(-25204), 0}, {code(-25212), Kind::none, 0},
         std::nullopt, true},
        {"zero from the private call then no value", Identity::GetWindowAnswer{code(0), 0}, {code(-25212), Kind::none, 0},
         std::nullopt, true},
        {"attribute number", Identity::GetWindowAnswer{code(-25212), 0}, {code(0), Kind::number, 4294967295.0}, 4294967295u,
         false},
        {"attribute too large", std::nullopt, {code(0), Kind::number, 4294967296.0}, std::nullopt, true},
        {"attribute fractional", std::nullopt, {code(0), Kind::number, 12.5}, std::nullopt, true},
        {"attribute zero", std::nullopt, {code(0), Kind::number, 0}, std::nullopt, true},
        {"attribute boolean", std::nullopt, {code(0), Kind::boolean, 1}, std::nullopt, true},
        {"attribute other failure", std::nullopt, {code(-25200), Kind::none, 0}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int attributeReads = 0;
        auto run = [&] {
            return Identity::windowID([&] { return c.direct; },
                                      [&] {
                                          ++attributeReads;
                                          return c.attribute;
                                      });
        };
        if (c.unreadable) {
            EXPECT_THROW(run(), Identity::Failure);
        } else {
            EXPECT_EQ(run(), c.expected);
        }
        // A usable number from the direct call settles the matter; the attribute must then not be
        // read at all.
        if (c.direct && c.direct->code == AXError::success && c.direct->windowNumber != 0) {
            EXPECT_EQ(attributeReads, 0);
        }
    }
}

}  // namespace
}  // namespace corvane
