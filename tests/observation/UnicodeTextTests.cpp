/*
 * Checks text helpers that work on UTF-8 strings: trimming, counting and cutting by visible
 * character, and comparing regardless of accent encoding or case. Most inputs are spelled as
 * bytes, so the exact code points do not depend on the source encoding.
 */
#include <gtest/gtest.h>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

TEST(UnicodeText, TrimsUnicodeWhitespaceAndNewlines) {
    EXPECT_EQ(UnicodeText::trimmed(" \t\n Safari \r\n"), "Safari");
    EXPECT_EQ(UnicodeText::trimmed("\xC2\xA0\xE2\x80\xA8x y\xE3\x80\x80"), "x y");  // NBSP, LS, ideographic space
    EXPECT_EQ(UnicodeText::trimmed(" \n "), "");
    EXPECT_EQ(UnicodeText::trimmed("\xFF a"), "\xFF a");  // ill-formed bytes are not white space
    EXPECT_EQ(UnicodeText::trimmed("Safari\xC2\xA0"), "Safari");  // visible ASCII at one end only
    EXPECT_EQ(UnicodeText::trimmed("\x1F x \x7F"), "\x1F x \x7F");  // ASCII controls other than \t..\r stay
    EXPECT_EQ(UnicodeText::trimmed("\x0Bx\x0C"), "x");
}

TEST(UnicodeText, CountsAndCutsGraphemeClusters) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The family emoji joined by U+200D, the "e" with its combining accent and the CR LF pair are
    // one character each, hence 3.
    EXPECT_EQ(UnicodeText::characterCount(family + "e\xCC\x81" + "\r\n"), 3u);
    EXPECT_EQ(UnicodeText::prefixCharacters(family + "ab", 2), family + "a");
    EXPECT_EQ(UnicodeText::prefixCharacters("abc", 10), "abc");
}

TEST(UnicodeText, ComparesByCanonicalEquivalenceAndCase) {
    EXPECT_TRUE(UnicodeText::canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(UnicodeText::canonicallyEqual("cafe", "caf\xC3\xA9"));
    EXPECT_TRUE(UnicodeText::caseInsensitiveEqual("SAFARI", "safari"));
    // Needs full case folding, where "ß" equals "ss". The literal is split because "e" would
    // extend the \x9F escape.
    EXPECT_TRUE(UnicodeText::caseInsensitiveEqual("STRASSE", "stra\xC3\x9F" "e"));
    EXPECT_EQ(UnicodeText::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    // Plain byte order would put "B" before "a"; the comparison must not.
    EXPECT_EQ(UnicodeText::localizedCaseInsensitiveCompare("apple", "Banana"), -1);
    EXPECT_EQ(UnicodeText::localizedCaseInsensitiveCompare("Notes", "notes"), 0);
}

}  // namespace
}  // namespace corvane
