// Tests of the glob dialect: literals, wildcards, classes, braces, "**", errors and speed.
#include "core/glob.hpp"

#include <gtest/gtest.h>

#include <string>

namespace palvo_core::glob {
namespace {

// Checks how glob patterns compile, match, reduce to a lexical form and report their literal
// prefix and tail. Most tests walk a table: a row holds the input and the wanted answer, and the
// row's pattern is compiled afresh before anything is asked of it. A pattern whose compile result
// is not the wanted one ends its test at once, because the ASSERT macros return from the test
// body, while a wrong answer is recorded and the loop goes on to the next row. The last test uses
// long texts, where the time taken matters as much as the answer.
struct Case {
    const char* pattern;
    Slash slash;
    const char* text;
    bool expected;
};

constexpr auto Stops = Slash::Stops;
constexpr auto Crosses = Slash::Crosses;

TEST(GlobMatch, Table) {
    // Many rows pair a hit with a near miss, so a new rule should bring both. For nesting,
    // "{a,{b,c}d}" stands for "a", "bd" and "cd": "cd" matches and "c" alone does not. The
    // invalid-byte texts are split into two literals because a hex escape takes in every hex digit
    // after it, so a "b" written straight after \xFF would become part of the escape.
    const Case cases[] = {
        // Whole-text literal matching, letter case significant.
        {"/a/b", Stops, "/a/b", true},
        {"/a/b", Stops, "/a/b/", false},
        {"/a/b", Stops, "/a", false},
        {"/a/B", Stops, "/a/b", false},
        {"", Stops, "", true},
        {"", Stops, "x", false},
        // "*" and "?" with and without crossing "/".
        {"/a/*", Stops, "/a/b", true},
        {"/a/*", Stops, "/a/", true},
        {"/a/*", Stops, "/a/b/c", false},
        {"/a/*", Crosses, "/a/b/c", true},
        {"/a/*", Crosses, "/a", false},
        {"a?c", Stops, "abc", true},
        {"a?c", Stops, "a/c", false},
        {"a?c", Crosses, "a/c", true},
        {"a?c", Stops, "ac", false},
        {"*.log", Stops, "x.log", true},
        {"*.log", Stops, "x.log.1", false},
        {"com.apple.*", Stops, "com.apple.Safari", true},
        {"com.apple.*", Stops, "com.applex", false},
        // "?" is one code point, not one byte.
        {"caf?", Stops, "caf\xC3\xA9", true},
        {"caf??", Stops, "caf\xC3\xA9", false},
        // Escapes.
        {"\\*", Stops, "*", true},
        {"\\*", Stops, "x", false},
        {"a\\?b", Stops, "a?b", true},
        {"a\\?b", Stops, "axb", false},
        {"Photos \\[old\\]", Crosses, "Photos [old]", true},
        {"Photos \\[old\\]", Crosses, "Photos o", false},
        {"\\!x\\{\\}", Stops, "!x{}", true},
        {"a\\\\b", Stops, "a\\b", true},
        // Classes.
        {"[abc]", Stops, "b", true},
        {"[abc]", Stops, "d", false},
        {"[a-c]x", Stops, "cx", true},
        {"[!a-c]x", Stops, "dx", true},
        {"[!a-c]x", Stops, "bx", false},
        {"[^a-c]x", Stops, "bx", false},
        {"[]]", Stops, "]", true},
        {"[!]]", Stops, "]", false},
        {"[!]]", Stops, "a", true},
        {"[a-]", Stops, "-", true},
        {"[\\]]", Stops, "]", true},
        {"[\\-a]", Stops, "-", true},
        {"[\xC3\xA9]", Stops, "\xC3\xA9", true},
        {"a[/]b", Stops, "a/b", false},
        {"a[!x]b", Stops, "a/b", false},
        {"a[!x]b", Crosses, "a/b", true},
        // Braces: alternatives, nesting, empty alternatives dropped.
        {"{foo,bar}.txt", Stops, "bar.txt", true},
        {"{foo,bar}.txt", Stops, "baz.txt", false},
        {"x{,.bak}", Stops, "x.bak", true},
        {"x{,.bak}", Stops, "x", false},
        {"x{}", Stops, "x", true},
        {"{a,{b,c}d}", Stops, "cd", true},
        {"{a,{b,c}d}", Stops, "c", false},
        {"{*.log,*.txt}", Stops, "a.txt", true},
        {"a}b,c", Stops, "a}b,c", true},
        {"{a\\,b,c}", Stops, "a,b", true},
        // "**" as a whole component spans any number of components, none included.
        {"**", Stops, "a/b/c", true},
        {"**/x", Stops, "x", true},
        {"**/x", Stops, "a/b/x", true},
        {"**/x", Stops, "a/bx", false},
        {"a/**/b", Stops, "a/b", true},
        {"a/**/b", Stops, "a/x/y/b", true},
        {"a/**/b", Stops, "ab", false},
        {"a/**", Stops, "a/x/y", true},
        {"a/**", Stops, "a", false},
        {"**/mozilla/*/cache2", Crosses, "mozilla/p/q/cache2", true},
        {"**/mozilla/*/cache2", Stops, "mozilla/p/q/cache2", false},
        {"**/mozilla/*/cache2", Stops, "x/mozilla/p/cache2", true},
        // "**/" right after "**/" starts a component too: the two may both match nothing.
        {"a/**/**/b", Stops, "a/b", true},
        {"a/**/**/b", Stops, "a/x/b", true},
        {"a/**/**/b", Stops, "a/x/y/b", true},
        {"a/**/**/b", Stops, "ab", false},
        {"**/**/b", Stops, "b", true},
        {"**/**/b", Stops, "x/y/b", true},
        {"**/**/b", Stops, "xb", false},
        {"a/**/**", Stops, "a/", true},
        {"a/**/**", Stops, "a/x/y", true},
        {"**/**", Stops, "", true},
        {"**/**/**", Crosses, "a/b/c", true},
        // A "**" that is not a whole component is an ordinary star.
        {"a**b", Stops, "axxb", true},
        {"a**b", Stops, "ax/xb", false},
        {"a/**b", Stops, "a/x/b", false},
        // Bytes that are not UTF-8 count as U+FFFD each.
        {"a?b", Stops,
         "a\xFF"
         "b",
         true},
        {"a??b", Stops,
         "a\xFF\xFE"
         "b",
         true},
    };
    for (const Case& c : cases) {
        auto g = Glob::compile(c.pattern, c.slash);
        // Must come before the match below, which needs a compiled glob. The streamed text is
        // evaluated only when the assertion fails, so error() is read only when there is an error.
        ASSERT_TRUE(g.has_value()) << c.pattern << ": " << g.error().message();
        EXPECT_EQ(g->matches(c.text), c.expected)
            << "pattern `" << c.pattern << "` " << (c.slash == Crosses ? "crossing" : "stopping")
            << " against `" << c.text << "`";
    }
}

// Cases of the globset crate's own match tables (github.com/BurntSushi/ripgrep,
// crates/globset/src/glob.rs tests, Unlicense OR MIT; ids re16-re27 and
// matchrec9) that this matcher once failed: a "**/" right after "**/".
TEST(GlobMatch, RepeatedDeepComponentsFromPublicTables) {
    const Case cases[] = {
        {"**/**/*", Crosses, "", true},                               // re16
        {"**/**/*", Crosses, "a", true},                              // re16
        {"**/**/*", Crosses, "a/x/y/b", true},                        // re16
        {"**/**/**", Crosses, "", true},                              // re17
        {"**/**/**", Crosses, "a", true},                             // re17
        {"**/**/**/*", Crosses, "", true},                            // re18
        {"**/**/**/*", Crosses, "b", true},                           // re18
        {"a/**/**/**", Crosses, "a/b", true},                         // re21
        {"a/**/**/**", Crosses, "a/", true},                          // re21
        {"a/**/**/**", Crosses, "a/x", true},                         // re21
        {"a/**/**/**", Crosses, "a", false},                          // re21
        {"a/**/**/b", Crosses, "a/b", true},                          // re23
        {"a/**/**/b", Crosses, "ab", false},                          // re23
        {"a/**/**/**/b", Crosses, "a/b", true},                       // re24
        {"a/**/**/**/b", Crosses, "a/x/y/b", true},                   // re24
        {"**/**/b", Crosses, "b", true},                              // re26
        {"**/**/b", Crosses, "ab", false},                            // re26
        {"**/**/**/b", Crosses, "b", true},                           // re27
        {"some/**/**/needle.txt", Crosses, "some/needle.txt", true},  // matchrec9
    };
    for (const Case& c : cases) {
        auto g = Glob::compile(c.pattern, c.slash);
        ASSERT_TRUE(g.has_value()) << c.pattern << ": " << g.error().message();
        EXPECT_EQ(g->matches(c.text), c.expected)
            << "pattern `" << c.pattern << "` against `" << c.text << "`";
    }
}

// Covers classes and braces left open, a backslash with nothing after it and a range that runs
// backwards. "[]" is refused because a "]" in first place is a member of the class, which leaves
// the class unclosed. In "{a,{b}" the only closing brace ends the inner group, so the outer one
// stays open.
TEST(GlobCompile, RejectsMalformedPatterns) {
    for (const char* bad :
         {"[abc", "[", "[!", "[]", "x[a-", "[\\", "abc\\", "{a,b", "{a,{b}", "[z-a]"}) {
        auto g = Glob::compile(bad, Slash::Stops);
        ASSERT_FALSE(g.has_value()) << bad;
        // The message has to quote the whole pattern as it was given, so a reader can tell which
        // one was refused.
        EXPECT_NE(g.error().message().find(bad), std::string::npos) << g.error().message();
    }
}

// The pattern comes back exactly as written: the leading "~" is not expanded.
TEST(GlobCompile, KeepsPatternAndMode) {
    auto g = Glob::compile("~/x/*", Slash::Crosses);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->pattern(), "~/x/*");
    EXPECT_EQ(g->slash(), Slash::Crosses);
}

TEST(GlobLexicalForm, TidiesOnlyThePatternsOwnSeparators) {
    // Empty and "." components go, an escaped "." included, and so does a trailing "/", but a lone
    // root stays "/". A "/" inside a class or after a backslash is not a separator and stays: in
    // "/a/[]/]x//" the class is "[]/]", so only the two slashes at the end are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a/.//b/./", "/a/b"},
        {"/a/\\./b", "/a/b"},
        {"/", "/"},
        {"//", "/"},
        {"/a/*/", "/a/*"},
        {"/a/**/b//", "/a/**/b"},
        {"/a/[/]/b", "/a/[/]/b"},
        {"/a/[]/]x//", "/a/[]/]x"},
        {"/a\\//b", "/a\\//b"},
        {"/a/{b,c}/", "/a/{b,c}"},
        {"rel/x/", "rel/x"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lexical_form(in), want) << in;
}

TEST(GlobCompile, LiteralPrefixAndTail) {
    using Tail = Glob::Tail;
    struct Shape {
        const char* pattern;
        Slash slash;
        const char* prefix;
        Tail tail;
    };
    // Each row names Shape because the loop deduces its list type from the elements, and bare
    // braces would give it nothing to deduce from.
    for (const auto& c : {
             Shape{"/h/Caches/key", Crosses, "/h/Caches/key", Tail::None},
             Shape{"/h/a\\*b\\[x\\]", Crosses, "/h/a*b[x]", Tail::None},
             Shape{"/h/caf\xC3\xA9/*", Crosses, "/h/caf\xC3\xA9/", Tail::Star},
             Shape{"/h/x*", Stops, "/h/x", Tail::Other},
             Shape{"/h/*/key", Crosses, "/h/", Tail::Other},
             Shape{"/h/x**", Crosses, "/h/x", Tail::Star},
             Shape{"/h/**", Crosses, "/h/", Tail::Other},
             Shape{"/h/{a,b}", Crosses, "/h/", Tail::Other},
             Shape{"[a]x", Crosses, "", Tail::Other},
         }) {
        auto g = Glob::compile(c.pattern, c.slash);
        ASSERT_TRUE(g.has_value()) << c.pattern;
        EXPECT_EQ(g->literal_prefix(), c.prefix) << c.pattern;
        EXPECT_EQ(g->tail(), c.tail) << c.pattern;
    }
}

// Patterns that make a backtracking matcher take exponential time; a
// backtracking matcher would not finish within the test's time limit.
TEST(GlobMatch, PathologicalPatternsStayFast) {
    // The text holds no "b", so a pattern that ends in "b" must fail, and a backtracking matcher
    // would try every way to share out the letters before saying so.
    const std::string text(4000, 'a');
    auto stars = Glob::compile("a*a*a*a*a*a*a*a*a*a*a*a*b", Slash::Crosses);
    // Both alternatives are equal, so every group doubles the routes to the same position: three
    // groups already give 2 * 2 * 2 = 8.
    auto braces = Glob::compile("{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}{a,a}*b", Slash::Stops);
    auto deep = Glob::compile("**/a/**/a/**/a/**/b", Slash::Stops);
    ASSERT_TRUE(stars && braces && deep);
    std::string slashed;
    // Gives 1000 components named "a" and no "b", so the deep pattern can place its "a" parts in
    // very many ways and still fail.
    for (int i = 0; i < 1000; ++i) slashed += "a/";
    EXPECT_FALSE(stars->matches(text));
    EXPECT_FALSE(braces->matches(text));
    EXPECT_FALSE(deep->matches(slashed));
    // One added "b" turns the failure into a match, which shows that the quick answer above does
    // not come from refusing long texts outright.
    EXPECT_TRUE(stars->matches(text + "b"));
}

}  // namespace
}  // namespace palvo_core::glob
