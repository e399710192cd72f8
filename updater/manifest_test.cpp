// Feed addresses, and the strict reading and checks of the release manifest.
#include "updater/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fixture.hpp"
#include "updater/feed.hpp"

namespace palvo_updater::manifest {
namespace {

// Pins down what the manifest reader accepts, the exact words of its faults, the file name rules
// and the addresses derived from the feed variable. Two small helpers build manifest text from
// pieces, so that a test can spoil one piece and leave the rest valid. A table of texts and
// expected messages covers reading and checks in turn; the later tests look at the values read and
// at single functions. This digest is the valid one used wherever the digest is not the point of a
// test.
const std::string kHex(64, 'a');

// The size is passed as text, so that a case can give a quoted "10" or a number at the limit of 64
// bits. Nothing is escaped: the arguments must already be valid inside a JSON string.
std::string artifact(const std::string& file, const std::string& sha = kHex,
                     const std::string& size = "10") {
    return R"({"file": ")" + file + R"(", "sha256": ")" + sha + R"(", "size": )" + size + "}";
}

std::string manifest_text(const std::string& artifacts, const std::string& version = "0.2.0",
                          const std::string& schema = "1") {
    return "{\n  \"schema\": " + schema + ",\n  \"version\": \"" + version +
           "\",\n  \"date\": \"2026-12-01\",\n  \"notes\": \"Faster scans\",\n  \"artifacts\": " +
           artifacts + "\n}";
}

struct Case {
    std::string name;
    std::string text;
    std::string
        error;  // empty: accepted; else the message, or its beginning when it ends with "..."
};

// Several rows carry two faults to fix the order of the checks. The blank version comes with
// schema 7, yet the version is named; "../P.dmg" is a refused name, yet the bad digest of "linux"
// is named first, because that key sorts before "macos".
TEST(Manifest, ReadingAndChecksGiveTheFirstFault) {
    const std::string mac = R"({"macos": )" + artifact("Palvo-0.2.0.dmg") + "}";
    // A column is where the reader stood when it noticed the fault. A missing field shows only at
    // the closing brace, column 63 in the "missing date" row; a repeated key is noticed at its
    // closing quote, column 39. The number 2 given as a version stands in column 26, but the fault
    // is at column 27, the comma that ends it. In the array form a wrong type is met before a
    // wrong length: ["Palvo.dmg", 5] fails at `sha256`, while two texts fail only at the closing
    // bracket, with length 2.
    const std::vector<Case> cases = {
        {"complete", manifest_text(mac), ""},
        {"empty artifacts", manifest_text("{}"), ""},
        {"unknown keys skipped",
         R"({"channel": {"a": [1, {"b": 2}]}, "schema": 0, "version": "1", "date": "", "notes": "", "artifacts": {}})",
         ""},
        {"white space after the value", manifest_text(mac) + "\n\t ", ""},
        {"missing date", R"({"schema": 1, "version": "0.2.0", "notes": "", "artifacts": {}})",
         "Malformed manifest: missing field `date` at line 1, column 63"},
        {"missing artifact size",
         manifest_text(R"({"macos": {"file": "a.dmg", "sha256": ")" + kHex + R"("}})"),
         "Malformed manifest: missing field `size` at line 6..."},
        {"duplicate field",
         R"({"schema": 1, "version": "1", "version": "2", "date": "", "notes": "", "artifacts": {}})",
         "Malformed manifest: duplicate field `version` at line 1, column 39"},
        {"duplicate artifact field",
         manifest_text(R"({"macos": {"file": "a", "file": "b", "sha256": "", "size": 1}})"),
         "Malformed manifest: duplicate field `file`..."},
        {"text after the value", manifest_text(mac) + " x",
         "Malformed manifest: parse error at line 7, column 3: syntax error..."},
        {"not an object", "7",
         "Malformed manifest: invalid type: expected struct ReleaseManifest, found 7 at line 1, "
         "column 1"},
        {"artifact not a record", manifest_text(R"({"macos": "Palvo.dmg"})"),
         "Malformed manifest: invalid type: expected struct Artifact, found a string at line 6..."},
        {"artifacts as an array", manifest_text("[]"),
         "Malformed manifest: invalid type: expected a map of platform keys to artifacts for field "
         "`artifacts`, found an array..."},
        {"version not a string",
         R"({"schema": 1, "version": 2, "date": "", "notes": "", "artifacts": {}})",
         "Malformed manifest: invalid value for field `version`: expected a string, found 2 at "
         "line 1, column 27"},
        {"date null",
         R"({"schema": 1, "version": "2", "date": null, "notes": "", "artifacts": {}})",
         "Malformed manifest: invalid value for field `date`: expected a string, found null..."},
        {"notes an object",
         R"({"schema": 1, "version": "2", "date": "", "notes": {}, "artifacts": {}})",
         "Malformed manifest: invalid value for field `notes`: expected a string, found an "
         "object..."},
        {"schema negative", manifest_text("{}", "0.2.0", "-1"),
         "Malformed manifest: invalid value for field `schema`: expected an unsigned integer of at "
         "most 4294967295, found -1..."},
        {"schema beyond 32 bits", manifest_text("{}", "0.2.0", "4294967296"),
         "Malformed manifest: invalid value for field `schema`: expected an unsigned integer of at "
         "most 4294967295, found 4294967296..."},
        {"schema fractional", manifest_text("{}", "0.2.0", "1.0"),
         "Malformed manifest: invalid value for field `schema`..."},
        {"size a string", manifest_text(R"({"macos": )" + artifact("a.dmg", kHex, "\"10\"") + "}"),
         "Malformed manifest: invalid value for field `size`: expected an unsigned integer, found "
         "a string..."},
        {"array form", R"([1, "0.2.0", "d", "n", {"macos": ["Palvo.dmg", ")" + kHex + R"(", 5]}])",
         ""},
        {"array form too short", R"([1, "0.2.0", "d", "n"])",
         "Malformed manifest: invalid length 4, expected struct ReleaseManifest with 5 elements at "
         "line 1, column 22"},
        {"array form too long", R"([1, "0.2.0", "d", "n", {}, 6])",
         "Malformed manifest: invalid length 6, expected struct ReleaseManifest with 5 "
         "elements..."},
        {"artifact array too short", R"([1, "0.2.0", "d", "n", {"macos": ["Palvo.dmg", 5]}])",
         "Malformed manifest: invalid value for field `sha256`: expected a string, found 5..."},
        {"artifact array of two texts", R"([1, "0.2.0", "d", "n", {"macos": ["Palvo.dmg", "x"]}])",
         "Malformed manifest: invalid length 2, expected struct Artifact with 3 elements..."},
        {"blank version first", manifest_text(mac, " \\t", "7"),
         "The manifest carries no version."},
        {"schema 2", manifest_text(mac, "0.2.0", "2"),
         "Manifest schema 2 is newer than this build understands."},
        {"schema 0", manifest_text(mac, "0.2.0", "0"), ""},
        {"digest of 63",
         manifest_text(R"({"macos": )" + artifact("P.dmg", std::string(63, 'a')) + "}"),
         "P.dmg has no usable SHA256."},
        {"digest of 65",
         manifest_text(R"({"macos": )" + artifact("P.dmg", std::string(65, 'a')) + "}"),
         "P.dmg has no usable SHA256."},
        {"digest with g",
         manifest_text(R"({"macos": )" + artifact("P.dmg", std::string(63, 'a') + "g") + "}"),
         "P.dmg has no usable SHA256."},
        {"digest in upper case",
         manifest_text(R"({"macos": )" + artifact("P.dmg", std::string(64, 'F')) + "}"), ""},
        {"keys in key order",
         manifest_text(R"({"macos": )" + artifact("../P.dmg") + R"(, "linux": )" +
                       artifact("L.tar", "xyz") + "}"),
         "L.tar has no usable SHA256."},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure below, as the rows share the same assertions.
        SCOPED_TRACE(c.name);
        const auto parsed = parse_manifest(c.text);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a manifest.
            EXPECT_TRUE(parsed) << parsed.error();
        } else if (c.error.ends_with("...")) {
            // Has to be an assertion that ends the test, since error() may only be read when there
            // is no value. The rows after a wrongly accepted text are then not run.
            ASSERT_FALSE(parsed);
            // Cuts off the three dots and compares the beginning only, for messages whose end is
            // the parser's wording or a position of no interest to the row.
            EXPECT_TRUE(parsed.error().starts_with(c.error.substr(0, c.error.size() - 3)))
                << parsed.error();
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

// The text lists "macos", "linux" and "macos" again, with a different file each time.
TEST(Manifest, KeepsTextsAsWrittenAndTheLastOfARepeatedPlatformKey) {
    const auto parsed = parse_manifest(
        R"({"schema": 1, "version": " v0.2.0 ", "date": "today", "notes": "a\nb", "artifacts": {"macos": )" +
        artifact("First.dmg") + R"(, "linux": )" + artifact("L.tar", std::string(64, 'B'), "0") +
        R"(, "macos": )" + artifact("Second.dmg", kHex, "18446744073709551615") + "}}");
    ASSERT_TRUE(parsed) << parsed.error();
    // The blanks and the leading "v" survive: the check for a blank version trims only for its own
    // comparison.
    EXPECT_EQ(parsed->version, " v0.2.0 ");
    EXPECT_EQ(parsed->notes, "a\nb");
    // Three entries but two keys, since the second "macos" replaced the first.
    ASSERT_EQ(parsed->artifacts.size(), 2u);
    // "linux" comes first although the text begins with "macos", because the map sorts its keys.
    EXPECT_EQ(parsed->artifacts.begin()->first, "linux");
    // The size is 2 to the power of 64 less 1, the largest the field can hold; a detour through a
    // floating-point number would change it. The parentheses around the Artifact keep the macro
    // from splitting it at its commas.
    EXPECT_EQ(parsed->artifacts.at("macos"),
              (Artifact{"Second.dmg", kHex, 18446744073709551615ULL}));

    const auto chosen = artifact_for(*parsed);
    // Two layers are tested: that the choice did not fail, and that it found a file.
    ASSERT_TRUE(chosen && *chosen);
    EXPECT_EQ((*chosen)->first, "macos");
    EXPECT_EQ((*chosen)->second.file, "Second.dmg");

    // A release for another platform only is still a valid manifest. The choice succeeds and is
    // empty, so the one star below reaches the optional and not an artifact.
    const auto other = parse_manifest(manifest_text(R"({"linux": )" + artifact("L.tar") + "}"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(artifact_for(*other));
    EXPECT_FALSE(*artifact_for(*other));

    // The array form has to give the same record as the object form, with file, digest and size
    // taken by position.
    const auto arrays =
        parse_manifest(R"([1, "0.2.0", "d", "n", {"macos": ["Palvo.dmg", ")" + kHex + R"(", 5]}])");
    ASSERT_TRUE(arrays);
    EXPECT_EQ(arrays->artifacts.at("macos"), (Artifact{"Palvo.dmg", kHex, 5}));
}

TEST(Manifest, SafeFileNames) {
    // "..." is accepted because only "." and ".." have a special meaning as path components.
    for (const std::string name : {"Palvo-0.2.0+1_beta-2.dmg", "...", "Palvo 0.2.0.dmg", "a"}) {
        EXPECT_TRUE(is_safe_file_name(name)) << name;
    }
    // Besides path separators this covers brackets, the two UTF-8 bytes of an accented letter, a
    // tab, "~" and "%", none of which are in the permitted set.
    for (const std::string name : {"", ".", "..", "../Palvo.dmg", "a/b", "/Palvo.dmg",
                                   "Palvo[1].dmg", "Pal\xC3\xA9vo.dmg", "a\tb", "a~b", "a%20b"}) {
        EXPECT_FALSE(is_safe_file_name(name)) << name;
    }
    // The digest is valid and the name ends in ".dmg", so the slash is the only thing left to
    // refuse.
    const auto refused = parse_manifest(manifest_text(R"({"macos": )" + artifact("a/b.dmg") + "}"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a/b.dmg is not a safe artifact file name.");
}

// A release that is not signed is opened for the user: a script or an
// application of any other type would run at once, so only a disk image or a
// zip archive is taken as this platform's file.
TEST(Manifest, OnlyADiskImageOrAZipIsInstallable) {
    // Each name also has to pass the check of permitted characters, as parse_manifest applies
    // both.
    for (const std::string name : {"Palvo 9.0.0.dmg", "Palvo.DMG", "Palvo-9.zip", "a.Zip"}) {
        EXPECT_TRUE(is_installable_file_name(name)) << name;
        EXPECT_TRUE(parse_manifest(manifest_text(R"({"macos": )" + artifact(name) + "}"))) << name;
    }
    // Only the last ending counts, so "Palvo.dmg.command" is refused; ".dmg" has nothing before
    // its suffix and "Palvo-dmg" lacks the dot. All of them use permitted characters, so
    // parse_manifest gets as far as the check of the type.
    for (const std::string name : {"Palvo 9.0.0.command", "Palvo.app", "Palvo.pkg", "Palvo.sh",
                                   "Palvo.dmg.command", ".dmg", "Palvo.tar", "Palvo-dmg"}) {
        EXPECT_FALSE(is_installable_file_name(name)) << name;
        const auto refused = parse_manifest(manifest_text(R"({"macos": )" + artifact(name) + "}"));
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), name +
                                       " is neither a disk image (.dmg) nor a zip archive "
                                       "(.zip); Palvo installs only those.");
    }
    // Another platform's file is never opened here, so its type does not matter.
    EXPECT_TRUE(parse_manifest(manifest_text(R"({"linux": )" + artifact("L.AppImage") +
                                             R"(, "macos": )" + artifact("P.dmg") + "}")));
    // A manifest made in memory meets the same rule at the choice of the file.
    ReleaseManifest made;
    // Built without parse_manifest, so none of its checks have run; artifact_for has to refuse the
    // file by itself.
    made.version = "9.0.0";
    made.artifacts["macos"] = Artifact{"Palvo 9.0.0.command", kHex, 5};
    const auto chosen = artifact_for(made);
    ASSERT_FALSE(chosen);
    EXPECT_THAT(chosen.error(), ::testing::HasSubstr("Palvo 9.0.0.command is neither"));
}

TEST(Feed, AddressesFollowTheVariableAndEncodeFileNames) {
    const std::string builtin = "https://updates.palvo.example/palvo-update.json";
    // An unset, empty or blank variable gives the built-in address, and so does one that is not
    // valid UTF-8, as the byte FF never occurs there. White space around a usable address is
    // dropped.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, builtin},
        {"", builtin},
        {" \t\n", builtin},
        {std::string("https://x.test/\xFF"), builtin},
        {"  https://feed.test/m.json\n", "https://feed.test/m.json"},
    };
    for (const auto& [variable, url] : cases) {
        EXPECT_EQ(feed::manifest_url_for(variable ? std::optional<std::string_view>(*variable)
                                                  : std::nullopt),
                  url);
    }

    {
        // The inner block ends this override before the next one is made for the same variable.
        palvo_testing::EnvOverride unset("PALVO_UPDATE_URL", std::nullopt);
        EXPECT_EQ(feed::manifest_url(), builtin);
        EXPECT_EQ(feed::signature_url(), "https://updates.palvo.example/palvo-update.sig");
    }
    palvo_testing::EnvOverride set("PALVO_UPDATE_URL",
                                   "  https://feed.test/a/b/palvo-update.json  ");
    EXPECT_EQ(feed::manifest_url(), "https://feed.test/a/b/palvo-update.json");
    // The signature is looked for next to the manifest: the last part of the address is replaced
    // and the folder "/a/b/" is kept.
    EXPECT_EQ(feed::signature_url(), "https://feed.test/a/b/palvo-update.sig");
    EXPECT_EQ(feed::raw_asset_url("Palvo-0.2.0.dmg"), "https://feed.test/a/b/Palvo-0.2.0.dmg");
    // Leading slashes of the file name are dropped, so the address has no empty part between
    // folder and file.
    EXPECT_EQ(feed::raw_asset_url("//Palvo-0.2.0.dmg"), "https://feed.test/a/b/Palvo-0.2.0.dmg");
    // curl refuses an address with a raw space; "+" would read as a space to some servers.
    EXPECT_EQ(feed::raw_asset_url("Palvo 0.2.0+1~x.dmg"),
              "https://feed.test/a/b/Palvo%200.2.0%2B1~x.dmg");
    // Whatever follows the last slash is replaced, here nothing at all, so no second slash
    // appears.
    EXPECT_EQ(feed::raw_asset_url_for("https://feed.test/a/", "P.dmg"),
              "https://feed.test/a/P.dmg");
    // Without any slash in the base there is nothing to cut off, and the name is joined on with
    // one.
    EXPECT_EQ(feed::raw_asset_url_for("feed", "P.dmg"), "feed/P.dmg");
}

}  // namespace
}  // namespace palvo_updater::manifest
