// Reading fixture descriptions and wiring the commands to them.
#include "desktop/host/fixture.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "rules/expand.hpp"

namespace palvo_desktop_lib::testing {

namespace {

using palvo_core::json::Json;

// The fixture world has no system tools: every program fails to start.
class NoToolsRunner final : public palvo_core::runner::Runner {
  public:
    // The failure comes back as an ordinary error result naming the program, so a caller handles
    // it like a tool that is not installed; no process is created.
    palvo_core::Result<palvo_core::runner::Output> run(
        const palvo_core::runner::Command& command) override {
        return palvo_core::fail(palvo_core::PalvoError::other("could not start " + command.program +
                                                              ": not available in a fixture"));
    }
};

// Member order matters: `commands` is built from `runner`, so `runner` must be declared first. It
// is then also destroyed last, after the cache that was given it.
struct FixtureWorld {
    NoToolsRunner runner;
    palvo_rules::CommandCache commands{runner};
};

// Built on the first call and kept until the process exits, so pointers to its members can be
// stored in options and samplers without an owner. All fixtures in one process share this runner
// and cache.
FixtureWorld& world() {
    static FixtureWorld instance;
    return instance;
}

std::unexpected<std::string> bad(std::string_view where, std::string_view what) {
    return std::unexpected(std::string(where) + ": " + std::string(what));
}

// Also what makes a key required: callers pass a null Json for a missing key, and null is not a
// string, so it fails here.
std::expected<std::string, std::string> text_of(const Json& j, std::string_view where) {
    if (!j.is_string()) return bad(where, "expected a string");
    return j.get<std::string>();
}

// Two layers: the outer expected is a reading failure, the inner optional says whether the key was
// given. A missing key and an explicit null both read as none, while "" counts as given.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* key,
                                                                     std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    auto text = text_of(*it, std::string(where) + "." + key);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(*text);
}

// A missing key counts as 0. Unlike in optional_text, an explicit null is not treated as missing
// but handed to read_u64.
std::expected<std::uint64_t, std::string> count_of(const Json& object, const char* key,
                                                   std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    auto n = palvo_core::json::read_u64(*it);
    if (!n) return bad(std::string(where) + "." + key, n.error());
    return *n;
}

// A missing key is false; anything present but not a boolean, null included, fails.
std::expected<bool, std::string> flag_of(const Json& object, const char* key,
                                         std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (!it->is_boolean()) return bad(std::string(where) + "." + key, "expected a boolean");
    return it->get<bool>();
}

// The value of a reading, or its type's empty value after noting the first failure.
template <class T>
T take(std::expected<T, std::string> result, std::string& error) {
    // Lets a reader go through all its fields in a straight line and check `error` once at the
    // end. An empty `error` means no failure so far, so later failures never replace the first.
    if (result) return std::move(*result);
    if (error.empty()) error = std::move(result.error());
    return T{};
}

// Only name and path are required. With the name missing and a bad size in the first entry, the
// result is "apps[0].name: expected a string", since the name is read first.
std::expected<palvo_core::AppInfo, std::string> read_app(const Json& j, const std::string& where) {
    if (!j.is_object()) return bad(where, "expected an object");
    std::string error;
    palvo_core::AppInfo app;
    app.name = take(text_of(j.value("name", Json()), where + ".name"), error);
    // After a failed reading this expands an empty text; the result is dropped at the error check
    // below.
    app.path =
        palvo_core::paths::expand(take(text_of(j.value("path", Json()), where + ".path"), error));
    app.bundle_id = take(optional_text(j, "bundle_id", where), error);
    app.version = take(optional_text(j, "version", where), error);
    app.publisher = take(optional_text(j, "publisher", where), error);
    app.source = take(optional_text(j, "source", where), error).value_or("Applications");
    app.size = palvo_core::Bytes{take(count_of(j, "size", where), error)};
    app.running = take(flag_of(j, "running", where), error);
    app.has_sibling_install = take(flag_of(j, "has_sibling_install", where), error);
    if (!error.empty()) return std::unexpected(error);
    return app;
}

// Only mount_point is required, and it is kept as written, without the expansion an application's
// path gets.
std::expected<palvo_core::Volume, std::string> read_volume(const Json& j,
                                                           const std::string& where) {
    if (!j.is_object()) return bad(where, "expected an object");
    std::string error;
    palvo_core::Volume v;
    v.name = take(optional_text(j, "name", where), error).value_or("");
    v.mount_point = take(text_of(j.value("mount_point", Json()), where + ".mount_point"), error);
    v.filesystem = take(optional_text(j, "filesystem", where), error).value_or("apfs");
    v.total = palvo_core::Bytes{take(count_of(j, "total", where), error)};
    v.free = palvo_core::Bytes{take(count_of(j, "free", where), error)};
    v.is_root = take(flag_of(j, "is_root", where), error);
    v.is_removable = take(flag_of(j, "is_removable", where), error);
    if (!error.empty()) return std::unexpected(error);
    return v;
}

// Returns at the first failure instead of gathering through take(), since later steps need the
// values already read.
std::expected<palvo_platform::LeftoverRoot, std::string> read_root(const Json& j,
                                                                   const std::string& where) {
    using palvo_platform::leftovers::MatchBy;
    if (!j.is_object()) return bad(where, "expected an object");
    palvo_platform::LeftoverRoot root;
    auto path = text_of(j.value("path", Json()), where + ".path");
    if (!path) return std::unexpected(path.error());
    root.path = palvo_core::paths::expand(*path);
    auto depth = count_of(j, "depth", where);
    // A failed reading and a number out of range get the same message. The check comes before the
    // narrowing cast, where 256 would otherwise turn into 0.
    if (!depth || *depth > 1) return bad(where + ".depth", "expected 0 or 1");
    root.depth = static_cast<std::uint8_t>(*depth);
    auto match_by = optional_text(j, "match_by", where);
    if (!match_by) return std::unexpected(match_by.error());
    // A missing or null mode means "bundle-id"; an empty text is a given mode and is refused as
    // unknown.
    const std::string mode = match_by->value_or("bundle-id");
    if (mode == "bundle-id") {
        root.match_by = MatchBy::BundleId;
    } else if (mode == "name") {
        root.match_by = MatchBy::Name;
    } else if (mode == "bundle-id-or-name") {
        root.match_by = MatchBy::BundleIdOrName;
    } else if (mode == "group-container") {
        root.match_by = MatchBy::GroupContainer;
    } else {
        return bad(where + ".match_by", "unknown mode " + mode);
    }
    auto tag = optional_text(j, "tag", where);
    if (!tag) return std::unexpected(tag.error());
    // `*tag` is the optional and `**tag` its text. Without a tag, root.tag keeps its default.
    if (*tag) {
        auto category = palvo_core::Category::parse(**tag);
        if (!category) return bad(where + ".tag", "unknown category " + **tag);
        root.tag = *category;
    }
    return root;
}

// `read` gets each element with its place, such as "apps[2]", which starts its error messages. A
// missing key gives an empty list, but null is refused as not an array. One bad element fails the
// whole list.
template <class T, class Read>
std::expected<std::vector<T>, std::string> read_list(const Json& top, const char* key, Read read) {
    std::vector<T> out;
    const auto it = top.find(key);
    if (it == top.end()) return out;
    if (!it->is_array()) return bad(key, "expected an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto one = read((*it)[i], std::string(key) + "[" + std::to_string(i) + "]");
        if (!one) return std::unexpected(one.error());
        out.push_back(std::move(*one));
    }
    return out;
}

}  // namespace

// Sections are read in a fixed order and the first failure ends the reading, so a caller never
// gets a partly filled fixture. Unknown top-level keys are ignored.
std::expected<Fixture, std::string> read_fixture(std::string_view text) {
    auto parsed = palvo_core::json::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object()) return std::unexpected(std::string("a fixture is one JSON object"));
    const Json& top = *parsed;
    Fixture fixture;

    auto apps = read_list<palvo_core::AppInfo>(top, "apps", read_app);
    if (!apps) return std::unexpected(apps.error());
    fixture.apps = std::move(*apps);
    auto volumes = read_list<palvo_core::Volume>(top, "volumes", read_volume);
    if (!volumes) return std::unexpected(volumes.error());
    fixture.volumes = std::move(*volumes);
    auto roots = read_list<palvo_platform::LeftoverRoot>(top, "leftover_roots", read_root);
    if (!roots) return std::unexpected(roots.error());
    fixture.leftover_roots = std::move(*roots);
    auto running = read_list<std::string>(
        top, "running", [](const Json& j, const std::string& where) { return text_of(j, where); });
    if (!running) return std::unexpected(running.error());
    fixture.running = std::move(*running);

    // Once the object is present, an id left out is 0, not the process's own: {"uid": 501} gives
    // euid 0 and uid 501. Only leaving out "user_ids" altogether keeps the ids unset.
    if (const auto it = top.find("user_ids"); it != top.end()) {
        if (!it->is_object()) return bad("user_ids", "expected an object");
        auto euid = count_of(*it, "euid", "user_ids");
        auto uid = count_of(*it, "uid", "user_ids");
        if (!euid) return std::unexpected(euid.error());
        if (!uid) return std::unexpected(uid.error());
        // Checked before the casts below, which would wrap 4294967296 to 0.
        if (*euid > UINT32_MAX || *uid > UINT32_MAX)
            return bad("user_ids", "an id does not fit 32 bits");
        fixture.user_ids = palvo_engine::UserIds{static_cast<std::uint32_t>(*euid),
                                                 static_cast<std::uint32_t>(*uid)};
    }
    auto log = optional_text(top, "opener_log", "fixture");
    if (!log) return std::unexpected(log.error());
    if (*log) fixture.opener_log = palvo_core::paths::expand(**log);
    return fixture;
}

// Puts the file's name before any reading error, as in "f.json: apps[0].name: expected a string".
std::expected<Fixture, std::string> load_fixture(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto fixture = read_fixture(text);
    if (!fixture) return std::unexpected(file.string() + ": " + fixture.error());
    return fixture;
}

// The closures below capture `platform` by value, although it is a reference here: each holds its
// own FakePlatform and stays valid after the returned object is gone. All the setters must
// therefore run before the closures are made.
std::unique_ptr<FixtureServices> make_fixture_services(const Fixture& fixture) {
    auto made = std::make_unique<FixtureServices>();
    palvo_platform::FakePlatform& platform = made->platform;
    platform.set_apps(fixture.apps);
    platform.set_running_executables(fixture.running);
    // An empty list, given or by omission, leaves the fake's own volumes and mount points alone.
    // Otherwise both are set from the same entries, so they agree.
    if (!fixture.volumes.empty()) {
        platform.set_volumes(fixture.volumes);
        std::vector<std::filesystem::path> mounts;
        for (const auto& v : fixture.volumes) mounts.push_back(v.mount_point);
        platform.set_mount_points(std::move(mounts));
    }
    platform.set_leftover_roots(fixture.leftover_roots);
    platform.set_trash_target(palvo_core::paths::home_dir() / ".Trash");

    // The same object is held twice, so what the commands ask of the services' opener can be read
    // back through `made->opener`.
    made->opener = std::make_shared<RecordingOpener>(fixture.opener_log);
    made->services.opener = made->opener;
    made->services.platform = [platform] { return platform.handle(); };
    // Runs for each request for options, giving a fresh set each time. `commands` can be a plain
    // pointer because world() lasts as long as the process.
    made->services.engine_options = [platform, ids = fixture.user_ids] {
        palvo_engine::EngineOptions options;
        options.platform = platform.handle();
        options.ids = ids;
        options.commands = &world().commands;
        // Never a volume's own Trash: only the home folder's, which undo knows.
        options.trash_roots = [](const std::filesystem::path&) {
            // The path asked about is ignored, so every path gets the same roots. The home folder
            // is looked up at each call, not fixed when the fixture is made.
            const std::filesystem::path home = palvo_core::paths::home_dir();
            // The uid is this process's real one, even when the fixture sets user_ids.
            return palvo_core::fs::TrashRoots{home / ".palvo-fixture-no-volume", home,
                                              static_cast<std::uint32_t>(::getuid())};
        };
        return options;
    };
    return made;
}

// Copies the platform into the closure, so the sampler does not depend on the caller's object
// staying alive. Its runner is the shared one that fails every program, so no system tool is
// started through it.
std::unique_ptr<palvo_stats::Sampler> make_fixture_sampler(
    const palvo_platform::FakePlatform& platform) {
    palvo_stats::SamplerSeams seams;
    seams.platform = [platform] { return platform.handle(); };
    seams.runner = &world().runner;
    return std::make_unique<palvo_stats::Sampler>(std::move(seams));
}

}  // namespace palvo_desktop_lib::testing
