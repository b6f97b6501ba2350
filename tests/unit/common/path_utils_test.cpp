/*
 * Checks the two path helpers from common. combine is run over a table of base, relative and
 * expected strings. expandEnvironment is run through a map-backed lookup; an empty optional from
 * it means the expansion failed.
 */
#include "common/path_utils.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using common::combine;
using common::expandEnvironment;

TEST(Combine, Vectors) {
    struct Case {
        const char* base;
        const char* relative;
        const char* expected;
    };
    // Each row traces one rule. ".." pops one base component but stops at the root or at the start
    // of a relative base, so "rel/" + "../../x" gives "x". A leading separator of either kind
    // makes the relative part absolute, and backslashes become "/".
    const Case cases[] = {
        {"/P/", "../Data/", "/Data/"},
        {"/P/", "Logs", "/P/Logs"},
        {"/P/", "/X/", "/X/"},
        {"/P/", "", "/P/"},
        {"/opt/p/", "..\\Data\\", "/opt/Data/"},        // Windows-style separators
        {"/opt/p/", ".\\Data\\", "/opt/p/Data/"},
        {"/opt/p/", "a//b/./c/", "/opt/p/a/b/c/"},
        {"/opt/p/", "../../../../x", "/x"},             // never above the root
        {"/opt/p/", "..", "/opt"},
        {"/", "..", "/"},
        {"rel/base/", "../x/", "rel/x/"},
        {"rel/", "../../x", "x"},
        {"/opt/p/", "\\abs\\dir\\", "/abs/dir/"},      // "\" first = absolute
    };
    for (const auto& c : cases) {
        // The streamed base and relative parts label any failing row.
        EXPECT_EQ(combine(c.base, c.relative), c.expected) << c.base << " + " << c.relative;
    }
}

TEST(ExpandEnvironment, PercentAndBraceForms) {
    const std::map<std::string, std::string> env = {{"HOME", "/home/op"}, {"X", "1"}};
    // The lookup returns nullopt for any name absent from the map, which is what makes the MISSING
    // case fail.
    const common::EnvironmentLookup lookup = [&](const std::string& n) -> std::optional<std::string> {
        auto it = env.find(n);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(expandEnvironment("%HOME%/logs", lookup), "/home/op/logs");
    EXPECT_EQ(expandEnvironment("${HOME}/x${X}", lookup), "/home/op/x1");
    // "%%" yields one literal percent sign, and a "$" not followed by "{" stays as plain text.
    EXPECT_EQ(expandEnvironment("100%% sure", lookup), "100% sure");
    EXPECT_EQ(expandEnvironment("plain$dollar", lookup), "plain$dollar");
    // An unknown variable, or an unclosed "%" or "${" form, fails the whole expansion rather than
    // leaving the text in place.
    EXPECT_FALSE(expandEnvironment("%MISSING%", lookup));
    EXPECT_FALSE(expandEnvironment("%HOME", lookup));
    EXPECT_FALSE(expandEnvironment("${HOME", lookup));
    // A 600-character input fails even though it contains nothing to expand.
    EXPECT_FALSE(expandEnvironment(std::string(600, 'a'), lookup));  // over the limit
}

}  // namespace
