// Category parsing, enum wire forms, totals and the JSON of applications and volumes.
#include "core/model.hpp"

#include <gtest/gtest.h>

#include "core/bytes.hpp"

namespace palvo_core::model {
namespace {

// Checks the shared records through their public functions, with tables of inputs and expected
// values where many spellings matter. Error texts and JSON are compared as whole strings, so a
// changed word or a moved key fails here. The last two tests cover the digit grouping and Base64
// helpers of the bytes component.
TEST(CategoryParse, AcceptsNamesAliasesAndLooseSpelling) {
    const std::pair<const char*, Category::Value> cases[] = {
        {"system-junk", Category::SystemJunk},
        {"temp", Category::SystemJunk},
        {"system junk", Category::SystemJunk},
        {" App_Caches ", Category::AppCaches},
        {"APP CACHES", Category::AppCaches},
        {"application-caches", Category::AppCaches},
        {"Browser Caches", Category::BrowserCaches},
        {"browser_cache", Category::BrowserCaches},
        {"WEB", Category::BrowserCaches},
        {"\u3000web\t", Category::BrowserCaches},
        {"--logs--", Category::Logs},
        {"crash-reports", Category::Logs},
        {"XCODE", Category::Developer},
        {"artifacts", Category::ProjectArtifacts},
        {"trash", Category::Trash},
        {"Localization", Category::LanguagePacks},
        {"languages", Category::LanguagePacks},
        {"uninstall leftovers", Category::Leftovers},
    };
    for (const auto& [text, want] : cases) {
        auto got = Category::parse(text);
        // Stops the test on a miss, because the next line reads the value.
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(got->value(), want) << text;
    }
}

// Parsing folds case, spaces and outer hyphens but repairs nothing else: a doubled inner hyphen, a
// wrong letter or an added sign leaves the text unknown.
TEST(CategoryParse, RefusesUnknownAndEmptyTexts) {
    // "TRÄSH" differs from "trash" only by a non-ASCII capital, which is not lowered.
    for (const char* text : {"", "   ", "-", "cachez", "app--caches", "TR\u00c4SH", "trash!"}) {
        EXPECT_FALSE(Category::parse(text).has_value()) << text;
    }
}

TEST(Category, SlugsWireNamesAndOrder) {
    const auto& all = Category::all();
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all.front().slug(), "system");
    EXPECT_EQ(Category(Category::ProjectArtifacts).slug(), "projects");
    EXPECT_EQ(Category(Category::LanguagePacks).wire_name(), "language-packs");
    // Both sides convert to their enumerators, 6 and 8, so this pins the sort order to the
    // declaration order.
    EXPECT_LT(Category(Category::Trash), Category(Category::Leftovers));
    // The conversion must go through to_json and give the name, not the number 2.
    Json j = Category(Category::BrowserCaches);
    EXPECT_EQ(j, "browser-caches");
}

TEST(EnumReaders, AcceptExactWireNamesAndTheObjectForm) {
    EXPECT_EQ(read_delete_mode(Json("trash")), DeleteMode::Trash);
    EXPECT_EQ(read_delete_mode(Json::parse(R"({"permanent":null})")), DeleteMode::Permanent);
    EXPECT_EQ(read_item_kind(Json("contents")), ItemKind::Contents);

    // Unlike Category::parse, these readers do not fold case, so one capital is enough to fail.
    auto capital = read_delete_mode(Json("Trash"));
    ASSERT_FALSE(capital.has_value());
    EXPECT_EQ(capital.error(), "unknown variant `Trash`, expected `trash` or `permanent`");
    // With three names the list takes its "one of" form, where two are joined by "or".
    EXPECT_EQ(read_item_kind(Json("dir")).error(),
              "unknown variant `dir`, expected one of `path`, `contents`, `file`");
    EXPECT_FALSE(read_delete_mode(Json("PERMANENT")).has_value());
    EXPECT_FALSE(read_delete_mode(Json(1)).has_value());
    EXPECT_FALSE(read_item_kind(Json::array({"path"})).has_value());
    // A single known key is not enough: its value must be null.
    EXPECT_FALSE(read_item_kind(Json::parse(R"({"path":1})")).has_value());
}

TEST(Totals, SaturateAndCountEveryItem) {
    ScanReport empty;
    EXPECT_EQ(empty.total_all(), 0u);
    ScanReport report;
    CleanupItem a;
    a.allocated = 1ULL << 63;
    // The lock is set to show that a locked item still counts in the total.
    a.lock = LockReason::Protected;
    CleanupItem b;
    b.allocated = 1ULL << 63;
    report.items = {a, b};
    // 2^63 + 2^63 is 2^64, one more than the type holds, so the sum stays at the maximum.
    EXPECT_EQ(report.total_all(), UINT64_MAX);
    UninstallPlan plan;
    b.allocated = 5;
    plan.push(b);
    // The same item pushed twice is not merged, so the total is 5 + 5.
    plan.push(b);
    EXPECT_EQ(plan.total(), 10u);
}

TEST(CleanupItem, BuildersReplaceFields) {
    // Two notes are set on purpose: the second must replace the first, or the text below would
    // hold both.
    CleanupItem item = CleanupItem{}
                           .with_note(palvo_core::message::make("review"))
                           .with_note(palvo_core::message::make("running", "Editor"))
                           .with_rule("logs-user")
                           .with_anchors({"/a", "/b"});
    EXPECT_EQ(item.note_text(), "Editor is running");
    EXPECT_EQ(item.rule_id, "logs-user");
    EXPECT_EQ(item.anchors.size(), 2u);
}

TEST(AppInfo, KeyIsBundleIdUnlessBlank) {
    AppInfo app;
    app.path = "/Applications/Foo.app";
    EXPECT_EQ(app.key(), "/Applications/Foo.app");
    app.bundle_id = "com.example.foo";
    EXPECT_EQ(app.key(), "com.example.foo");
    // Blank ids would let unrelated applications share one key.
    for (const char* blank : {"", "  "}) {
        app.bundle_id = blank;
        EXPECT_EQ(app.key(), "/Applications/Foo.app");
    }
    app.bundle_id.reset();
    // The byte 0xFF cannot occur in UTF-8, so the key shows the replacement character in its
    // place.
    app.path = std::string("/Applications/F\xff.app");
    EXPECT_EQ(app.key(), "/Applications/F\uFFFD.app");
}

TEST(Json, AppInfoAndVolumeKeepAllKeysInOrder) {
    AppInfo app;
    app.name = "Foo";
    app.path = "/Applications/Foo.app";
    app.source = "applications";
    // The optional fields were left unset and must appear as null rather than drop out.
    EXPECT_EQ(
        Json(app).dump(),
        R"({"name":"Foo","bundle_id":null,"path":"/Applications/Foo.app","version":null,"size":0,)"
        R"("source":"applications","running":false,"has_sibling_install":false,"publisher":null,)"
        R"("installed_ms":null})");
    // The values follow the member order of Volume: total before free, then is_root before
    // is_removable.
    Volume v{"Macintosh HD", "/", Bytes{500}, Bytes{100}, true, false, "apfs"};
    EXPECT_EQ(Json(v).dump(),
              R"({"name":"Macintosh HD","mount_point":"/","total":500,"free":100,"is_root":true,)"
              R"("is_removable":false,"filesystem":"apfs"})");
}

TEST(FormatThousands, GroupsDigits) {
    // 999 and 1000 lie on either side of the first comma, 100000 must not begin with one, and the
    // last case is the largest value, with 20 digits.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {12, "12"},
        {999, "999"},
        {1000, "1,000"},
        {100000, "100,000"},
        {1234567, "1,234,567"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(bytes::format_thousands(n), want);
}

TEST(Base64, RoundTripsBytesAndRefusesOtherTexts) {
    // The last text gives its length of 7 because it holds a zero byte, at which a plain literal
    // would end.
    const std::pair<std::string, const char*> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("/caf\xE9\0\xFF", 7), "L2NhZukA/w=="},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(bytes::to_base64(raw), text);
        EXPECT_EQ(bytes::from_base64(text), raw) << text;
    }
    // These cover missing or excess padding, padding in the middle, foreign characters and a
    // space. "Zh==" has the right shape, but its unused low bits are not zero; "Zg==" is the one
    // accepted spelling of "f".
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9=Zm9v", "Zm9v!A==", "====", "Zm8 "})
        EXPECT_EQ(bytes::from_base64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace palvo_core::model
