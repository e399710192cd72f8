// A fixture description for palvo-host and the command layer's tests: fake
// applications, running programs, volumes, leftover folders and user ids,
// read from a JSON file, and the services that make the commands use them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/host/recording_opener.hpp"
#include "engine/engine.hpp"
#include "platform/fake_platform.hpp"

namespace palvo_desktop_lib::testing {

struct Fixture {
    std::vector<palvo_core::AppInfo> apps;
    std::vector<std::string> running;
    std::vector<palvo_core::Volume> volumes;
    std::vector<palvo_platform::LeftoverRoot> leftover_roots;
    // The ids the engine judges by; none: this process's own.
    std::optional<palvo_engine::UserIds> user_ids;
    // Where the opener writes what it was asked to show.
    std::optional<std::filesystem::path> opener_log;
};

// Reads a description: one JSON object, every key optional:
//   "apps": [AppInfo objects with their snake_case keys; "path" may start with "~"],
//   "running": [texts], "volumes": [Volume objects],
//   "leftover_roots": [{"path", "depth", "match_by": "bundle-id" | "name" |
//                       "bundle-id-or-name" | "group-container", "tag": category}],
//   "user_ids": {"euid", "uid"}, "opener_log": path.
// Fails with a message naming the key that does not read.
[[nodiscard]] std::expected<Fixture, std::string> read_fixture(std::string_view text);
[[nodiscard]] std::expected<Fixture, std::string> load_fixture(const std::filesystem::path& file);

// Everything the commands need to work only against the fixture: a fake
// platform answering from it, its user ids, the home folder's Trash (never a
// volume's), and a recording opener.
struct FixtureServices {
    palvo_platform::FakePlatform platform;
    std::shared_ptr<RecordingOpener> opener;
    app::Services services;
};

[[nodiscard]] std::unique_ptr<FixtureServices> make_fixture_services(const Fixture& fixture);

// A sampler that asks the fake platform for the host facts and the volumes.
[[nodiscard]] std::unique_ptr<palvo_stats::Sampler> make_fixture_sampler(
    const palvo_platform::FakePlatform& platform);

}  // namespace palvo_desktop_lib::testing
