// Tests of the engine context and the shared checks.
#include "engine/engine.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "core/paths.hpp"
#include "engine/delete.hpp"
#include "engine/notes.hpp"
#include "testing/engine_test_support.hpp"

namespace palvo_engine {
namespace {

using palvo_core::CleanupItem;
using palvo_core::PalvoError;
using palvo_core::Volume;
using ::testing::ElementsAre;
using testing::EngineFixture;

// Sets only the path and the anchors, so the other fields keep their defaults. Leaving out the
// anchors is a case of its own: the policy then checks the item against the standard anchors,
// while a list given here is used in their place.
CleanupItem item_at(const path& p, std::vector<path> anchors = {}) {
    CleanupItem item;
    item.path = p;
    item.anchors = std::move(anchors);
    return item;
}

// Each case goes through block_reason, so what is compared is the outcome of the whole chain of
// checks and not of one of them alone.
TEST(EngineBlockReason, WhitelistFirstThenPolicyAgainstTheItemsAnchors) {
    EngineFixture f;
    const path caches = f.home.dir("Library/Caches");
    const path cache = f.home.dir("Library/Caches/com.example.app");
    const path kept = f.home.dir("Library/Caches/com.example.kept");
    palvo_core::Settings settings;
    // The whitelist names a folder the policy refuses anyway, and one it allows.
    settings.whitelist = {"~/Library/Caches", "~/Library/Caches/com.example.kept"};
    // The whitelist must be complete before this line, since the engine holds its own copy of the
    // settings and a later change to `settings` would not reach it.
    const Engine engine = f.engine(settings);

    struct Case {
        const char* name;
        CleanupItem item;
        std::optional<std::string> reason;
    };
    // The third case uses the folder that the first finds free, so its refusal shows that an
    // item's own anchors replace the standard ones and do not add to them. The fourth shows the
    // order: the policy would refuse that folder too, yet the answer is "whitelisted", so the
    // whitelist is asked first.
    const Case cases[] = {
        {"free item, default anchors", item_at(cache), std::nullopt},
        {"free item, own anchor", item_at(cache, {caches}), std::nullopt},
        {"own anchors only, not the defaults", item_at(cache, {f.home.home() / "Documents"}),
         palvo_core::safety::kOutsideAnchors},
        {"whitelisted and refused by the policy", item_at(caches, {f.home.home()}), "whitelisted"},
        {"whitelisted and allowed", item_at(kept, {caches}), "whitelisted"},
    };
    for (const auto& c : cases) {
        const auto reason = engine.block_reason(c.item);
        // Having no reason stays nullopt instead of becoming an empty text, so a free item cannot
        // pass for one that is blocked without words.
        EXPECT_EQ(reason ? std::optional(palvo_core::message::english(*reason)) : std::nullopt,
                  c.reason)
            << c.name;
    }
}

// Whole judgements are compared, so a right lock with a wrong note fails as well. block_reason is
// held against said() of the same expected verdict, which keeps the two methods from drifting
// apart.
TEST(EngineJudge, OneVerdictWithTheLockAndTheWindowsWords) {
    EngineFixture f;
    const path caches = f.home.dir("Library/Caches");
    const path kept = f.home.dir("Library/Caches/com.example.kept");
    const path holder = f.home.dir("Library/Caches/com.editor");
    // The file has to exist: an exact pattern inside a folder protects that folder only while the
    // disk holds the entry it names.
    f.home.file("Library/Caches/com.editor/license.key", 1);
    const path free = f.home.dir("Library/Caches/com.example.free");
    palvo_core::Settings settings;
    settings.whitelist = {"~/Library/Caches/com.example.kept",
                          "~/Library/Caches/com.editor/license.key"};
    const Engine engine = f.engine(settings);
    using palvo_core::LockReason;

    struct Case {
        const char* name;
        CleanupItem item;
        std::optional<Judgement> verdict;
    };
    // The two whitelisted cases share a lock and differ in the note. A direct match has none, and
    // said() then supplies "whitelisted"; a match inside names the entry, because the item's own
    // path would not tell the user what is protected. The last case takes the folder of the first
    // and changes only its anchors.
    const Case cases[] = {
        {"free", item_at(free, {caches}), std::nullopt},
        {"whitelisted itself: the lock says it all", item_at(kept, {caches}),
         Judgement{LockReason::Whitelisted, std::nullopt}},
        {"holds a whitelisted entry", item_at(holder, {caches}),
         Judgement{LockReason::Whitelisted,
                   palvo_core::message::make("whitelist-inside",
                                             "~/Library/Caches/com.editor/license.key")}},
        {"refused by the policy", item_at(free, {f.home.home() / "Documents"}),
         Judgement{LockReason::Protected, palvo_core::message::make("outside-anchors")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine.judge(c.item), c.verdict) << c.name;
        EXPECT_EQ(engine.block_reason(c.item),
                  c.verdict ? std::optional(c.verdict->said()) : std::nullopt)
            << c.name;
    }

    // Outside the home, the policy's advice to run a command is not for the window.
    const path outside = f.home.root() / "outside/cache";
    // The folder is created for real and gets its own parent as anchor. The anchors therefore
    // accept it, and lying outside the home is the one ground left for a refusal.
    std::filesystem::create_directories(outside);
    const CleanupItem far = item_at(outside, {outside.parent_path()});
    // Fixes the policy's own words first. If the policy refused for another reason, the checks
    // below would no longer test how this refusal is put into the window's words.
    ASSERT_EQ(engine.policy.denies(far.path, far.anchors),
              std::string(palvo_core::safety::kOutsideHome));
    const auto verdict = engine.judge(far);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->lock, LockReason::Protected);
    EXPECT_EQ(verdict->note, palvo_core::message::make("outside-home"));
    EXPECT_EQ(verdict->reason().find("sudo"), std::string::npos);
}

// An expected hit has three forms: nullopt when the item is free, an empty text when a pattern
// matches the item itself, and a sentence naming the entry when the match lies inside it.
TEST(EngineWhitelistHit, ProtectsWhatTheDiskHoldsInsideAFolderItem) {
    EngineFixture f;
    const path editor = f.home.dir("Library/Caches/com.editor");
    f.home.file("Library/Caches/com.editor/my-license.key", 1);
    f.home.file("Library/Caches/com.editor/deep/a/b/serial.txt", 1);
    f.home.file("Library/Caches/com.editor/cache.db", 1);
    const path other = f.home.dir("Library/Caches/com.other");
    f.home.file("Library/Caches/com.other/blob", 1);
    // A link inside leads to a protected file elsewhere: removing the folder
    // removes the link only.
    f.home.file("elsewhere/serial.txt", 1);
    f.home.link("Library/Caches/com.other/out", f.home.resolve("elsewhere"));

    struct Case {
        const char* name;
        std::vector<std::string> whitelist;
        CleanupItem item;
        std::optional<std::string> hit;
    };
    // Takes the item by value and hands back the changed copy, so a case can be written as one
    // expression. Cases that don't use it keep the default kind, which is searched inside just as
    // Contents is; File is not.
    auto kind = [](CleanupItem item, palvo_core::ItemKind k) {
        item.kind = k;
        return item;
    };
    const std::string key = "contains protected ~/Library/Caches/com.editor/my-license.key";
    // The same pattern and path appear with three kinds, so only the kind decides whether the
    // inside is looked at. The pairs "gone.key" and "none-*" show the other condition: a pattern
    // that points inside the item gives no hit when no such entry is on the disk.
    const Case cases[] = {
        {"no whitelist", {}, item_at(editor), std::nullopt},
        {"the item itself", {"~/Library/Caches/com.editor"}, item_at(editor), ""},
        {"an exact path inside",
         {"~/Library/Caches/com.editor/my-license.key"},
         item_at(editor),
         key},
        {"an exact path inside, contents kind",
         {"~/Library/Caches/com.editor/my-license.key"},
         kind(item_at(editor), palvo_core::ItemKind::Contents),
         key},
        {"an exact path not on disk",
         {"~/Library/Caches/com.editor/gone.key"},
         item_at(editor),
         std::nullopt},
        {"an exact path beside", {"~/Library/Caches/com.editor2/x"}, item_at(editor), std::nullopt},
        {"a file item holds nothing",
         {"~/Library/Caches/com.editor/my-license.key"},
         kind(item_at(editor), palvo_core::ItemKind::File),
         std::nullopt},
        {"a prefix inside", {"~/Library/Caches/com.editor/my-*"}, item_at(editor), key},
        {"a prefix with no entry",
         {"~/Library/Caches/com.editor/none-*"},
         item_at(editor),
         std::nullopt},
        {"a wildcard deep inside",
         {"~/Library/Caches/*/serial.txt"},
         item_at(editor),
         "contains protected ~/Library/Caches/com.editor/deep/a/b/serial.txt"},
        {"a wildcard below a folder inside",
         {"~/Library/Caches/com.editor/deep/*.txt"},
         item_at(editor),
         "contains protected ~/Library/Caches/com.editor/deep/a/b/serial.txt"},
        {"a wildcard matching elsewhere only",
         {"~/Library/Caches/*/serial.txt"},
         item_at(other),
         std::nullopt},
        {"a wildcard that cannot reach inside",
         {"~/Documents/*.key"},
         item_at(editor),
         std::nullopt},
    };
    for (const auto& c : cases) {
        palvo_core::Settings settings;
        settings.whitelist = c.whitelist;
        // The whitelist is fixed when an engine is built, so each case needs a new one.
        const Engine engine = f.engine(settings);
        const auto hit = engine.whitelist_hit(c.item);
        // An empty text and nullopt mean opposite things here, locked and free, so the optional
        // has to survive the conversion to English.
        EXPECT_EQ(hit ? std::optional(palvo_core::message::english(*hit)) : std::nullopt, c.hit)
            << c.name;
        const auto reason = engine.block_reason(c.item);
        // block_reason is checked only where a hit is expected, because without one the later
        // checks still have their say. For the item itself the empty note turns into
        // "whitelisted"; for an entry inside, the note passes through unchanged.
        if (c.hit) {
            ASSERT_TRUE(reason.has_value()) << c.name;
            EXPECT_EQ(palvo_core::message::english(*reason),
                      c.hit->empty() ? std::string("whitelisted") : *c.hit)
                << c.name;
        }
    }
}

// Failing to finish the search counts as a hit: a folder whose contents are not fully known is
// kept, even though nothing protected was found in it.
TEST(EngineWhitelistHit, AFolderTooLargeToSearchIsKept) {
    EngineFixture f;
    const path big = f.home.dir("Library/Caches/big");
    // The names run from f0 to f20000 and none ends in ".key", so no file matches the pattern. The
    // hit can come only from the walk running out of its budget.
    for (int i = 0; i < 20'001; ++i) {
        std::ofstream(big / ("f" + std::to_string(i))).put('x');
    }
    palvo_core::Settings settings;
    // The wildcards stand in the middle of this pattern, so neither one status nor one listing can
    // settle it and the folder must be walked.
    settings.whitelist = {"~/Library/**/*.key"};
    // The engine is a temporary that is gone after this line. The hit is held by value, so it can
    // still be read below.
    const auto hit = f.engine(settings).whitelist_hit(item_at(big));
    ASSERT_TRUE(hit.has_value());
    EXPECT_THAT(palvo_core::message::english(*hit),
                ::testing::StartsWith("too large to search for protected entries"));
}

// The two patterns reach the closed folder by different routes: the first by walking down from the
// item, the second by listing the folder that its prefix points into. Both must report the failed
// listing and not take it for an empty folder.
TEST(EngineWhitelistHit, AFolderThatCannotBeSearchedIsKept) {
    EngineFixture f;
    const path editor = f.home.dir("Library/Caches/com.editor");
    const path locked = f.home.dir("Library/Caches/com.editor/locked");
    std::ofstream(locked / "my-license.key").put('x');
    // Has to come after the key file is written, since mode 0 closes the folder to an ordinary
    // user for creating entries as well as for listing them.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // The listing of `locked` fails for an ordinary user: whatever the pattern
    // might protect inside it must not be offered for removal.
    for (const std::string pattern :
         {"~/Library/**/*.key", "~/Library/Caches/com.editor/locked/my-*"}) {
        SCOPED_TRACE(pattern);
        palvo_core::Settings settings;
        settings.whitelist = {pattern};
        // Built before the switch to the other user, so only the search itself runs with the
        // reduced rights.
        const Engine engine = f.engine(settings);
        // The lambda runs in a child process, so its finding comes back as a number and the
        // expectation is made outside. Finding no hit and finding a hit with other words both give
        // 0.
        const int code = palvo_testing::run_as_nobody([&] {
            const auto hit = engine.whitelist_hit(item_at(editor));
            return hit && palvo_core::message::english(*hit).starts_with(
                              "could not search ~/Library/Caches/com.editor/locked")
                       ? 1
                       : 0;
        });
        EXPECT_EQ(code, 1);
    }
    ::chmod(locked.c_str(), 0755);
}

// The platform names places to refuse in three separate ways. Running with and without a readable
// volume list shows that losing one source leaves the other two in force.
TEST(EnginePolicy, RefusesEveryMountPointAndProtectedPrefixEvenWithoutAVolumeList) {
    for (const bool volumes_readable : {true, false}) {
        EngineFixture f;
        const path listed = f.home.dir("Volumes/Listed");
        const path raw = f.home.dir("Volumes/Raw");
        const path prefix = f.home.dir("Protected");
        const path below = f.home.dir("Volumes/Raw/old");
        if (volumes_readable) {
            Volume volume;
            volume.name = "Listed";
            volume.mount_point = listed;
            f.platform.set_volumes(std::vector<Volume>{volume});
        } else {
            // The failure is a value that the platform returns in place of the list. Building the
            // engine must still succeed with it.
            f.platform.set_volumes(
                std::unexpected(PalvoError::other("could not read the mount table")));
        }
        f.platform.set_mount_points({raw});
        f.platform.set_protected_prefixes({prefix});
        // Comes after the platform is set up, because the engine asks for volumes, mount points
        // and prefixes while it is being built.
        const Engine engine = f.engine();
        // All the folders tested lie under the home, so this anchor accepts them and "volume-root"
        // is the only refusal to expect.
        const std::vector<path> anchors{f.home.home()};

        SCOPED_TRACE(volumes_readable ? "volume list read" : "volume list failed");
        EXPECT_EQ(engine.block_reason(item_at(raw, anchors)),
                  palvo_core::message::make("volume-root"));
        EXPECT_EQ(engine.block_reason(item_at(prefix, anchors)),
                  palvo_core::message::make("volume-root"));
        // Only the mount point itself is refused. A folder below it stays removable, otherwise
        // nothing on a mounted volume could be cleaned.
        EXPECT_EQ(engine.block_reason(item_at(below, anchors)), std::nullopt);
        // This folder is known through the volume list alone, so it turns free when the list
        // fails. That is the whole loss: the raw mount point and the prefix above give the same
        // answer in both rounds.
        EXPECT_EQ(engine.block_reason(item_at(listed, anchors)),
                  volumes_readable ? std::optional(palvo_core::message::make("volume-root"))
                                   : std::nullopt);
    }
}

// Both files are broken, each in its own way: the settings hold an array that is never closed, the
// rule has a number as its id. Each problem is counted in its own place, load_errors or
// rule_set.warnings, and the rule set still has rules to work with.
TEST(EngineContext, KeepsLoadWarningsAndChoosesThePolicyByTheEffectiveUser) {
    EngineFixture f;
    f.home.text_file(f.home.config_dir() / "config.toml", "delete_mode = [");
    f.home.text_file(f.home.config_dir() / "rules" / "broken.toml", "[[rule]]\nid = 3\n");
    f.ids = UserIds{.euid = 1000, .uid = 1000};
    // The options own the platform through a unique_ptr and are handed over to create, so each
    // engine needs a fresh set from the fixture.
    const Engine user = Engine::create(f.options());
    EXPECT_EQ(user.load_errors.size(), 1u);
    EXPECT_FALSE(user.policy.allow_system);
    EXPECT_FALSE(user.rule_set.rules.empty());
    EXPECT_EQ(user.rule_set.warnings.size(), 1u);

    // Only the effective id changes and the real one stays 1000, so the policy can have followed
    // nothing but the effective id.
    f.ids = UserIds{.euid = 0, .uid = 1000};
    EXPECT_TRUE(Engine::create(f.options()).policy.allow_system);
}

TEST(EngineContext, ASettingsFileThatCannotBeReadBlocksEveryItem) {
    EngineFixture f;
    const path cache = f.home.dir("Library/Caches/com.example.app");
    // The byte E9 followed by a line end is not valid UTF-8, and that makes the file unreadable as
    // a whole although the whitelist line after it is well formed. That line names the very folder
    // tested below.
    const path file =
        f.home.text_file(f.home.config_dir() / "config.toml",
                         "# caf\xE9\nwhitelist = [\"~/Library/Caches/com.example.app\"]\n");
    const Engine engine = Engine::create(f.options());
    ASSERT_TRUE(engine.settings_unknown.has_value());
    // The reason is the settings note and not "whitelisted": the pattern for this folder was never
    // loaded, so the engine can only lock the item for not knowing.
    EXPECT_EQ(engine.block_reason(item_at(cache)), engine.settings_unknown);
    const std::string note = palvo_core::message::english(*engine.settings_unknown);
    // Why, and how to mend it.
    EXPECT_TRUE(note.starts_with("Locked: the settings file could not be read")) << note;
    EXPECT_NE(note.find("fix or move away " + palvo_core::paths::pretty(file)), std::string::npos)
        << note;
    EXPECT_NE(note.find("not valid UTF-8"), std::string::npos) << note;
    EXPECT_EQ(engine.load_errors.size(), 1U);

    // A removal chosen while the file still read is refused now, the folder kept.
    CleanupItem chosen = item_at(cache, {cache.parent_path()});
    // Stands for a choice made earlier. The selection gives the item no right to be removed, since
    // the deletion asks the engine again.
    chosen.selected = true;
    palvo_core::Progress progress;
    auto outcome = delete_::execute(
        engine,
        delete_::DeleteJob{
            .items = {chosen}, .command = "test", .mode = palvo_core::DeleteMode::Permanent},
        progress, palvo_core::CancelToken{});
    // A refused item is not a failure of the operation: execute returns a value and lists the item
    // under `skipped` with the English of the same note. The size is asserted before the first
    // element is read.
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->skipped.size(), 1U);
    EXPECT_EQ(outcome->skipped[0].second, note);
    EXPECT_EQ(outcome->summary.removed, 0U);
    EXPECT_TRUE(std::filesystem::is_directory(cache));

    // A missing file leaves nothing unknown.
    std::filesystem::remove(file);
    // A new engine is needed, because the earlier one keeps the settings_unknown it was built with
    // even after the file is gone.
    const Engine fresh = Engine::create(f.options());
    EXPECT_FALSE(fresh.settings_unknown.has_value());
    EXPECT_EQ(fresh.block_reason(item_at(cache)), std::nullopt);
}

// The user ids are passed in, so the answers do not depend on who runs the test. Preparing the
// files does: giving a file to another user with chown takes root's rights.
TEST(WritableByUs, OwnerAndOwnerWriteBitDecideLinksAndMissingPathsGoByTheirFolder) {
    palvo_testing::TempHome home;
    constexpr std::uint32_t kMe = 1000;
    constexpr std::uint32_t kOther = 2000;
    const path mine = home.dir("mine");
    const path theirs = home.dir("theirs");
    ASSERT_EQ(::chown(mine.c_str(), kMe, kMe), 0);
    ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
    // The files are all placed in `mine`, so the folder's owner is the same for each and only the
    // file's own owner and mode can make the difference.
    auto file_of = [&](const char* name, std::uint32_t owner, mode_t mode) {
        const path p = home.file(path("mine") / name, 1);
        EXPECT_EQ(::chown(p.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        return p;
    };
    const path own_rw = file_of("own-rw", kMe, 0600);
    const path own_ro = file_of("own-ro", kMe, 0444);
    const path foreign_open = file_of("foreign-open", kOther, 0666);
    // The two links are crossed on purpose: this one leads from an own folder to a foreign file,
    // the next from a foreign folder to an own file. Following the links would turn both expected
    // answers round.
    const path link_in_mine = home.link("mine/link", foreign_open);
    const path link_in_theirs = home.link("theirs/link", own_rw);

    const UserIds me{.euid = kMe, .uid = kMe};
    struct Case {
        const char* name;
        path p;
        UserIds ids;
        bool writable;
    };
    // For root even the parent folder is missing, so that answer cannot rest on any status. The
    // foreign file lies in an own folder and is still refused: the folder decides for links and
    // missing paths, not for a file that exists.
    const Case cases[] = {
        {"root may remove anything, even what does not exist", home.home() / "nowhere/x",
         UserIds{0, kMe}, true},
        {"own file with the owner-write bit", own_rw, me, true},
        {"own file without the owner-write bit", own_ro, me, false},
        {"another user's file, every write bit set", foreign_open, me, false},
        {"missing path in an own folder", mine / "missing", me, true},
        {"missing path in another user's folder", theirs / "missing", me, false},
        {"link judged by its folder, not its target", link_in_mine, me, true},
        {"link in another user's folder", link_in_theirs, me, false},
        {"ownership is the real user's", own_rw, UserIds{.euid = kOther, .uid = kOther}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(writable_by_us(c.p, c.ids), c.writable) << c.name;
}

// The lists are compared in order, so the test covers the sorting as well as the dropping.
TEST(DropNestedDuplicates, KeepsOutermostItemsInPathOrder) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // "/a" and "/ab" share their first letters but neither contains the other, so both stay. In
    // the last case a space sorts before "/" as text, which would put "/p/a b" first; by
    // components "a" comes before "a b", so "/p/a/b" leads.
    const Case cases[] = {
        {{"/a", "/a/b", "/a/b/c"}, {"/a"}},
        {{"/a", "/ab"}, {"/a", "/ab"}},
        {{"/a", "/a"}, {"/a", "/a"}},
        {{"/b/x", "/a"}, {"/a", "/b/x"}},
        // "/a-b" sorts between "/a" and "/a/b" as text, but not by components:
        // every kept item is asked, not only the last one.
        {{"/a-b", "/a/b", "/a"}, {"/a", "/a-b"}},
        {{"/p/a b", "/p/a/b"}, {"/p/a/b", "/p/a b"}},
    };
    for (const auto& c : cases) {
        std::vector<CleanupItem> items;
        for (const auto& p : c.in) items.push_back(item_at(p));
        drop_nested_duplicates(items);
        std::vector<std::string> got;
        for (const auto& item : items) got.push_back(item.path.string());
        EXPECT_EQ(got, c.out) << ::testing::PrintToString(c.in);
    }
}

TEST(DropNestedDuplicates, EqualPathsKeepTheirOrder) {
    // "/z" stands first so that a sort really has to move something: the list becomes first,
    // second, "/z". The labels are what tells the two equal paths apart.
    std::vector<CleanupItem> items{item_at("/z"), item_at("/a"), item_at("/a")};
    items[1].label = "first";
    items[2].label = "second";
    drop_nested_duplicates(items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "first");
    EXPECT_EQ(items[1].label, "second");
}

// The current time is passed in as an argument, which makes the ages exact instead of depending on
// when the test runs.
TEST(AgeDays, FractionOfDaysSinceTheItemsOwnModification) {
    palvo_testing::TempHome home;
    const path file = home.file("old.txt", 1);
    const path target = home.file("target.txt", 1);
    const path link = home.link("link", target);
    using namespace std::chrono;
    const auto modified = system_clock::time_point(seconds(1'700'000'000));
    // utimensat takes the access time first and the modification time second. Both are set to the
    // same moment, the one `modified` holds.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Without AT_SYMLINK_NOFOLLOW the time would be set on the target. The target keeps its recent
    // time, which lies after the `now` used for the link, so an age read through the link would be
    // none and not 0.5.
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

    // 36 hours divided by 24 give 1.5, and 12 hours give 0.5.
    EXPECT_DOUBLE_EQ(*age_days(file, modified + hours(36)), 1.5);
    EXPECT_DOUBLE_EQ(*age_days(link, modified + hours(12)), 0.5);
    EXPECT_DOUBLE_EQ(*age_days(file, modified), 0.0);
    // One second before the modification gives none and not a small negative age, while the equal
    // moment on the line above still counts as 0.0.
    EXPECT_EQ(age_days(file, modified - seconds(1)), std::nullopt);
    EXPECT_EQ(age_days(home.home() / "missing", modified), std::nullopt);
}

// Measuring keeps on each item how many entries below it could not be read,
// whatever the note mode writes in words; a report counts the items that met
// any.
TEST(MeasureItems, KeepsTheUnreadableEntriesOnTheItemInEveryNoteMode) {
    EngineFixture f;
    const path closed = f.home.dir("m/closed");
    // Each of the two closed folders counts as one unreadable entry, which gives the 2 expected
    // below.
    for (const char* name : {"a", "b"}) {
        const path shut = f.home.dir(path("m/closed") / name);
        ASSERT_EQ(::chmod(shut.c_str(), 0), 0);
    }
    const path open = f.home.dir("m/open");
    f.home.file("m/open/f", 10);

    struct Case {
        const char* name;
        MeasureNote mode;
        const char* closed_note;
        const char* open_note;
    };
    // "kept" is already on both items, so WhenNone has nothing to add and the count on the item is
    // the only trace of the failure. The open item keeps its note even under Replaced, because a
    // note is replaced only when something was unreadable.
    const Case cases[] = {
        {"when none", MeasureNote::WhenNone, "kept", "kept"},
        {"appended", MeasureNote::Appended, "kept · 2 entries unreadable", "kept"},
        {"replaced", MeasureNote::Replaced, "2 entries unreadable", "kept"},
    };
    for (const Case& c : cases) {
        // Root reads everything, so the measuring runs as nobody in a child.
        const int code = palvo_testing::run_as_nobody([&] {
            std::vector<CleanupItem> items = {item_at(closed), item_at(open)};
            for (CleanupItem& item : items)
                item.notes = {palvo_core::message::make("project", "kept")};
            // The child can answer only with a number, so each check has its own, from 10 to 14,
            // and a failing run shows which one it was.
            if (!measure_items(items, c.mode, palvo_core::CancelToken{}, palvo_core::Progress{}))
                return 10;
            if (items[0].unreadable != 2 || items[1].unreadable != 0) return 11;
            if (items[0].note_text() != c.closed_note || items[1].note_text() != c.open_note)
                return 12;
            if (items[1].size != 10) return 13;
            // The items are moved into the report, so the checks that read them have to come
            // first.
            palvo_core::ScanReport report;
            report.items = std::move(items);
            // The report counts items and not entries: two unreadable entries in one item give 1.
            return report.unreadable_items() == 1 ? 0 : 14;
        });
        EXPECT_EQ(code, 0) << c.name;
    }
}

// The two counts are treated differently at zero: without folders their part is left out, while
// zero files are still written. Each word takes its singular at exactly 1, independently of the
// other.
TEST(SizeNote, FilesAloneOrFilesAndFolders) {
    using palvo_core::fs::SizeInfo;
    using palvo_core::message::english;
    EXPECT_EQ(english(size_note(SizeInfo{.files = 1234, .dirs = 0})), "1,234 files");
    EXPECT_EQ(english(size_note(SizeInfo{.files = 1, .dirs = 2})), "1 file · 2 folders");
    EXPECT_EQ(english(size_note(SizeInfo{.files = 0, .dirs = 1'000'000})),
              "0 files · 1,000,000 folders");
    EXPECT_EQ(english(size_note(SizeInfo{.files = 1, .dirs = 1})), "1 file · 1 folder");
}

}  // namespace
}  // namespace palvo_engine
