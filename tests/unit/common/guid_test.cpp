/*
 * Checks the shape and freshness of what newGuid writes over 200 calls, and checks isGuid against
 * a table of accepted and rejected texts. newGuid must give 38 characters: braces, upper-case
 * hexadecimal digits, dashes in fixed places, version 4 and the 10xx variant. isGuid accepts
 * either case, but nothing before the opening brace or after the closing one.
 */
#include "common/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using common::isGuid;
using common::newGuid;

// Returning -1 makes EXPECT_GE fail for lower case or any other character newGuid should not
// write.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case or anything else: not what newGuid writes
}

TEST(NewGuid, IsBracedUpperCaseVersion4AndFresh) {
    std::set<std::string> seen;
    for (int n = 0; n < 200; ++n) {
        const std::string g = newGuid();
        SCOPED_TRACE(g);
        ASSERT_EQ(g.size(), 38u);
        EXPECT_EQ(g.front(), '{');
        EXPECT_EQ(g.back(), '}');
        for (std::size_t i = 1; i < 37; ++i) {
            // The opening brace shifts the 8-4-4-4-12 groups by one, so the dashes fall at 9, 14,
            // 19 and 24.
            if (i == 9 || i == 14 || i == 19 || i == 24)
                EXPECT_EQ(g[i], '-');
            else
                EXPECT_GE(hexValue(g[i]), 0);
        }
        // Version 4 (random) and the RFC 4122 variant (10xx).
        EXPECT_EQ(g[15], '4');
        // Position 20 starts the fourth group, and its top two bits must be 10, so only 8, 9, A or
        // B pass; e.g. A is 1010, and 1010 & 1100 gives 1000.
        EXPECT_EQ(hexValue(g[20]) & 0xC, 0x8);
        EXPECT_TRUE(isGuid(g));
        // A repeat among the 200 values fails the test.
        EXPECT_TRUE(seen.insert(g).second) << "repeated";
    }
}

TEST(IsGuid, AcceptsOnlyTheBracedForm) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", true},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", true},  // either case
        {"{00000000-0000-0000-0000-000000000000}", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},    // no braces
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E}", false},
        {"(0F8FAD5B-D9CB-469F-A165-70867728950E)", false},
        {"{0F8FAD5BD9CB-469F-A165-70867728950E0}", false},  // a dash moved
        {"{0F8FAD5B-D9CB-469F-A165_70867728950E}", false},
        {"{0F8FAD5B-D9CB-469F-A165-70867728950G}", false},  // not hexadecimal
        {"{0F8FAD5B-D9CB-469F-A165-70867728950}", false},   // a digit short
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E0}", false},
        {"{ 0F8FAD5B-D9CB-469F-A165-7086772895E}", false},
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E} ", false},
        {"{}", false},
        {"", false},
        {"not-a-guid", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isGuid(c.text), c.ok) << c.text;
}

}  // namespace
