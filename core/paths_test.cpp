// Home expansion, normalisation, case-insensitive containment and display forms.
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/unicode.hpp"

namespace palvo_core::paths {
namespace {

// Checks the path functions, and the text helpers they rest on, against tables of inputs and exact
// results, with the input or expected text printed when a row fails. Functions that take the home
// folder as an argument are tested without touching the environment. Tests that set HOME use the
// PathsDisplay fixture, which puts the variable back afterwards. Results are often compared
// through native(), because path equality ignores repeated separators and would accept "/a//x" for
// "/a/x".
TEST(PathsExpand, HomeReferencesAndTheEndsOfTheText) {
    const path home = "/Users/a";
    struct Case {
        const char* text;
        Ends ends;
        const char* want;
    };
    // "~" counts only when a separator or the end follows, so "~x" stays as typed, while "$HOME"
    // takes whatever comes next: "$HOMEx" gives "/Users/a/x". A backslash separates as a slash
    // does, and a run of slashes joins as one. "~/" keeps its trailing separator.
    const Case cases[] = {
        {" ~/Library/Caches ", Ends::Trim, "/Users/a/Library/Caches"},
        {"~//x", Ends::Trim, "/Users/a/x"},
        {"~\\x", Ends::Trim, "/Users/a/x"},
        {"$HOME/x", Ends::Trim, "/Users/a/x"},
        {"$HOME//x", Ends::Trim, "/Users/a/x"},
        {"$HOMEx", Ends::Trim, "/Users/a/x"},
        {"$HOME\\x", Ends::Trim, "/Users/a/x"},
        {"~", Ends::Trim, "/Users/a"},
        {"$HOME", Ends::Trim, "/Users/a"},
        {"~/", Ends::Trim, "/Users/a/"},
        {"~x", Ends::Trim, "~x"},
        {"x/~", Ends::Trim, "x/~"},
        {"$home/x", Ends::Trim, "$home/x"},
        {"${HOME}/x", Ends::Trim, "${HOME}/x"},
        {"", Ends::Trim, ""},
        {"  \t", Ends::Trim, ""},
        // Kept ends: a name's own spaces and tabs stay part of it.
        {"~/Library/Caches/com.keep ", Ends::Keep, "/Users/a/Library/Caches/com.keep "},
        {"~/Library/Caches/com.keep\t", Ends::Keep, "/Users/a/Library/Caches/com.keep\t"},
        {"/Volumes/Data/ lead", Ends::Keep, "/Volumes/Data/ lead"},
        {" ~/x", Ends::Keep, " ~/x"},  // no longer a home reference: a relative name
        {"~", Ends::Keep, "/Users/a"},
        {"", Ends::Keep, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand_with(c.text, home, c.ends).native(), c.want) << c.text;
}

TEST(PathsNormalized, FoldsDotsLexically) {
    // Each ".." removes the name before it but never the root: in "/a/b/../../.." the first two
    // remove "b" and "a", and the third stays, giving "/..". A path that folds away entirely
    // becomes empty, not "." as lexically_normal would give.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b/../c/", "/a/c"}, {"/..", "/.."}, {"/../x", "/../x"},       {"a/..", ""},
        {"../x", "../x"},         {"../..", ""},  {"/a/b/../../..", "/.."}, {".", ""},
        {"//a//b", "/a/b"},       {"/", "/"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalized(in).native(), want) << in;
}

TEST(PathsLexicalForm, OneSpellingWithParentReferencesKept) {
    // "/a/../b/" loses only its trailing separator here, where normalized would fold it to "/b".
    // In "//a/.//b/./" the empty and "." pieces go, leaving "/a/b".
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a/b"}, {"/a//b", "/a/b"}, {"/a/./b", "/a/b"},      {"//a/.//b/./", "/a/b"},
        {"/", "/"},        {"//", "/"},       {"/a/../b/", "/a/../b"}, {"/Foo.app/", "/Foo.app"},
        {"a/b/", "a/b"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(lexical_form(in).native(), want) << in;
}

TEST(PathsCompare, IsInsideUnderEachCaseRule) {
    constexpr auto S = CaseRule::Sensitive;
    constexpr auto I = CaseRule::Insensitive;
    struct Case {
        const char* base;
        const char* p;
        CaseRule rule;
        bool inside;        // strictly below
        bool at_or_inside;  // equal or below
        bool same;
    };
    // In each row at_or_inside is true exactly when inside or same is, and those two are never
    // true together; a new row has to keep this. "/x/../a/b" folds to "/a/b" before the
    // comparison, so it lies inside "/a". The accented row needs Unicode folding in both
    // directions, which ASCII folding would miss.
    const Case cases[] = {
        {"/a", "/a", S, false, true, true},
        {"/a", "/a/b", S, true, true, false},
        {"/a/b", "/a", S, false, false, false},
        {"/a/b", "/a/bc", S, false, false, false},  // a prefix of the text, not a parent
        {"/a/b", "/a/bc", I, false, false, false},
        {"/a/b/", "/a/b/c/", S, true, true, false},  // trailing separators change nothing
        {"/a/b", "/a/b/", S, false, true, true},
        {"/A", "/a/B", S, false, false, false},
        {"/A", "/a/B", I, true, true, false},
        {"/Users/\u00c9t\u00e9", "/users/\u00e9T\u00c9/x", I, true, true, false},
        {"/a/b", "/a/b/../c", S, false, false, false},  // ".." climbs back out
        {"/a/b", "/a/b/../c", I, false, false, false},
        {"/a", "/x/../a/b", S, true, true, false},
        {"/a/./b", "/a/b/c", S, true, true, false},
        {"/", "/a", S, true, true, false},
        {"/", "/", S, false, true, true},
        {"/a", "/", I, false, false, false},
        {"/a", "a/b", S, false, false, false},  // relative never lies below absolute
    };
    for (const auto& c : cases) {
        // The same pair can appear under both rules, so the label names the rule as well.
        const auto label =
            std::string(c.base) + " " + c.p + (c.rule == S ? " sensitive" : " insensitive");
        EXPECT_EQ(is_inside(c.base, c.p, c.rule), c.inside) << label;
        EXPECT_EQ(is_at_or_inside(c.base, c.p, c.rule), c.at_or_inside) << label;
        EXPECT_EQ(same_path(c.base, c.p, c.rule), c.same) << label;
    }
    // "/A" matches "/a" by folded key, leaving "b" and "c", hence 2. "/ab" shares text but no
    // whole component, and gives none because 0 would mean equal.
    EXPECT_EQ(depth_below("/a", "/A/b/c"), 2u);
    EXPECT_EQ(depth_below("/a", "/ab"), std::nullopt);
}

TEST(PathsCompare, OrderPutsTheRootAndParentsFirst) {
    // Plain text order would put "/a-b" before "/a/b", since "-" is a lower byte than "/". By
    // components "a" comes before "a-b", so everything below "/a" stays next to it. "B" is a lower
    // byte than "b", which puts "/a/B" first.
    std::vector<path> sorted = {"/b", "/a/b", "/a", "/a-b", "/", "/a/B", "/a.b"};
    std::sort(sorted.begin(), sorted.end(), less);
    const std::vector<path> want = {"/", "/a", "/a/B", "/a/b", "/a-b", "/a.b", "/b"};
    EXPECT_EQ(sorted, want);
    // False both ways means the two are equivalent in this order: a trailing separator adds no
    // component. The standard path comparison would see an extra empty element and tell them
    // apart.
    EXPECT_FALSE(less("/a/", "/a"));
    EXPECT_FALSE(less("/a", "/a/"));
    EXPECT_EQ(components("//a/./b/../c/"), (std::vector<std::string>{"/", "a", "b", "..", "c"}));
}

TEST(PathsCompare, InvalidBytesCompareByTheirReplacement) {
    // Paths are bytes: a component that is not UTF-8 still compares, through its lossy key.
    const path bad = std::string("/data/\xff\xfe");
    EXPECT_TRUE(is_inside("/DATA", path(bad.native() + "/x"), CaseRule::Insensitive));
    // Both names read as two replacement characters in lossy text, but the Sensitive rule compares
    // the bytes, whose order differs.
    EXPECT_FALSE(
        is_inside(std::string("/data/\xfe\xff"), path(bad.native() + "/x"), CaseRule::Sensitive));
    EXPECT_EQ(parts(bad).back().raw, "\xff\xfe");
}

TEST(PathsRelative, TakesLetterCaseFromThePath) {
    // "/USERS/A" matches the base by folded key, and the remaining components are taken from the
    // second path as written.
    EXPECT_EQ(relative_below("/Users/a", "/USERS/A/Docs/X")->native(), "Docs/X");
    EXPECT_FALSE(relative_below("/Users/a", "/Users/a").has_value());
    EXPECT_FALSE(relative_below("/Users/a", "/Users/b/x").has_value());
}

// Saves HOME before a test and restores it after, since the environment belongs to the whole
// process and a changed value would leak into later tests.
class PathsDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        // Copied into a string because a later setenv can invalidate the pointer getenv returned.
        if (h) saved_ = h;
    }
    void TearDown() override {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    // None means HOME was unset, which TearDown restores as unset rather than as an empty value.
    std::optional<std::string> saved_;
};

TEST(PathsHome, OneLookupWithOneFallback) {
    struct Case {
        std::optional<std::string_view> env;
        std::optional<std::string_view> user_db;
        std::optional<path> want;
    };
    // An empty text counts as absent in either source, so ("", "/d") falls through to "/d" and
    // (none, "") gives no home at all.
    const Case cases[] = {
        {"/h", "/d", path("/h")},         {"", "/d", path("/d")},
        {std::nullopt, "/d", path("/d")}, {std::nullopt, "", std::nullopt},
        {"", std::nullopt, std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(home_from(c.env, c.user_db), c.want)
            << c.env.value_or("(unset)") << " " << c.user_db.value_or("(none)");
    }
}

TEST_F(PathsDisplay, HomeComesFromTheEnvironmentFirst) {
    setenv("HOME", "/Users/a", 1);
    EXPECT_EQ(known_home(), path("/Users/a"));
    EXPECT_EQ(home_dir().native(), "/Users/a");
    // An empty HOME counts as unset: the user database answers instead.
    setenv("HOME", "", 1);
    // The user database answer depends on the machine, so only its form is checked. The second
    // setenv also shows that HOME is read again on each call, not remembered.
    EXPECT_TRUE(home_dir().is_absolute());
    EXPECT_NE(home_dir().native(), "/Users/a");
}

TEST_F(PathsDisplay, PrettyAndLabels) {
    setenv("HOME", "/Users/a", 1);
    EXPECT_EQ(pretty("/Users/a"), "~");
    // The path folds to "/Users/A/Desktop", whose first components match the home folder without
    // regard to case, leaving "Desktop" after "~/".
    EXPECT_EQ(pretty("/Users/A/Library/../Desktop"), "~/Desktop");
    EXPECT_EQ(pretty("/Applications"), "/Applications");
    EXPECT_EQ(expand("~/x").native(), "/Users/a/x");

    // With the root as home, absolute paths lie below it, and the separator after "~" must still
    // appear.
    setenv("HOME", "/", 1);
    EXPECT_EQ(pretty("/Applications/X.app"), "~/Applications/X.app");

    EXPECT_EQ(label_for("/a/b.txt"), "b.txt");
    EXPECT_EQ(label_for("/"), "/");
    // A path ending in ".." has no last name to show, so the label is the whole path, unfolded.
    EXPECT_EQ(label_for("/a/.."), "/a/..");
    EXPECT_EQ(label_for(""), "");
    EXPECT_EQ(label_for(std::string("/a/\xff")), "\uFFFD");
}

TEST(PathsKey, KeepsEveryByteThroughText) {
    struct Case {
        std::string path;
        const char* want;
    };
    const Case cases[] = {
        {"/Users/me/Docs \u00e9", "/Users/me/Docs \u00e9"},
        {"/a\xff", "/a%FF"},
        // U+FFFD itself is valid text and stays; only the invalid byte is escaped.
        {"/a\xef\xbf\xbd", "/a\uFFFD"},
        {"/100%/x", "/100%25/x"},
        // An unfinished sequence is escaped byte by byte; what follows stays.
        {"/b\xe2\x82x", "/b%E2%82x"},
        {"/c:\\d", "/c:\\d"},
        {"", ""},
    };
    // Each row checks the exact key, that it is valid UTF-8, and that from_key restores the
    // original. "%" must itself become "%25", or a name holding "%41" would come back as "A".
    for (const Case& c : cases) {
        const std::string got = key(path(c.path));
        EXPECT_EQ(got, c.want) << c.want;
        EXPECT_TRUE(unicode::is_valid_utf8(got)) << c.want;
        EXPECT_EQ(from_key(got), path(c.path)) << c.want;
    }
    EXPECT_NE(key(std::string("/a\xff")), key(std::string("/a\xef\xbf\xbd")));
    // Decoding also accepts lower-case digits and escapes that key never writes: "%2f" is "/" and
    // "%41" is "A". Several texts can therefore name one path.
    EXPECT_EQ(from_key("/x%2f%41"), path("/x/A"));
    // These cover no digits, one digit, non-hex digits, a NUL byte, and a sign that a lenient
    // number parser would accept.
    for (const char* bad : {"/a%", "/a%F", "/a%GG", "/a%00", "%-1"}) {
        EXPECT_EQ(from_key(bad), std::nullopt) << bad;
    }
    // The explicit length keeps the NUL and the "b" in the view; without it the text would end at
    // "/a" and decode normally.
    EXPECT_EQ(from_key(std::string_view("/a\0b", 4)), std::nullopt);
}

TEST(Unicode, LossyLowerAndTrim) {
    EXPECT_EQ(unicode::lossy_utf8("ok \u00e9"), "ok \u00e9");
    // The literal is split because "b" is a hex digit and would otherwise join the "\xff" escape.
    // The cut sequence at the end becomes one replacement character for its two bytes, unlike key,
    // which escapes each byte.
    EXPECT_EQ(unicode::lossy_utf8("a\xff"
                                  "b\xe2\x82"),
              "a\uFFFDb\uFFFD");
    EXPECT_FALSE(unicode::is_valid_utf8("\xc0\xaf"));
    EXPECT_EQ(unicode::to_lower("\u00c9COLE \u0130"), "\u00e9cole i\u0307");
    EXPECT_EQ(unicode::trim("\u00a0\u3000 x y\t\n"), "x y");
    EXPECT_EQ(unicode::trim("\xff "), "\xff");
    EXPECT_TRUE(unicode::is_white_space(U'\u2003'));
    EXPECT_FALSE(unicode::is_white_space(U'x'));
    EXPECT_EQ(unicode::ascii_lower("AbC\u00c9"), "abc\u00c9");
}

TEST(Unicode, Utf16InEitherByteOrder) {
    using unicode::ByteOrder;
    struct Case {
        std::string_view units;  // big-endian; the little-endian case swaps each pair
        std::string_view want;
    };
    // Lengths are explicit because the units contain NUL bytes. The pair D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A lone high surrogate is replaced without swallowing the "A"
    // after it.
    const Case cases[] = {
        {std::string_view("\x00\x41\x00\xe9\x20\xac", 6), "A\u00e9\u20ac"},
        {std::string_view("\xd8\x3d\xde\x00", 4), "\U0001F600"},  // a surrogate pair
        {std::string_view("\xd8\x3d\x00\x41", 4), "\uFFFDA"},     // a lone high surrogate
        {std::string_view("\xde\x00", 2), "\uFFFD"},              // a lone low surrogate
        {std::string_view("\x00\x41\x00", 3), "A\uFFFD"},         // a final odd byte
        {std::string_view("", 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(unicode::utf16_to_utf8(c.units, ByteOrder::BigEndian), c.want);
        std::string swapped(c.units);
        // The bound i + 1 leaves a final odd byte in place, so the three-byte case still ends in
        // half a unit.
        for (std::size_t i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        EXPECT_EQ(unicode::utf16_to_utf8(swapped, ByteOrder::LittleEndian), c.want);
    }
}

TEST(Unicode, LinesWordsAndAsciiCase) {
    using Lines = std::vector<std::string_view>;
    // A line feed ends a line rather than starting another, so "a\n" is one line, while "\n\nx"
    // has two empty lines before "x".
    const std::pair<const char*, Lines> line_cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r", {"a"}},  // a last line cut before its line feed
        {"\n\nx", {"", "", "x"}},
    };
    for (const auto& [text, want] : line_cases) EXPECT_EQ(unicode::lines(text), want) << text;

    // Unicode white space both precedes and ends a word, and invalid bytes count as part of it.
    const std::pair<const char*, const char*> word_cases[] = {
        {"  firefox 1.0", "firefox"},
        {"\u3000\u00a0zed\u2003x", "zed"},
        {"\xff\xfe rest", "\xff\xfe"},
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& [text, want] : word_cases) EXPECT_EQ(unicode::first_word(text), want) << text;

    EXPECT_TRUE(unicode::ascii_equal_ignoring_case("Library", "lIBRARY"));
    EXPECT_FALSE(unicode::ascii_equal_ignoring_case("Library", "Librar"));
    EXPECT_FALSE(unicode::ascii_equal_ignoring_case("\u00c9", "\u00e9"));  // only A-Z fold
}

}  // namespace
}  // namespace palvo_core::paths
