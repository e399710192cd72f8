// Uninstall preparation and follow-up: which services are booted out, which
// registrations dropped and receipts forgotten, with the exact commands run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/macos.hpp"
#include "testing/fixture.hpp"

namespace palvo_platform::macos {
namespace {

using palvo_core::AppInfo;
using palvo_core::runner::Command;
using palvo_core::runner::Output;
using palvo_testing::FakeRunner;
namespace fs = std::filesystem;

// MacOs::run turns a non-zero code into an empty optional, so the code given here decides whether
// the tested method sees success. `out` becomes the program's standard output.
FakeRunner::Reply exit_with(int code, std::string out = {}) {
    Output o;
    o.exit_code = code;
    o.out = std::move(out);
    return o;
}

// Works on its own copy, so the caller's list keeps its order. Used where the order comes from a
// folder listing, which the tests do not rely on.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Sets just the three fields these tests depend on. The others keep their defaults, and a test
// that needs a running app sets `running` itself.
AppInfo app_named(std::string name, std::optional<std::string> bundle_id, fs::path path) {
    AppInfo app;
    app.name = std::move(name);
    app.bundle_id = std::move(bundle_id);
    app.path = std::move(path);
    return app;
}

// A fixture Mac: the machine folders below the temporary root, HOME below it
// too, and the Launch Services tool present unless removed.
class Lifecycle : public ::testing::Test {
  protected:
    // Each machine folder is replaced by one below the temporary root, so the tested methods never
    // look at the real /Applications or /Library. The lsregister file has to exist because
    // prepare_uninstall checks for it before running the tool.
    Lifecycle() {
        layout_.applications = temp_.dir(temp_.root() / "Applications");
        layout_.library = temp_.dir(temp_.root() / "Library");
        layout_.system = temp_.dir(temp_.root() / "System");
        layout_.opt_homebrew = temp_.dir(temp_.root() / "opt/homebrew");
        tools_.lsregister = temp_.file(temp_.root() / "lsregister");
    }

    // Copies layout_ and tools_ as they are at this moment, so changes to them must come before
    // the call. The runner is held by pointer and must outlive the returned object. The home seam
    // stays empty, so the constructor falls back to home_dir().
    MacOs mac(FakeRunner& runner) {
        return MacOs(Seams{.runner = &runner, .layout = layout_, .tools = tools_});
    }
    MacOs mac() { return mac(runner_); }

    // Reads the user id the same way as the tested code, so the expected targets hold for
    // whichever user runs the tests.
    std::string gui(const std::string& label) {
        return "gui/" + std::to_string(::getuid()) + "/" + label;
    }

    // Declared first and so destroyed last: the paths in layout_ and tools_ point below it.
    palvo_testing::TempHome temp_;
    FakeRunner runner_;
    Layout layout_;
    Tools tools_;
};

TEST_F(Lifecycle, RunningAppWithoutBundleIdOnlyWarns) {
    // A job file carrying the app's name is there to show that jobs are looked up by bundle id and
    // not by name.
    temp_.file("Library/LaunchAgents/Foo.plist");
    AppInfo app = app_named("Foo", std::nullopt, layout_.applications / "Foo.app");
    app.running = true;
    LifecycleReport report = mac().prepare_uninstall(app);
    // Compares the whole report, so a stray stopped job or note fails the test too.
    EXPECT_EQ(report, (LifecycleReport{{}, {}, {palvo_core::message::make(kStillRunning, "Foo")}}));
    EXPECT_EQ(palvo_core::message::english(report.warnings[0]), "Foo is still running");
    // The lsregister file exists in this fixture, so an empty call list proves that the early
    // return also skips the deregistration.
    EXPECT_TRUE(runner_.calls().empty());
}

TEST_F(Lifecycle, BootsOutTheJobsThatBelongToTheBundleId) {
    const fs::path agents = temp_.dir("Library/LaunchAgents");
    // The first three names must be booted out and the other six left alone. Each of the six fails
    // for its own reason, either at the ".plist" check or in label_belongs_to.
    for (const char* name : {
             "COM.Example.App.agent.plist",      // letter case differs: belongs
             "com.example.app.plist",            // the id itself
             "com.example.app-2.plist",          // continues after a separator
             "com.example.app.helper.PLIST",     // suffix must be ".plist" exactly
             "com.example.application.plist",    // a letter follows the id
             "com.example.app\xc3\xa9.plist",    // so does a non-ASCII letter
             "com.example.app2.plist",           // and a digit
             "org.other.com.example.app.plist",  // the id inside another label
             "com.example.app",                  // not a job file
         }) {
        temp_.file(agents / name);
    }
    // One agent and two daemons in the machine's Library cover both target domains: the agent must
    // use the user's gui domain, the daemons the system domain.
    temp_.file(layout_.library / "LaunchAgents/com.example.app.updater.plist");
    temp_.file(layout_.library / "LaunchDaemons/com.example.app.daemon.plist");
    temp_.file(layout_.library / "LaunchDaemons/com.example.app.privileged.plist");
    // Booting out a system job fails without administrator rights.
    runner_.on("launchctl", [](const Command& c) {
        // Argument 0 is "bootout" and argument 1 the target. One daemon gets a non-zero exit code,
        // the other jobs succeed.
        return exit_with(c.args.at(1) == "system/com.example.app.privileged" ? 113 : 0);
    });

    AppInfo app = app_named("Example", "com.example.app", layout_.applications / "Example.app");
    LifecycleReport report = mac().prepare_uninstall(app);

    std::vector<std::string> launchctl;
    for (const auto& call : runner_.calls()) {
        // Leaves out the lsregister call, which is recorded under its full path and checked
        // separately at the end.
        if (call.starts_with("launchctl")) launchctl.push_back(call);
    }
    // Six commands are expected: three from the home folder, one from the machine's LaunchAgents
    // and two from LaunchDaemons. The job whose bootout fails is among them, because the attempt
    // is still made.
    EXPECT_EQ(sorted(launchctl), sorted({
                                     "launchctl bootout " + gui("COM.Example.App.agent"),
                                     "launchctl bootout " + gui("com.example.app"),
                                     "launchctl bootout " + gui("com.example.app-2"),
                                     "launchctl bootout " + gui("com.example.app.updater"),
                                     "launchctl bootout system/com.example.app.daemon",
                                     "launchctl bootout system/com.example.app.privileged",
                                 }));
    // One entry fewer than there are commands: the privileged daemon is missing because its
    // bootout failed. The entries are file paths, not labels.
    EXPECT_EQ(sorted(report.stopped),
              sorted({
                  (agents / "COM.Example.App.agent.plist").string(),
                  (agents / "com.example.app.plist").string(),
                  (agents / "com.example.app-2.plist").string(),
                  (layout_.library / "LaunchAgents/com.example.app.updater.plist").string(),
                  (layout_.library / "LaunchDaemons/com.example.app.daemon.plist").string(),
              }));
    // A failed bootout shows only as an absent entry in `stopped`; it adds no warning.
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.notes, std::vector<std::string>{"removed the Launch Services registration"});
    // The deregistration has to come after the bootouts. No reply is set for lsregister, and the
    // note appears anyway because quiet ignores the outcome.
    EXPECT_EQ(runner_.calls().back(), tools_.lsregister.string() + " -u " + app.path.string());
}

TEST_F(Lifecycle, LaunchServicesToolMissingLeavesNoNote) {
    // Takes away the file made by the fixture, so the existence check in prepare_uninstall fails.
    fs::remove(tools_.lsregister);
    LifecycleReport report =
        mac().prepare_uninstall(app_named("Example", "com.example.app", "/x/Example.app"));
    EXPECT_EQ(report, LifecycleReport{});
    EXPECT_TRUE(runner_.calls().empty()) << "no job files and no tool: nothing runs";
}

TEST_F(Lifecycle, VagueBundleIdsStopAndForgetNothing) {
    // These files would match the ids below if distinctive_id let them through: "a.b.c" continues
    // "a.b" after a dot, and "myapp.helper" continues "myapp". They are shared by all rounds,
    // since nothing deletes them.
    for (const char* name :
         {"a.b.plist", "a.b.c.plist", "myapp.plist", "myapp.helper.plist", "helper.plist"}) {
        temp_.file(fs::path("Library/LaunchAgents") / name);
    }
    // "a.b" is too short, "myapp" and "helper" have no dot, and the empty id fails on both counts.
    for (const char* id : {"a.b", "myapp", "helper", ""}) {
        // A new runner for each id keeps the recorded calls of one round out of the next.
        FakeRunner runner;
        runner.on("launchctl", "");
        runner.on("killall", "");
        // Offers receipts that would match the ids, so a missing guard would show up as "--forget"
        // calls.
        runner.on("pkgutil", [](const Command& c) {
            return exit_with(
                0, c.args.at(0) == "--pkgs" ? "a.b\na.b.c\nmyapp\nmyapp.helper\nhelper\n" : "");
        });
        // The path lies outside both Homebrew folders, which keeps brew out of the expected calls.
        AppInfo app = app_named("Vague", id, temp_.home() / "Apps/Vague.app");
        LifecycleReport prepared = mac(runner).prepare_uninstall(app);
        EXPECT_TRUE(prepared.stopped.empty()) << id;
        EXPECT_EQ(prepared.notes,
                  std::vector<std::string>{"removed the Launch Services registration"})
            << id;
        LifecycleReport finished = mac(runner).finish_uninstall(app, {});
        EXPECT_EQ(finished, LifecycleReport{}) << id;
        // One command comes from each method. Neither launchctl nor pkgutil appears, so the guard
        // stops the receipt query itself and not just the forgetting.
        EXPECT_EQ(runner.calls(), (std::vector<std::string>{
                                      tools_.lsregister.string() + " -u " + app.path.string(),
                                      "killall -HUP cfprefsd",
                                  }))
            << id;
    }
}

TEST_F(Lifecycle, FinishTellsHomebrewAndForgetsOwnReceipts) {
    // The stem is "firefox". "firefox-beta" differs from it; "Firefox" matches after lowering,
    // despite the leading blanks and the carriage return; the last line is not reached, because
    // the search ends at the first match.
    runner_.on("brew", "firefox-beta 1.0\n  Firefox 120.0\r\nfirefox 121.0\n");
    // Three of the six receipts belong to the id: the id itself and the two that continue with a
    // dot. "firefoxbeta" and "firefox-x" share the prefix but lack the dot.
    runner_.on("pkgutil", [](const Command& c) {
        return exit_with(0, c.args.at(0) != "--pkgs" ? ""
                                                     : "com.apple.pkg.Core\n"
                                                       "org.mozilla.firefox\n"
                                                       "ORG.Mozilla.Firefox.helper\n"
                                                       "org.mozilla.firefoxbeta\n"
                                                       "org.mozilla.firefox-x\n"
                                                       "org.mozilla.firefox.updater\n");
    });
    runner_.on("killall", "");
    AppInfo app = app_named("Firefox", "org.mozilla.firefox", layout_.applications / "Firefox.app");
    LifecycleReport report = mac().finish_uninstall(app, {app.path});

    // Compared unsorted: notes follow the order of the steps and, within the receipts, the order
    // of the pkgutil list.
    EXPECT_EQ(report.notes, (std::vector<std::string>{
                                "told Homebrew about Firefox",
                                "forgot receipt org.mozilla.firefox",
                                "forgot receipt ORG.Mozilla.Firefox.helper",
                                "forgot receipt org.mozilla.firefox.updater",
                            }));
    EXPECT_TRUE(report.stopped.empty());
    EXPECT_TRUE(report.warnings.empty());
    // Fixes the order of the steps and shows that cask and receipt names are passed on in the
    // letter case of the listing, not lowered.
    EXPECT_EQ(runner_.calls(), (std::vector<std::string>{
                                   "brew list --cask --versions",
                                   "brew uninstall --cask --force Firefox",
                                   "pkgutil --pkgs",
                                   "pkgutil --forget org.mozilla.firefox",
                                   "pkgutil --forget ORG.Mozilla.Firefox.helper",
                                   "pkgutil --forget org.mozilla.firefox.updater",
                                   "killall -HUP cfprefsd",
                               }));
}

TEST_F(Lifecycle, HomebrewOnlyForItsFoldersAndThroughTheFallback) {
    // The two flags select which program name answers. With neither set, both list calls fail,
    // which stands for a Mac without Homebrew.
    struct Case {
        const char* name;
        fs::path app_path;
        bool brew_on_path;
        bool fallback_present;
        std::vector<std::string> expected_calls;
        std::vector<std::string> expected_notes;
    };
    // Starts with a blank so that it can be appended to either program name to form the recorded
    // call.
    const std::string list = " list --cask --versions";
    const std::string fallback = tools_.brew_fallback;
    // "Tool.app.app" must lose both suffixes to give the stem "tool", whereas "Toolbox.app" gives
    // "toolbox" and matches no cask. "Applications-old" begins with the same text as the
    // Applications folder but is a different path component, so brew is not asked.
    const std::vector<Case> cases = {
        {"in /Applications",
         layout_.applications / "Utilities/Tool.app.app",
         true,
         true,
         {"brew" + list, "brew uninstall --cask --force tool", "killall -HUP cfprefsd"},
         {"told Homebrew about tool"}},
        {"in /opt/homebrew",
         layout_.opt_homebrew / "Caskroom/tool/1.0/Tool.app",
         true,
         false,
         {"brew" + list, "brew uninstall --cask --force tool", "killall -HUP cfprefsd"},
         {"told Homebrew about tool"}},
        {"brew only at the fallback path",
         layout_.applications / "Tool.app",
         false,
         true,
         {"brew" + list, fallback + list, fallback + " uninstall --cask --force tool",
          "killall -HUP cfprefsd"},
         {"told Homebrew about tool"}},
        {"no Homebrew",
         layout_.applications / "Tool.app",
         false,
         false,
         {"brew" + list, fallback + list, "killall -HUP cfprefsd"},
         {}},
        {"below the home folder",
         temp_.home() / "Applications/Tool.app",
         true,
         true,
         {"killall -HUP cfprefsd"},
         {}},
        {"a sibling folder of /Applications",
         temp_.root() / "Applications-old/Tool.app",
         true,
         true,
         {"killall -HUP cfprefsd"},
         {}},
        {"no cask of that name",
         layout_.applications / "Toolbox.app",
         true,
         true,
         {"brew" + list, "killall -HUP cfprefsd"},
         {}},
    };
    for (const auto& c : cases) {
        FakeRunner runner;
        runner.on("killall", "");
        // FakeRunner matches a full path by its last component, so only one of
        // the two names may have a reply.
        if (c.brew_on_path) {
            // The second line is a cask that must stay untouched in each case.
            runner.on("brew", "tool 1.0\nother 2.0\n");
        } else if (c.fallback_present) {
            runner.on(fallback, "tool 1.0\n");
        }
        // Without a bundle id the receipt step is skipped, so the expected calls consist of brew
        // and killall alone.
        LifecycleReport report =
            mac(runner).finish_uninstall(app_named("Tool", std::nullopt, c.app_path), {});
        EXPECT_EQ(runner.calls(), c.expected_calls) << c.name;
        EXPECT_EQ(report.notes, c.expected_notes) << c.name;
    }
}

}  // namespace
}  // namespace palvo_platform::macos
