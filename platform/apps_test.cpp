// Application bundles: discovery, Info.plist in every form, records, running state and the
// inventory.
#include "platform/apps.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "platform/macos.hpp"
#include "testing/fixture.hpp"

namespace palvo_platform::apps {
namespace {

namespace fs = std::filesystem;
using palvo_core::AppInfo;
using palvo_core::CancelToken;
using palvo_testing::FakeRunner;
using palvo_testing::TempHome;

// These tests run the bundle functions against real folders built in a temporary home. The helpers
// at the top turn short strings into Info.plist bytes, and make_bundle writes those bytes into a
// bundle folder whose path the tests hand to the function they check. Discovery, reading, matching
// against process lines and single records are each tested alone. The AppsInventory fixture then
// joins them: it lays out several source folders, scripts the `ps` answer, and calls list_apps
// through a MacOs built on that layout.
std::string xml_plist(std::string_view dict_body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)") +
           std::string(dict_body) + "</dict></plist>\n";
}

std::string xml_id(std::string_view id) {
    return xml_plist("<key>CFBundleIdentifier</key><string>" + std::string(id) + "</string>");
}

// A binary Info.plist written by libplist itself.
std::string binary_plist(const std::vector<std::pair<std::string, std::string>>& strings) {
    // The dictionary is the root node and owns what is put into it, so freeing it once at the end
    // releases the string nodes too.
    plist_t dict = plist_new_dict();
    for (const auto& [k, v] : strings)
        plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
    char* out = nullptr;
    std::uint32_t length = 0;
    // libplist allocates the output buffer and reports its length. That length is the only measure
    // of the data, because a binary plist holds zero bytes and cannot be treated as a C string.
    plist_to_bin(dict, &out, &length);
    std::string bytes(out, length);
    // The bytes have been copied into the string by now, so libplist's buffer can go; it is
    // separate from the dictionary and plist_free would not release it.
    std::free(out);  // NOLINT(cppcoreguidelines-no-malloc)
    plist_free(dict);
    return bytes;
}

// A bundle folder with the given Info.plist bytes (none: no Info.plist).
fs::path make_bundle(TempHome& home, const fs::path& bundle, std::optional<std::string> info) {
    // This is done even without an Info.plist, so that a bundle with no plist still exists as a
    // folder. Callers pass relative paths as well as absolute ones, which is why the resolved path
    // is returned for use with the functions under test.
    home.dir(bundle / "Contents/MacOS");
    if (info) home.text_file(bundle / "Contents/Info.plist", *info);
    return home.resolve(bundle);
}

// Builds one tree that holds an example of each discovery rule, then walks it with different
// depths, roots and cancel states. The expected lists are exact, so an entry wrongly entered shows
// up as an extra element.
TEST(AppsDiscover, DepthDotsLinksAndFoldersThatAreNotEntered) {
    TempHome home;
    const fs::path root = home.dir(home.root() / "Applications");
    // Depth counts the folders between the root and the bundle: x/y/C.app lies below two and is
    // found at depth 2, while x/y/z/D.app lies below three and is not. Lower.App differs from
    // ".app" in letter case, so it counts as an ordinary folder and the K.app inside it is found.
    for (const char* rel : {"A.app", "Utilities/B.app", "x/y/C.app", "x/y/z/D.app", "A/Z.app",
                            "A-B.app", ".Hidden.app", ".hidden/E.app", "A.app/Contents/Nested.app",
                            "Library/F.app", "node_modules/G.app", "Contents/H.app", "System/I.app",
                            "Volumes/J.app", "Lower.App/K.app"}) {
        home.dir(root / rel);
    }
    // Each of the next entries has a tempting name but must be left out: a plain file ending in
    // ".app", a link to a real bundle, and a link to a folder that contains one.
    home.file(root / "file.app");
    home.link(root / "Linked.app", home.dir("elsewhere/Real.app"));
    home.link(root / "linkdir", home.dir("elsewhere/inside"));
    home.dir("elsewhere/inside/L.app");

    // Strips the base from each result, so the same expected list serves for the real root and for
    // a link to it.
    auto relative = [&](const std::vector<fs::path>& found, const fs::path& base) {
        std::vector<std::string> out;
        for (const auto& p : found) out.push_back(p.lexically_relative(base).native());
        return out;
    };
    // Component order: "A/Z.app" before "A-B.app", though "-" sorts before "/".
    const std::vector<std::string> depth2 = {"A/Z.app",         "A-B.app",         "A.app",
                                             "Lower.App/K.app", "Utilities/B.app", "x/y/C.app"};
    EXPECT_EQ(relative(discover_bundles(root, 2, CancelToken{}), root), depth2);
    const std::vector<std::string> depth1 = {"A/Z.app", "A-B.app", "A.app", "Lower.App/K.app",
                                             "Utilities/B.app"};
    // One level less drops only x/y/C.app; bundles directly in the root or one folder down remain.
    EXPECT_EQ(relative(discover_bundles(root, 1, CancelToken{}), root), depth1);
    EXPECT_EQ(relative(discover_bundles(root, 0, CancelToken{}), root), depth1);

    // A source folder that is itself a link to a folder is walked.
    const fs::path linked_root = home.link("linked-root", root);
    // Links are refused below the root but followed at the root itself. The results keep the
    // link's path as their beginning, otherwise they would not match once made relative to
    // linked_root.
    EXPECT_EQ(relative(discover_bundles(linked_root, 2, CancelToken{}), linked_root), depth2);

    EXPECT_TRUE(discover_bundles(home.resolve("missing"), 2, CancelToken{}).empty());
    EXPECT_TRUE(discover_bundles(root / "file.app", 2, CancelToken{}).empty());
    CancelToken cancel;
    // The token is looked at before each folder, the root included, so cancelling beforehand
    // leaves nothing found.
    cancel.cancel();
    EXPECT_TRUE(discover_bundles(root, 2, cancel).empty());
}

// Each case writes one Info.plist and compares the whole record. A result of nullopt means the
// plist gave no dictionary, whereas an empty BundleInfo means it was a dictionary without usable
// texts; the cases keep the two apart.
TEST(AppsReadBundle, EveryFormAndTheFieldRules) {
    TempHome home;
    struct Case {
        const char* name;
        std::optional<std::string> info;
        std::optional<BundleInfo> want;
    };
    BundleInfo full;
    full.name = "Shown Name";
    full.bundle_id = "com.example.Full";
    full.version = "1234";
    full.short_version = "2.1";
    // The source text is "  Example\n2.1,  (c)\t2024  Example Inc. ". Runs of spaces, tabs and
    // line breaks separate words, the first three words are kept and joined by single spaces, and
    // everything from 2024 on is dropped.
    full.get_info = "Example 2.1, (c)";
    full.executable = "FullBin";
    // Only the identifier is set, so the comparison also proves that keys absent from the plist
    // leave their fields empty.
    BundleInfo only_id;
    only_id.bundle_id = "com.example.Bin";
    BundleInfo text_form;
    text_form.name = "Old Style";
    text_form.bundle_id = "com.example.Text";
    BundleInfo fallback_name;
    fallback_name.name = "Plain Name";

    std::string truncated = binary_plist({{"CFBundleIdentifier", "com.example.Bin"}});
    // A binary plist ends with a trailer that locates its objects, so losing the last five bytes
    // makes the whole file unreadable and not merely shorter.
    truncated.resize(truncated.size() - 5);

    const Case cases[] = {
        {"xml",
         xml_plist("<key>CFBundleDisplayName</key><string> Shown Name </string>"
                   "<key>CFBundleName</key><string>Other</string>"
                   "<key>CFBundleIdentifier</key><string>com.example.Full</string>"
                   "<key>CFBundleVersion</key><string>1234</string>"
                   "<key>CFBundleShortVersionString</key><string>2.1</string>"
                   "<key>CFBundleGetInfoString</key><string>  Example\n2.1,  (c)\t2024  Example "
                   "Inc. </string>"
                   "<key>CFBundleExecutable</key><string>FullBin</string>"),
         full},
        {"binary", binary_plist({{"CFBundleIdentifier", "com.example.Bin"}}), only_id},
        {"text",
         std::string("{\n  CFBundleName = \"Old Style\"; // a comment\n  CFBundleIdentifier = "
                     "com.example.Text;\n}\n"),
         text_form},
        {"blank display name",
         xml_plist("<key>CFBundleDisplayName</key><string> "
                   "\n</string><key>CFBundleName</key><string>Plain Name</string>"),
         fallback_name},
        {"both names blank",
         xml_plist("<key>CFBundleDisplayName</key><string></string><key>CFBundleName</key><string> "
                   " </string>"),
         BundleInfo{}},
        {"not strings",
         xml_plist(
             "<key>CFBundleIdentifier</key><integer>7</integer><key>CFBundleName</key><array/>"),
         BundleInfo{}},
        {"top level not a dictionary",
         std::string("<?xml version=\"1.0\"?><plist><array/></plist>"), std::nullopt},
        {"truncated binary", truncated, std::nullopt},
        {"broken text", std::string("{ CFBundleName = ; }"), std::nullopt},
        {"no Info.plist", std::nullopt, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives every case its own parent folder, b0, b1 and so on. With a shared one,
        // the last case would find the Info.plist written by an earlier case.
        const fs::path bundle = make_bundle(home, "b" + std::to_string(n++) + "/X.app", c.info);
        EXPECT_EQ(read_bundle(bundle), c.want) << c.name;
    }
}

TEST(AppsIsRunning, RecordedProcessLines) {
    // As `ps -axo comm=` prints them: full paths and bare names, a blank line.
    const std::vector<std::string> running = {
        "/sbin/launchd",
        "/Applications/Example.app/Contents/MacOS/ExampleBin",
        "/Applications/Partial.app/Contents/MacOS/PartialBinExtra",
        "/usr/libexec/Helper.APP",
        "FOO",
        "",
    };
    struct Case {
        std::string_view stem;
        std::optional<std::string_view> executable;
        bool want;
    };
    // Each candidate is compared with the whole last part of a line. "launch" therefore fails
    // against "launchd", and "PartialBin" against "PartialBinExtra", while "foo" matches the bare
    // line "FOO" even though its executable, "Other", matches nothing.
    const Case cases[] = {
        {"Example", "ExampleBin", true},  // the executable at the end of a full path
        {"Example", "examplebin", true},
        {"Example", std::nullopt, false},  // the stem alone is not the last part
        {"Helper", std::nullopt, true},    // the stem followed by ".app", in any case
        {"Partial", "PartialBin", false},  // merely the beginning of the last part
        {"Foo.app", std::nullopt, true},   // the stem without its ".app"
        {"foo", "Other", true},
        {"launch", std::nullopt, false},
        {"", std::string_view(""), false},  // empty candidates never match the blank line
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_running(c.stem, c.executable, running), c.want) << c.stem;
    EXPECT_FALSE(is_running("Example", "ExampleBin", {}));
}

TEST(AppsFromBundle, RecordFieldsAndFallbacks) {
    TempHome home;
    const fs::path apps = home.dir(home.root() / "Applications");
    const std::vector<std::string> running = {"/Applications/Tool.app/Contents/MacOS/tool-bin"};

    // The clock is read before and after the bundle is made, so the recorded installation time can
    // be checked against a window without knowing its exact value.
    const auto before = std::chrono::system_clock::now();
    const fs::path bare = make_bundle(home, apps / "Bare.app.app", std::nullopt);
    // The payload gives the bundle a size that cannot be mistaken for the folders alone.
    home.file(bare / "Contents/MacOS/payload", 20000);
    auto app = app_from_bundle(bare, "Applications", running, Measure::Sizes, apps);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "Bare");  // every trailing ".app" goes
    EXPECT_EQ(app->path, bare);
    EXPECT_EQ(app->source, "Applications");
    // With no Info.plist these stay empty, while the name still comes from the folder and the
    // source from the label passed in.
    EXPECT_FALSE(app->bundle_id || app->version || app->publisher);
    EXPECT_FALSE(app->running);
    // One bundle is read here without knowledge of the others; siblings are marked by list_apps
    // once it has them all.
    EXPECT_FALSE(app->has_sibling_install);
    EXPECT_EQ(app->size.value, palvo_core::fs::measure(bare, palvo_core::ItemKind::Path).allocated);
    EXPECT_GE(app->size.value, 20000U);
    ASSERT_TRUE(app->installed_ms);
    auto ms = [](auto t) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    // One second of slack on either side allows for file system timestamps that are coarser than
    // system_clock. It is added to the recorded time here instead of subtracted from `before`,
    // which keeps the unsigned arithmetic from going below zero.
    EXPECT_GE(*app->installed_ms + 1000, ms(before));
    EXPECT_LE(*app->installed_ms, ms(after) + 1000);

    const fs::path tool =
        make_bundle(home, apps / "Tool.app",
                    xml_plist("<key>CFBundleName</key><string>Tool</string><key>CFBundleVersion</"
                              "key><string>77</string>"
                              "<key>CFBundleExecutable</key><string>tool-bin</string>"));
    app = app_from_bundle(tool, "Applications", running, Measure::Skip, apps);
    ASSERT_TRUE(app);
    // Skip leaves the size at zero although the bundle has contents on disk.
    EXPECT_EQ(app->size.value, 0U);
    EXPECT_EQ(app->version, "77");  // CFBundleVersion when there is no short version
    // The match comes from the plist's executable "tool-bin", the last part of the process line;
    // the stem "Tool" would not match it.
    EXPECT_TRUE(app->running);

    // No name left once the suffixes go, or no last component at all.
    EXPECT_FALSE(app_from_bundle(make_bundle(home, apps / ".app", std::nullopt), "x", {},
                                 Measure::Skip, apps));
    EXPECT_FALSE(app_from_bundle(apps / "..", "x", {}, Measure::Skip, apps));
    EXPECT_FALSE(app_from_bundle("/", "x", {}, Measure::Skip, apps));
}

TEST(AppsFromBundle, SafariIdOnlyForTheApplicationsFoldersSafari) {
    TempHome home;
    const fs::path apps = home.dir(home.root() / "Applications");
    const std::string no_id = xml_plist("<key>CFBundleName</key><string>Safari</string>");
    struct Case {
        fs::path bundle;
        std::optional<std::string> info;
        std::optional<std::string> want;
    };
    // The fallback id needs the name Safari, no id in the plist, and the exact path below `apps`.
    // The cases break one of these at a time, and the last one shows that an id from the plist is
    // kept as it is.
    const Case cases[] = {
        {apps / "Safari.app", no_id, "com.apple.Safari"},
        {home.home() / "Applications/Safari.app", no_id, std::nullopt},  // a copy elsewhere
        {apps / "Utilities/Safari.app", no_id, std::nullopt},
        {apps / "Browser.app", no_id, std::nullopt},  // named Safari, but not Safari.app
        {home.root() / "b/Safari.app", std::nullopt, std::nullopt},
        {home.root() / "c/Safari.app", xml_id("com.example.NotSafari"), "com.example.NotSafari"},
    };
    for (const auto& c : cases) {
        make_bundle(home, c.bundle, c.info);
        auto app = app_from_bundle(c.bundle, "s", {}, Measure::Skip, apps);
        // Stops the test when there is no record, since the next line dereferences it.
        ASSERT_TRUE(app) << c.bundle;
        EXPECT_EQ(app->bundle_id, c.want) << c.bundle;
    }
}

TEST(AppsSources, FixedFoldersThatExist) {
    TempHome home;
    macos::Layout layout;
    layout.applications = home.root() / "Applications";
    layout.system = home.root() / "System";
    const fs::path h = home.home();
    // None of the folders has been created yet, so every candidate is left out.
    EXPECT_TRUE(app_sources(layout, h).empty());

    // The full candidate list in its fixed order. The three Applications folders are searched two
    // levels deep, Setapp and PlayCover one, and only the system's folder is marked as such.
    const std::vector<AppSource> all = {
        {layout.applications, "Applications", 2, false},
        {h / "Applications", "User Applications", 2, false},
        {layout.system / "Applications", "macOS Apps", 2, true},
        {h / "Library/Application Support/Setapp/Applications", "Setapp", 1, false},
        {h / "Library/Containers/io.playcover.PlayCover/Applications", "PlayCover", 1, false},
    };
    home.dir(layout.applications);
    home.file(h / "Applications");  // a file is no source
    // A link to a folder counts as a source, and the expected entry holds the link's own path, not
    // the path of its target.
    home.link(layout.system / "Applications", home.dir("real-system-apps"));
    home.dir(all[3].path);
    home.dir(all[4].path);
    // all[1] is missing because a file stands in its place; the others keep their relative order.
    EXPECT_EQ(app_sources(layout, h), (std::vector<AppSource>{all[0], all[2], all[3], all[4]}));
}

// A fixture Mac: two Applications folders, the system's, and a Setapp folder.
class AppsInventory : public ::testing::Test {
  protected:
    TempHome home;
    // MacOs receives a pointer to this runner, so it has to outlive each platform that mac()
    // returns. Being a fixture member, it does.
    FakeRunner runner;
    macos::Layout layout;

    void SetUp() override {
        layout.applications = home.root() / "Applications";
        layout.system = home.root() / "System";
        const fs::path user = home.home() / "Applications";
        // The payloads, 300000 bytes here and 1000 in Small.app, set the order of the measured
        // list. The other bundles hold nothing beyond folders and at most a small plist.
        home.file(make_bundle(home, layout.applications / "Big.app", xml_id("com.example.big")) /
                      "Contents/MacOS/big",
                  300000);
        home.file(make_bundle(home, layout.applications / "Utilities/Small.app",
                              xml_plist("<key>CFBundleExecutable</key><string>SmallBin</string>")) /
                      "Contents/MacOS/SmallBin",
                  1000);
        // The two Twin bundles differ in the letter case of both file name and id. They exercise
        // the sibling check and also the tie between equal lower-case names.
        make_bundle(home, layout.applications / "Same.app", xml_id("com.example.Twin"));
        make_bundle(home, user / "same.app", xml_id("COM.EXAMPLE.twin"));
        make_bundle(home, user / "alpha.app", std::nullopt);
        make_bundle(home, layout.system / "Applications/Calculator.app",
                    xml_id("com.apple.calculator"));
        make_bundle(home, home.home() / "Library/Application Support/Setapp/Applications/Zed.app",
                    std::nullopt);
        // Setapp is searched one folder level deep: Too is found, Gone is not.
        make_bundle(home,
                    home.home() / "Library/Application Support/Setapp/Applications/Deep/Too.app",
                    std::nullopt);
        make_bundle(home,
                    home.home() / "Library/Application Support/Setapp/Applications/A/B/Gone.app",
                    std::nullopt);
        // Canned output for `ps`: one line ends in Small.app's executable, and the blank line must
        // match no application.
        runner.on("ps",
                  "/sbin/launchd\n/Applications/Utilities/Small.app/Contents/MacOS/SmallBin\n\n");
    }

    MacOs mac() {
        // The path is copied into the lambda, which outlives this call; a reference to the local
        // would dangle.
        const fs::path h = home.home();
        return MacOs(macos::Seams{.runner = &runner, .layout = layout, .home = [h] { return h; }});
    }
};

// All sizes are zero here, so the sort falls through to the lower-case name, which puts "alpha"
// before "Big". "Same" and "same" are then equal, and the one from the earlier source must stay
// first.
TEST_F(AppsInventory, UnmeasuredListIsByNameWithTiesInSourceOrder) {
    const MacOs platform = mac();
    auto apps = list_apps(platform, layout.applications, CancelToken{}, Measure::Skip);
    ASSERT_TRUE(apps);
    std::vector<std::string> seen;
    for (const AppInfo& a : *apps) seen.push_back(a.name + "|" + a.source);
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha|User Applications", "Big|Applications",
                                              "Calculator|macOS Apps", "Same|Applications",
                                              "same|User Applications", "Small|Applications",
                                              "Too|Setapp", "Zed|Setapp"}));
    for (const AppInfo& a : *apps) {
        EXPECT_EQ(a.size.value, 0U) << a.name;
        // Ids equal but for letter case are siblings; apps without an id never are.
        EXPECT_EQ(a.has_sibling_install, a.name == "Same" || a.name == "same") << a.name;
        EXPECT_EQ(a.running, a.name == "Small") << a.name;
    }
    // `ps` runs once for the whole inventory.
    EXPECT_EQ(runner.calls(), std::vector<std::string>{"ps -axo comm="});
}

TEST_F(AppsInventory, MeasuredListIsLargestFirst) {
    auto apps = list_apps(mac(), layout.applications, CancelToken{}, Measure::Sizes);
    ASSERT_TRUE(apps);
    // Eight of the nine bundles made in SetUp are expected, as Gone.app lies too deep.
    ASSERT_EQ(apps->size(), 8U);
    EXPECT_EQ((*apps)[0].name, "Big");
    EXPECT_EQ((*apps)[1].name, "Small");
    // Neighbours may be equal, because several of the small bundles can take up the same space.
    for (std::size_t i = 1; i < apps->size(); ++i) EXPECT_GE((*apps)[i - 1].size, (*apps)[i].size);
    EXPECT_EQ((*apps)[0].size.value,
              palvo_core::fs::measure((*apps)[0].path, palvo_core::ItemKind::Path).allocated);
}

// Cancellation is not an error: the result holds a value, and the list in it is empty because no
// folder was searched.
TEST_F(AppsInventory, CancelledBeforeTheCallGivesAnEmptyList) {
    CancelToken cancel;
    cancel.cancel();
    auto apps = list_apps(mac(), layout.applications, cancel, Measure::Sizes);
    ASSERT_TRUE(apps);
    EXPECT_TRUE(apps->empty());
}

}  // namespace
}  // namespace palvo_platform::apps
