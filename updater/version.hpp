// Release versions: how a version text splits, and when one is newer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palvo_updater::version {

// The running build's version.
inline constexpr std::string_view kCurrentVersion = "0.1.3";

struct SplitVersion {
    std::vector<std::uint64_t> numbers;    // the dotted core; a piece that is not a number counts 0
    std::vector<std::string> pre_release;  // after the first "-", split at "."; empty when none

    friend bool operator==(const SplitVersion&, const SplitVersion&) = default;
};

// Trims white space, drops every leading "v" (lower case only) and the build
// metadata from the first "+", then splits the core from the pre-release at
// the first "-". Pure.
[[nodiscard]] SplitVersion split_version(std::string_view text);

// True when `candidate` is newer than `current`: numeric parts compared in
// order (missing ones count 0), then a release outranks its pre-releases, and
// pre-release identifiers compare numerically when both are numbers (of any
// length), a word above a number, words byte by byte, a longer list above its prefix. Pure.
[[nodiscard]] bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace palvo_updater::version
