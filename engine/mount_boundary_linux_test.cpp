// The walks' boundary at the top of every walk and where the system refuses
// the status read that names mounts: rule matches, orphaned leftovers, deep
// clean, removal plans and Storage over mount points, each in a mount
// namespace of the test's own, with statx answering, refused with EPERM (as
// a sandbox's filter does) and refused with the mount table hidden too.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "core/paths.hpp"
#include "engine/analyze.hpp"
#include "engine/clean.hpp"
#include "engine/delete.hpp"
#include "engine/purge.hpp"
#include "engine/uninstall.hpp"
#include "testing/engine_test_support.hpp"
#include "testing/mount_namespace_linux.hpp"
#include "testing/refuse_call_linux.hpp"

namespace palvo_engine {
namespace {

using palvo_core::CleanupItem;
using palvo_core::LockReason;
using palvo_rules::Rule;
using palvo_rules::RuleMode;
using std::filesystem::path;
using testing::EngineFixture;
using testing::rule;

// How the system answers the walks' status reads in a case.
enum class Statx {
    Answers,      // statx names every entry's mount
    Refused,      // statx refused with EPERM: the older read and the mount table answer
    TableHidden,  // refused, and the mount table cannot be read: nothing can be judged
};

const char* name_of(Statx s) {
    switch (s) {
        case Statx::Answers:
            return "statx answers";
        case Statx::Refused:
            return "statx refused";
        case Statx::TableHidden:
            return "statx refused, no mount table";
    }
    return "";
}

bool bind(const path& from, const path& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Runs `body` in a mount namespace of its own after `mount`, with the
// system's status reads as `statx` says: 0 when it holds, -1 when this
// machine cannot make the namespace, the mounts or the filter.
int with_mounts(Statx statx, const std::function<bool()>& mount, const std::function<int()>& body) {
    return palvo_testing::in_mount_namespace(
        [&] {
            if (!mount()) return false;
            if (statx == Statx::TableHidden &&
                ::mount("palvo-test", "/proc", "tmpfs", 0, "size=1m") != 0)
                return false;
            return statx == Statx::Answers || palvo_testing::refuse_call(SYS_statx);
        },
        body);
}

constexpr Statx kEveryWay[] = {Statx::Answers, Statx::Refused, Statx::TableHidden};

bool has_note(const CleanupItem& item, std::string_view code) {
    return std::any_of(item.notes.begin(), item.notes.end(),
                       [&](const palvo_core::Message& m) { return m.code == code; });
}

const CleanupItem* find(const std::vector<CleanupItem>& items, const path& p) {
    auto it =
        std::find_if(items.begin(), items.end(), [&](const CleanupItem& i) { return i.path == p; });
    return it == items.end() ? nullptr : &*it;
}

std::vector<std::string> left_out_warnings(const std::vector<palvo_core::Event>& events) {
    std::vector<std::string> out;
    for (const auto& w : testing::only<palvo_core::progress::Warning>(events)) {
        if (w.coded && w.coded->code == "mounted-volume-left-out")
            out.push_back(w.coded->args.at(0));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// True when `p` is `folder` or lies below it.
bool inside(const path& p, const path& folder) {
    return palvo_core::paths::is_at_or_inside(folder, p, palvo_core::paths::CaseRule::Sensitive);
}

// A match of a rule that is itself a mount point (a wildcard's match, a
// literal match, a match whose anchor is mounted as the crash reports'
// folder may be, a file bound over a file) gives nothing of the volume: a
// rule that lists files leaves it out and says so once, a rule of whole
// paths shows one locked row "a volume is mounted here". Where statx is
// refused the mount table judges the same; where nothing can judge, nothing
// is offered. Removing all that was offered leaves every mounted file.
TEST(MountBoundary, AMatchThatIsAMountPointIsNeverWalked) {
    struct Case {
        const char* name;
        Rule rule;
        std::vector<std::string> offered;   // below the home; selected and unlocked
        std::vector<std::string> left_out;  // below the home
        const char* locked = nullptr;       // below the home: a locked "mounted-volume" row
    };
    const Case cases[] = {
        {"wildcard",
         rule("p-files", {"~/Library/P/*"}, RuleMode::Files),
         {"Library/P/b/x.bin"},
         {"Library/P/a"}},
        {"literal", rule("p-literal", {"~/Library/P/a"}, RuleMode::Files), {}, {"Library/P/a"}},
        {"crash reports",
         rule("crash-reports", {"~/Library/Logs/DiagnosticReports/*"}, RuleMode::Files,
              palvo_core::Category::Logs),
         {},
         {"Library/Logs/DiagnosticReports"}},
        {"bound file",
         rule("q-files", {"~/Library/Q/*"}, RuleMode::Files),
         {"Library/Q/own.log"},
         {"Library/Q/covered.log"}},
        {"whole path", rule("p-path", {"~/Library/P/a"}), {}, {}, "Library/P/a"},
        {"contents",
         rule("p-contents", {"~/Library/P/a"}, RuleMode::Contents),
         {},
         {},
         "Library/P/a"},
    };
    for (const Statx statx : kEveryWay) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(statx)) + ": " + c.name);
            EngineFixture f;
            const path precious = f.home.file("outside/precious.bin", 50000);
            const path keep = f.home.dir("outside/keep");
            f.home.file("outside/keep/thesis.txt", 7000);
            const path reports = f.home.dir("outside/reports");
            f.home.file("outside/reports/old.crash", 3000);
            const path a = f.home.dir("Library/P/a");
            f.home.file("Library/P/b/x.bin", 2000);
            const path diagnostics = f.home.dir("Library/Logs/DiagnosticReports");
            f.home.file("Library/Q/own.log", 100);
            const path covered = f.home.file("Library/Q/covered.log", 10);
            const path home = f.home.home();

            const int code = with_mounts(
                statx,
                [&] {
                    return bind(keep, a) && bind(reports, diagnostics) && bind(precious, covered);
                },
                [&] {
                    int bad = 0;
                    palvo_core::Settings settings;
                    settings.delete_mode = palvo_core::DeleteMode::Permanent;
                    const Engine engine = f.engine_with({c.rule}, settings);
                    const palvo_core::Progress progress;
                    auto report = clean::scan(engine, {}, progress, palvo_core::CancelToken{});
                    std::vector<CleanupItem> chosen;
                    std::vector<std::string> offered;
                    if (report) {
                        for (const CleanupItem& item : report->items) {
                            for (const path& mount : {a, diagnostics, covered}) {
                                if (inside(item.path, mount) && item.path != mount) bad |= 1;
                            }
                            if (item.selected && !item.lock) {
                                offered.push_back(item.path.lexically_relative(home).native());
                                chosen.push_back(item);
                            } else if (c.locked == nullptr || item.path != home / c.locked ||
                                       item.lock != LockReason::Protected ||
                                       !has_note(item, "mounted-volume") || item.size != 0) {
                                bad |= 2;
                            }
                        }
                    }
                    std::vector<std::string> left_out;
                    for (const auto& shown : left_out_warnings(progress.drain()))
                        left_out.push_back(path(shown).lexically_relative(home).native());
                    if (statx == Statx::TableHidden) {
                        // Nothing can be judged: nothing is offered.
                        if (!offered.empty()) bad |= 4;
                    } else {
                        if (offered != c.offered) bad |= 4;
                        if (left_out != c.left_out) bad |= 8;
                        if (c.locked != nullptr &&
                            (!report || !find(report->items, home / c.locked)))
                            bad |= 16;
                    }
                    auto removed = delete_::execute(
                        engine,
                        delete_::DeleteJob{chosen, "test", palvo_core::DeleteMode::Permanent},
                        palvo_core::Progress{}, palvo_core::CancelToken{});
                    if (!chosen.empty() && (!removed || removed->summary.failed != 0)) bad |= 32;
                    if (!std::filesystem::exists(a / "thesis.txt") ||
                        !std::filesystem::exists(diagnostics / "old.crash") ||
                        std::filesystem::file_size(covered) != 50000)
                        bad |= 64;
                    return bad;
                });
            if (code < 0) GTEST_SKIP() << "no mount namespace, bind mount or filter here";
            EXPECT_EQ(code, 0);
            EXPECT_EQ(std::filesystem::file_size(precious), 50000U);
            EXPECT_TRUE(std::filesystem::exists(keep / "thesis.txt"));
            EXPECT_TRUE(std::filesystem::exists(reports / "old.crash"));
        }
    }
}

// Measuring, the Storage tree and the largest files see a folder's own files
// and nothing of a folder of the same device bound inside it, whether statx
// answers or is refused (then the mount table judges); never 0 B or an
// empty list for want of statx. Where nothing can judge, nothing of the
// mount is counted either.
TEST(MountBoundary, StorageAndMeasuringStopAtABindMountWithoutStatx) {
    for (const Statx statx : kEveryWay) {
        SCOPED_TRACE(name_of(statx));
        EngineFixture f;
        const path keep = f.home.dir("outside/keep");
        const path huge = f.home.file("outside/keep/huge.bin", 3000000);
        const path folder = f.home.dir("Library/S");
        const path big = f.home.file("Library/S/big.bin", 2000000);
        f.home.file("Library/S/sub/own.bin", 30000);
        const path mounted = f.home.dir("Library/S/sub/mnt");

        const int code = with_mounts(
            statx, [&] { return bind(keep, mounted); },
            [&] {
                int bad = 0;
                const auto size = palvo_core::fs::measure(folder, palvo_core::ItemKind::Path);
                auto node = analyze::explore(folder, 1, 10, palvo_core::CancelToken{},
                                             palvo_core::Progress{});
                auto files = analyze::largest_files(folder, 10, 1000000, palvo_core::CancelToken{},
                                                    palvo_core::Progress{});
                if (!node || !files) return 100;
                std::vector<path> found;
                for (const auto& entry : *files) found.push_back(entry.path);
                if (statx == Statx::TableHidden) {
                    // Nothing of the mount, and nothing unjudged, is counted.
                    if (size.logical != 0 || node->logical != 0 || !found.empty()) bad |= 1;
                    return bad;
                }
                if (size.logical != 2030000 || size.mounts != 1) bad |= 1;
                if (node->logical != 2030000) bad |= 2;
                if (found != std::vector<path>{big}) bad |= 4;
                return bad;
            });
        if (code < 0) GTEST_SKIP() << "no mount namespace, bind mount or filter here";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(std::filesystem::file_size(huge), 3000000U);
    }
}

// An orphaned leftover that is a mount point is a volume, not a leftover:
// left out and said once, as the daily cleanup leaves a mount point out;
// the real leftover beside it stays.
TEST(MountBoundary, AnOrphanThatIsAMountPointIsLeftOutAndSaidOnce) {
    for (const Statx statx : {Statx::Answers, Statx::Refused}) {
        SCOPED_TRACE(name_of(statx));
        EngineFixture f;
        const path prefs = f.home.dir("Library/Preferences");
        f.platform.set_leftover_roots({palvo_platform::LeftoverRoot{.path = prefs}});
        const path gone = f.home.dir(prefs / "io.gone.tool");
        const path volume = f.home.dir(prefs / "io.gone.volume");
        const path keep = f.home.dir("outside/keep");
        f.home.file("outside/keep/thesis.txt", 7000);

        const int code = with_mounts(
            statx, [&] { return bind(keep, volume); },
            [&] {
                int bad = 0;
                const Engine engine = f.engine_with({rule("none", {"~/Library/None/*"})});
                clean::ScanOptions options;
                options.include_orphans = true;
                const palvo_core::Progress progress;
                auto report = clean::scan(engine, options, progress, palvo_core::CancelToken{});
                if (!report) return 100;
                if (report->items.size() != 1 || report->items[0].path != gone) bad |= 1;
                if (left_out_warnings(progress.drain()) !=
                    std::vector<std::string>{palvo_core::paths::display(volume)})
                    bad |= 2;
                return bad;
            });
        if (code < 0) GTEST_SKIP() << "no mount namespace, bind mount or filter here";
        EXPECT_EQ(code, 0);
    }
}

// Deep clean treats mounts as the daily cleanup does: an artefact folder
// holding a mount is locked while the Trash is the way (a move would take
// the mount along) and is measured without it; with permanent removal it is
// offered, noted, and its removal takes its own files only. An artefact
// folder that is itself a mount point is left out and said once.
TEST(MountBoundary, DeepCleanLocksAnArtefactHoldingAMountAndLeavesOneThatIsOut) {
    for (const auto mode : {palvo_core::DeleteMode::Trash, palvo_core::DeleteMode::Permanent}) {
        const bool trash = mode == palvo_core::DeleteMode::Trash;
        SCOPED_TRACE(trash ? "trash" : "permanent");
        EngineFixture f;
        const path keep = f.home.dir("outside/keep");
        f.home.file("outside/keep/thesis.txt", 7000);
        const path root = f.home.dir("w");
        f.home.file("w/one/package.json");
        const path holding = f.home.dir("w/one/node_modules");
        f.home.file("w/one/node_modules/dep/index.js", 4000);
        const path mounted = f.home.dir("w/one/node_modules/mnt");
        f.home.file("w/two/package.json");
        const path itself = f.home.dir("w/two/node_modules");

        const int code = with_mounts(
            Statx::Refused, [&] { return bind(keep, mounted) && bind(keep, itself); },
            [&] {
                int bad = 0;
                palvo_core::Settings settings;
                settings.delete_mode = mode;
                const Engine engine = f.engine(settings);
                const palvo_core::Progress progress;
                purge::PurgeOptions options{
                    .min_age = 0, .max_depth = std::nullopt, .roots = {root}, .all = true};
                auto report = purge::scan(engine, options, progress, palvo_core::CancelToken{});
                if (!report) return 100;
                if (report->items.size() != 1) return 101;
                const CleanupItem& item = report->items[0];
                if (item.path != holding || item.size != 4000) bad |= 1;
                if (trash && (item.selected || item.lock != LockReason::Protected ||
                              !has_note(item, "holds-mounted-volume")))
                    bad |= 2;
                if (!trash &&
                    (!item.selected || item.lock || !has_note(item, "mounted-volume-not-counted")))
                    bad |= 4;
                if (left_out_warnings(progress.drain()) !=
                    std::vector<std::string>{palvo_core::paths::display(itself)})
                    bad |= 8;
                if (!trash) {
                    (void)delete_::execute(engine, delete_::DeleteJob{{item}, "test", mode},
                                           palvo_core::Progress{}, palvo_core::CancelToken{});
                    if (std::filesystem::exists(holding / "dep") ||
                        !std::filesystem::exists(mounted / "thesis.txt"))
                        bad |= 16;
                }
                return bad;
            });
        if (code < 0) GTEST_SKIP() << "no mount namespace, bind mount or filter here";
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(std::filesystem::exists(keep / "thesis.txt"));
    }
}

// A removal plan treats mounts as the daily cleanup does: an application's
// support folder holding a mount is locked for the Trash and measured
// without it; a cache folder that is itself a mount point is one locked row
// "a volume is mounted here", counting nothing.
TEST(MountBoundary, APlanLocksPartsThatAreOrHoldMountPoints) {
    EngineFixture f;
    const path keep = f.home.dir("outside/keep");
    f.home.file("outside/keep/thesis.txt", 7000);
    const path lib = f.home.dir("Library");
    const path bundle = f.home.file("Applications/Notes.app/Contents/MacOS/Notes", 30000)
                            .parent_path()
                            .parent_path()
                            .parent_path();
    const path support = f.home.file("Library/Application Support/Notes/data", 20000).parent_path();
    const path mounted = f.home.dir("Library/Application Support/Notes/mnt");
    const path caches = f.home.dir("Library/Caches/com.example.notes");
    using MatchBy = palvo_platform::leftovers::MatchBy;
    f.platform.set_leftover_roots({
        palvo_platform::LeftoverRoot{lib / "Caches", 0, MatchBy::BundleId,
                                     palvo_core::Category::Leftovers},
        palvo_platform::LeftoverRoot{lib / "Application Support", 0, MatchBy::BundleIdOrName,
                                     palvo_core::Category::Leftovers},
    });
    palvo_core::AppInfo app;
    app.name = "Notes";
    app.bundle_id = "com.example.notes";
    app.path = bundle;
    app.source = "Applications";

    for (const Statx statx : {Statx::Answers, Statx::Refused}) {
        SCOPED_TRACE(name_of(statx));
        const int code = with_mounts(
            statx, [&] { return bind(keep, mounted) && bind(keep, caches); },
            [&] {
                int bad = 0;
                const Engine engine = f.engine();
                const auto plan = uninstall::build_plan(engine, app, palvo_core::Progress{},
                                                        palvo_core::CancelToken{});
                const CleanupItem* held = find(plan.items, support);
                const CleanupItem* volume = find(plan.items, caches);
                if (held == nullptr || volume == nullptr) return 100;
                if (held->size != 20000 || held->selected || held->lock != LockReason::Protected ||
                    !has_note(*held, "holds-mounted-volume"))
                    bad |= 1;
                if (volume->size != 0 || volume->selected ||
                    volume->lock != LockReason::Protected || !has_note(*volume, "mounted-volume"))
                    bad |= 2;
                for (const CleanupItem& item : plan.items) {
                    if (inside(item.path, mounted) ||
                        (inside(item.path, caches) && item.path != caches))
                        bad |= 4;
                }
                return bad;
            });
        if (code < 0) GTEST_SKIP() << "no mount namespace, bind mount or filter here";
        EXPECT_EQ(code, 0);
    }
}

}  // namespace
}  // namespace palvo_engine
