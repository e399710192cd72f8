// Tests of the safety policy: every refusal reason in its order, the home and
// extra-root rule, and the two link tests on a real tree.
#include "core/safety.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/fixture.hpp"

namespace palvo_core::safety {
namespace {

using palvo_testing::EnvOverride;
using palvo_testing::TempHome;

enum class Access { System, UserOnly };

struct Case {
    std::string name;
    Access access;
    path target;
    std::vector<path> anchors;
    std::optional<std::string> reason;  // none: the path passes
};

std::optional<std::string> verdict(const SafetyPolicy& policy, const Case& c, const path& home) {
    return policy.denies(c.target, c.anchors, home);
}

// Lexical cases on paths that do not exist, so the link tests play no part;
// the home is fixed at /Users/a.
TEST(SafetyPolicy, RefusesEachReasonInOrder) {
    const path home = "/Users/a";
    const std::string outside_home = kOutsideHome;
    const std::vector<Case> cases = {
        {"root", Access::System, "/", {"/"}, kProtectedSystem},
        {"empty path", Access::System, "", {"/"}, kProtectedSystem},
        {"listed system folder", Access::System, "/Users", {"/"}, kProtectedSystem},
        {"system folder in other case with slash",
         Access::System,
         "/users/",
         {"/"},
         kProtectedSystem},
        {"deep system entry",
         Access::System,
         "/private/var/folders",
         {"/private/var"},
         kProtectedSystem},
        {"normalises before the lists",
         Access::System,
         "/Users/a/../../Users",
         {"/"},
         kProtectedSystem},
        {"below a system entry is not listed",
         Access::System,
         "/Users/b",
         {"/Users"},
         std::nullopt},
        {"user data folder",
         Access::System,
         "/Users/a/Library/Caches",
         {"/Users/a/Library"},
         kProtectedUserData},
        {"user data folder in capitals",
         Access::System,
         "/USERS/A/LIBRARY/CACHES",
         {"/Users/a"},
         kProtectedUserData},
        {"starred entry protects its exact folder",
         Access::System,
         "/Users/a/Library/Application Support/com.apple.icloud",
         {"/Users/a"},
         kProtectedUserData},
        {"starred entry is no prefix",
         Access::System,
         "/Users/a/Library/Application Support/com.apple.icloud.sync",
         {"/Users/a/Library/Application Support"},
         std::nullopt},
        {"below a user data folder",
         Access::System,
         "/Users/a/Library/Caches/com.example.app",
         {"/Users/a/Library/Caches"},
         std::nullopt},
        {"volume root", Access::System, "/Volumes/Backup", {"/Volumes"}, kVolumeRoot},
        {"below a volume root", Access::System, "/Volumes/Backup/old", {"/Volumes"}, std::nullopt},
        {"parent reference",
         Access::System,
         "/Users/a/Library/Caches/x/../y",
         {"/Users/a/Library/Caches"},
         kParentReference},
        {"parent reference that folds away",
         Access::System,
         "/Users/a/Library/Caches/../Caches/y",
         {"/Users/a/Library/Caches"},
         kParentReference},
        {"equal to its anchor",
         Access::System,
         "/Users/a/.cache/x",
         {"/Users/a/.cache/x"},
         kOutsideAnchors},
        {"no anchor at all", Access::System, "/Users/a/.cache/x", {}, kOutsideAnchors},
        {"anchor compared by whole components",
         Access::System,
         "/Users/a/.cachex/y",
         {"/Users/a/.cache"},
         kOutsideAnchors},
        {"system path without system access",
         Access::UserOnly,
         "/Library/Caches/x",
         {"/Library/Caches"},
         outside_home},
        {"system path with system access",
         Access::System,
         "/Library/Caches/x",
         {"/Library/Caches"},
         std::nullopt},
        {"another user's home", Access::UserOnly, "/Users/b", {"/Users"}, outside_home},
        {"extra root without system access",
         Access::UserOnly,
         "/Applications/Foo.app",
         {"/Applications"},
         std::nullopt},
        {"own home without system access",
         Access::UserOnly,
         "/Users/a/.cache/x",
         {"/Users/a/.cache"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const SafetyPolicy policy =
            c.access == Access::System ? SafetyPolicy::system(home) : SafetyPolicy::user_only(home);
        const SafetyPolicy with_mounts = SafetyPolicy(policy).with_mounts({"/Volumes/Backup"});
        EXPECT_EQ(verdict(with_mounts, c, home), c.reason) << c.name;
    }
}

TEST(SafetyPolicy, CheckNamesThePathAndReason) {
    const SafetyPolicy policy = SafetyPolicy::system("/Users/a");
    auto refused = policy.check("/Users", {"/"}, "/Users/a");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Safety);
    EXPECT_EQ(refused.error().message(),
              "path refused by safety policy: /Users (protected system location)");
    EXPECT_TRUE(policy.check("/Users/a/.cache/x", {"/Users/a/.cache"}, "/Users/a"));
}

TEST(SafetyPolicy, ListsAreBuiltFromTheHome) {
    const SafetyPolicy policy = SafetyPolicy::user_only("/Users/a");
    ASSERT_EQ(policy.protected_user.size(), 29U);
    EXPECT_EQ(policy.protected_user.front(), path("/Users/a/Library"));
    EXPECT_EQ(policy.protected_user.back(), path("/Users/a/.bash_history"));
    ASSERT_EQ(policy.protected_system.size(), 35U);
    EXPECT_EQ(policy.protected_system.front(), path("/"));
    EXPECT_EQ(policy.protected_system.back(), path("/private/var/root"));
    EXPECT_TRUE(policy.mounts.empty());
    EXPECT_EQ(policy.extra_roots, std::vector<path>{"/Applications"});
    EXPECT_FALSE(policy.allow_system);
    EXPECT_FALSE(policy.allow_symlinks);
    EXPECT_TRUE(SafetyPolicy::system("/Users/a").allow_system);
    EXPECT_TRUE(SafetyPolicy("/Users/a").allow_system);
}

// The lists, anchors and home are compared with the item name by name in
// every written form: letter case beyond ASCII, doubled separators, "." and
// ".." in the entry rather than the item.
TEST(SafetyPolicy, ComparesEveryWrittenFormOfTheListsAnchorsAndHome) {
    struct Form {
        const char* name;
        path home;
        path target;
        std::vector<path> anchors;
        std::vector<path> mounts;
        std::optional<std::string> reason;
    };
    const std::string outside_home = kOutsideHome;
    const std::vector<Form> cases = {
        {"user data folder, capitals beyond ASCII",
         "/Users/Ärger",
         "/USERS/äRGER/LIBRARY/Caches",
         {"/Users/Ärger"},
         {},
         kProtectedUserData},
        {"user data folder, home written loosely",
         "//Users/./Ärger/",
         "/Users/ärger/Documents",
         {"/Users/Ärger"},
         {},
         kProtectedUserData},
        {"a longer name is not the folder",
         "/Users/Ärger",
         "/Users/Ärger/Documentsx",
         {"/Users/Ärger"},
         {},
         std::nullopt},
        {"anchor in other case beyond ASCII",
         "/Users/Ärger",
         "/Users/Ärger/Library/Caches/x",
         {"/USERS/ÄRGER/library/caches"},
         {},
         std::nullopt},
        {"anchor with a folded parent reference",
         "/Users/a",
         "/Users/a/Library/Caches/x",
         {"/Users/a/tmp/../Library/Caches"},
         {},
         std::nullopt},
        {"anchor that is not a whole-name prefix",
         "/Users/Ärger",
         "/Users/Ärger/Library/Cachesx/y",
         {"/Users/Ärger/Library/Caches"},
         {},
         kOutsideAnchors},
        {"mount with a parent reference",
         "/Users/a",
         "/Volumes/Backup",
         {"/Volumes"},
         {"/Volumes/x/../Backup"},
         kVolumeRoot},
        {"mount in other case beyond ASCII",
         "/Users/a",
         "/Volumes/ÉTÉ",
         {"/Volumes"},
         {"/Volumes/été/"},
         kVolumeRoot},
        {"home with a parent reference",
         "/Users/b/../a",
         "/Users/a/.cache/x",
         {"/Users/a"},
         {},
         std::nullopt},
        {"home that is the root alone", "/.", "/Users/a/.cache/x", {"/Users/a"}, {}, outside_home},
        {"home that is relative", "Users/a", "/Users/a/.cache/x", {"/Users/a"}, {}, outside_home},
    };
    for (const auto& c : cases) {
        const SafetyPolicy policy = SafetyPolicy::user_only(c.home).with_mounts(c.mounts);
        EXPECT_EQ(policy.denies(c.target, c.anchors, c.home), c.reason) << c.name;
    }
}

// The members are public: what a caller changes after building a policy is
// what the next check judges by.
TEST(SafetyPolicy, ChecksWithTheMembersAsTheyAreNow) {
    SafetyPolicy policy = SafetyPolicy::user_only("/Users/a");
    const path item = "/Users/a/data/x";
    const std::vector<path> anchors = {"/Users/a"};
    EXPECT_EQ(policy.denies(item, anchors, "/Users/a"), std::nullopt);
    policy.mounts.emplace_back("/Users/a/data/x");
    EXPECT_EQ(policy.denies(item, anchors, "/Users/a"), std::string(kVolumeRoot));
    policy.mounts.clear();
    policy.protected_user.emplace_back("/Users/a/data/x*");
    EXPECT_EQ(policy.denies(item, anchors, "/Users/a"), std::string(kProtectedUserData));
    policy.protected_user.pop_back();
    policy.protected_system.emplace_back("/users/A/DATA/x/");
    EXPECT_EQ(policy.denies(item, anchors, "/Users/a"), std::string(kProtectedSystem));
    policy.protected_system.pop_back();
    EXPECT_EQ(policy.denies("/srv/x", {"/srv"}, "/Users/a"), std::string(kOutsideHome));
    policy.extra_roots.emplace_back("/srv");
    EXPECT_EQ(policy.denies("/srv/x", {"/srv"}, "/Users/a"), std::nullopt);
    policy.extra_roots.pop_back();
    policy.allow_system = true;
    EXPECT_EQ(policy.denies("/srv/x", {"/srv"}, "/Users/a"), std::nullopt);
}

// With no known home the home folder is "/", below which every absolute path
// lies; the home test must then admit only the extra roots.
TEST(SafetyPolicy, NoKnownHomeAdmitsOnlyTheExtraRoots) {
    const SafetyPolicy policy = SafetyPolicy::user_only("/");
    EXPECT_EQ(policy.denies("/srv/cache/x", {"/srv/cache"}, "/"), std::string(kOutsideHome));
    EXPECT_EQ(policy.denies("/Users/a/.cache/x", {"/Users/a/.cache"}, "/"),
              std::string(kOutsideHome));
    EXPECT_EQ(policy.denies("/Applications/Foo.app", {"/Applications"}, "/"), std::nullopt);
    // A system policy does not ask for the home at all.
    EXPECT_EQ(SafetyPolicy::system("/").denies("/srv/cache/x", {"/srv/cache"}, "/"), std::nullopt);
}

TEST(SafetyPolicy, HomeOfTheCheckComesFromTheEnvironmentByDefault) {
    TempHome th;
    th.dir("Library/Caches/app");
    const SafetyPolicy policy = SafetyPolicy::user_only();
    EXPECT_EQ(policy.denies(th.home() / "Library/Caches/app", {th.home() / "Library/Caches"}),
              std::nullopt);
    EXPECT_EQ(policy.denies(th.home() / "Library/Caches", {th.home() / "Library"}),
              std::string(kProtectedUserData));
}

// The link tests on a tree built by the fixture: an item that is a link, an
// item seen through a linked parent, and the forms a link may hide behind.
TEST(SafetyPolicy, RefusesLinksAndLinkedParents) {
    TempHome th;
    const path anchor = th.dir("cache");
    th.dir("real/sub");
    th.file("real/sub/data.bin", 10);
    th.link("cache/item-link", th.home() / "real");
    th.link("cache/linked-parent", th.home() / "real");
    th.dir("cache/plain/inner");
    // Two names that differ only by letter case are two entries on this
    // volume: the upper-case one is a link to the other.
    th.dir("cache/real/inner");
    th.link("cache/REAL", "real");
    const SafetyPolicy policy = SafetyPolicy::user_only();
    const std::vector<path> anchors = {anchor, th.home() / "real"};
    const std::string resolved =
        std::string(kParentSymlinkPrefix) + (th.home() / "real/sub").string();

    struct LinkCase {
        std::string name;
        path target;
        std::optional<std::string> reason;
    };
    const std::vector<LinkCase> cases = {
        {"a link item, however harmless its target", anchor / "item-link", kSymlinkTarget},
        {"a link item named with a trailing slash", path((anchor / "item-link").string() + "/"),
         kSymlinkTarget},
        {"an item below a linked parent", anchor / "linked-parent/sub/data.bin", resolved},
        {"an item below a parent linked to its own name in other letters", anchor / "REAL/inner",
         std::string(kParentSymlinkPrefix) + (anchor / "real").string()},
        {"the same item under its own name", anchor / "real/inner", std::nullopt},
        {"a plain item", anchor / "plain/inner", std::nullopt},
        {"a missing item below a plain folder", anchor / "plain/missing", std::nullopt},
        {"a missing parent", anchor / "gone/deeper/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(policy.denies(c.target, anchors), c.reason) << c.name;

    SafetyPolicy trusting = SafetyPolicy::user_only();
    trusting.allow_symlinks = true;
    EXPECT_EQ(trusting.denies(anchor / "item-link", anchors), std::nullopt);
}

// Palvo's own folders, wherever the environment puts them, are refused with
// everything inside them and every folder that holds them, in every spelling.
TEST(SafetyPolicy, RefusesPalvosOwnFoldersAndWhatHoldsThem) {
    TempHome th;
    const path support = th.dir("Library/Application Support");
    th.file("Library/Application Support/palvo/config.toml", 10);
    th.dir("Library/Application Support/palvo-notes");
    th.dir("real/state/palvo/history");
    th.link("state-link", th.home() / "real/state");
    const EnvOverride config("PALVO_CONFIG_DIR", (support / "palvo").string());
    // The state folder is named through a link; its real place is refused too.
    const EnvOverride state("PALVO_STATE_DIR", (th.home() / "state-link/palvo").string());
    const SafetyPolicy policy = SafetyPolicy::user_only();
    const path home = th.home();

    const std::vector<Case> cases = {
        {"the configuration folder", Access::UserOnly, support / "palvo", {support}, kOwnFolders},
        {"a file inside it",
         Access::UserOnly,
         support / "palvo/config.toml",
         {support},
         kOwnFolders},
        {"in other letters", Access::UserOnly, support / "PALVO", {support}, kOwnFolders},
        {"spelled with a trailing slash and a dot",
         Access::UserOnly,
         path(support.string() + "/./palvo/"),
         {support},
         kOwnFolders},
        {"the state folder's real place",
         Access::UserOnly,
         home / "real/state/palvo/history",
         {home},
         kOwnFolders},
        {"the folder holding the state folder's real place",
         Access::UserOnly,
         home / "real",
         {home},
         kOwnFolders},
        {"a neighbour whose name begins alike",
         Access::UserOnly,
         support / "palvo-notes",
         {support},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(policy, c, home), c.reason) << c.name;
}

}  // namespace
}  // namespace palvo_core::safety
