// Home expansion, normalisation, case-insensitive containment and display forms.
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/unicode.hpp"

namespace palvo_core::paths {
namespace {

TEST(PathsExpand, HomeReferences) {
    const path home = "/Users/a";
    const std::pair<const char*, const char*> cases[] = {
        {" ~/Library/Caches ", "/Users/a/Library/Caches"},
        {"~//x", "/Users/a/x"},
        {"~\\x", "/Users/a/x"},
        {"$HOME/x", "/Users/a/x"},
        {"$HOME//x", "/Users/a/x"},
        {"$HOMEx", "/Users/a/x"},
        {"$HOME\\x", "/Users/a/x"},
        {"~", "/Users/a"},
        {"$HOME", "/Users/a"},
        {"~/", "/Users/a/"},
        {"~x", "~x"},
        {"x/~", "x/~"},
        {"$home/x", "$home/x"},
        {"${HOME}/x", "${HOME}/x"},
        {"", ""},
        {"  \t", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(expand_with(text, home).native(), want) << text;
}

TEST(PathsNormalized, FoldsDotsLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b/../c/", "/a/c"}, {"/..", "/.."},    {"/../x", "/../x"},      {"a/..", ""},
        {"../x", "../x"},         {"../..", ""},     {"/a/b/../../..", "/.."}, {".", ""},
        {"//a//b", "/a/b"},       {"/", "/"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalized(in).native(), want) << in;
}

TEST(PathsCompare, SamePathAndContainment) {
    EXPECT_TRUE(same_path("/Users/A/Library", "/users/a/library/"));
    EXPECT_TRUE(same_path("/a", "/a/."));
    EXPECT_FALSE(same_path("/a", "a"));
    EXPECT_TRUE(same_path("/Users/\u00c9t\u00e9", "/users/\u00e9T\u00c9"));

    struct Case {
        const char* base;
        const char* p;
        bool within;
        std::optional<size_t> depth;
    };
    const Case cases[] = {
        {"/a", "/a", false, 0},   {"/a", "/a/b", true, 1},   {"/a/b", "/a", false, std::nullopt},
        {"/A", "/a/B", true, 1},  {"/a", "/ab", false, std::nullopt}, {"/a", "/a/b/c", true, 2},
        {"/a", "/x/../a/b", true, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_within(c.base, c.p), c.within) << c.base << " " << c.p;
        EXPECT_EQ(depth_below(c.base, c.p), c.depth) << c.base << " " << c.p;
    }
}

TEST(PathsCompare, InvalidBytesCompareByTheirReplacement) {
    // Paths are bytes: a component that is not UTF-8 still compares, through its lossy key.
    const path bad = std::string("/data/\xff\xfe");
    EXPECT_TRUE(is_within("/DATA", path(bad.native() + "/x")));
    EXPECT_EQ(parts(bad).back().raw, "\xff\xfe");
}

TEST(PathsRelative, TakesLetterCaseFromThePath) {
    EXPECT_EQ(relative_below("/Users/a", "/USERS/A/Docs/X")->native(), "Docs/X");
    EXPECT_FALSE(relative_below("/Users/a", "/Users/a").has_value());
    EXPECT_FALSE(relative_below("/Users/a", "/Users/b/x").has_value());
}

class PathsDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        if (h) saved_ = h;
    }
    void TearDown() override {
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
    }
    std::optional<std::string> saved_;
};

TEST_F(PathsDisplay, PrettyAndLabels) {
    setenv("HOME", "/Users/a", 1);
    EXPECT_EQ(home_dir().native(), "/Users/a");
    EXPECT_EQ(pretty("/Users/a"), "~");
    EXPECT_EQ(pretty("/Users/A/Library/../Desktop"), "~/Desktop");
    EXPECT_EQ(pretty("/Applications"), "/Applications");
    EXPECT_EQ(expand("~/x").native(), "/Users/a/x");

    setenv("HOME", "/", 1);
    EXPECT_EQ(pretty("/Applications/X.app"), "~/Applications/X.app");

    EXPECT_EQ(label_for("/a/b.txt"), "b.txt");
    EXPECT_EQ(label_for("/"), "/");
    EXPECT_EQ(label_for("/a/.."), "/a/..");
    EXPECT_EQ(label_for(""), "");
    EXPECT_EQ(label_for(std::string("/a/\xff")), "\uFFFD");
}

TEST(Unicode, LossyLowerAndTrim) {
    EXPECT_EQ(unicode::lossy_utf8("ok \u00e9"), "ok \u00e9");
    EXPECT_EQ(unicode::lossy_utf8("a\xff" "b\xe2\x82"), "a\uFFFDb\uFFFD");
    EXPECT_FALSE(unicode::is_valid_utf8("\xc0\xaf"));
    EXPECT_EQ(unicode::to_lower("\u00c9COLE \u0130"), "\u00e9cole i\u0307");
    EXPECT_EQ(unicode::trim("\u00a0\u3000 x y\t\n"), "x y");
    EXPECT_EQ(unicode::trim("\xff "), "\xff");
    EXPECT_TRUE(unicode::is_white_space(U'\u2003'));
    EXPECT_FALSE(unicode::is_white_space(U'x'));
    EXPECT_EQ(unicode::ascii_lower("AbC\u00c9"), "abc\u00c9");
}

}  // namespace
}  // namespace palvo_core::paths
