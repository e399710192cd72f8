// What the updater takes from outside, fixed when its state is made: the
// curl runner, the install's programs, the release key, the clock and the
// running executable. The program uses the defaults; tests give their own.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "updater/build_settings.hpp"
#include "updater/executable_path.hpp"
#include "updater/handoff.hpp"
#include "updater/transfer.hpp"

namespace palvo_updater {

struct UpdaterSeams {
    transfer::Transfers transfers{};
    handoff::Programs programs{};
    // The Ed25519 key manifests must be signed with (64 hexadecimal digits);
    // empty: unsigned manifests are accepted, and never installed unattended.
    std::string release_key{build_settings::release_key()};
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    std::function<std::expected<std::filesystem::path, std::string>()> executable =
        &os::current_executable;
};

}  // namespace palvo_updater
