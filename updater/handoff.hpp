// Handing an installed update over to a script that outlives the program:
// where the application bundle lies, whether it can be replaced, the script
// that swaps it after the program has ended, and opening an image for the user.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/message.hpp"

namespace palvo_updater::handoff {

inline constexpr std::string_view kScriptName = "Palvo-update.sh";
inline constexpr std::string_view kLogName = "handoff.log";

// The system programs an install runs, by path, the real macOS ones by
// default; tests give fakes. `mv` is looked up on PATH by the script.
struct Programs {
    std::filesystem::path open = "/usr/bin/open";
    std::filesystem::path sh = "/bin/sh";
    std::filesystem::path hdiutil = "/usr/bin/hdiutil";
    std::filesystem::path ditto = "/usr/bin/ditto";
    std::filesystem::path xattr = "/usr/bin/xattr";
    std::filesystem::path mv = "mv";
    std::filesystem::path rm = "/bin/rm";
};

// `value` as one single-quoted shell word, each "'" in it written as '\'',
// so that the shell takes every character literally.
[[nodiscard]] std::string shell_quote(std::string_view value);

// The application bundle holding `executable` as Contents/MacOS/<name>:
// the middle folder named exactly "Contents", the outer one's extension
// "app" in any case. None otherwise. Pure: nothing on disk is looked at.
[[nodiscard]] std::optional<std::filesystem::path> bundle_path(
    const std::filesystem::path& executable);

// True when a file can be made in the bundle's parent folder: the probe
// ".palvo-replace-{pid}" is created (no link followed) and removed. Blocks.
[[nodiscard]] bool can_replace(const std::filesystem::path& bundle);

// Runs `open` on the image and waits for it, at most `limit`. Fails with
// "update-not-opened" {what went wrong}: the system error when it cannot be
// started, "{program} did not finish within {N}s." when the limit ran out,
// "{program} failed (exit {code})." (-1 for a signal) when it did not end
// with 0, with ": {its error output}" in place of the full stop when it said
// something.
[[nodiscard]] std::expected<void, palvo_core::Message> open_artifact(
    const std::filesystem::path& image, const std::filesystem::path& open,
    std::chrono::milliseconds limit = std::chrono::seconds(120));

// The hand-off script: waits until process `pid` has ended, mounts the
// image at "mount.{its pid}" inside `folder` (the private update folder the
// program has made and checked; the script makes no folder of its own),
// copies its Palvo.app next to the bundle (stale ".new" and ".old" copies
// removed first), swaps the two and reopens the bundle, rolling back and
// reopening the old copy when a step fails; the tools' output goes to
// kLogName in `folder`. Every value reaches the shell as a single-quoted
// word. Pure.
[[nodiscard]] std::string handoff_script(long pid, const std::filesystem::path& image,
                                         const std::filesystem::path& bundle,
                                         const std::filesystem::path& folder,
                                         const Programs& programs = {});

// Writes `text` as `folder`/`file_name`: an old file there is removed, then
// the new one is created exclusively (O_EXCL, no link followed, mode 0600).
// Answers its path, or the system error's text. Blocks.
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_script(
    const std::filesystem::path& folder, std::string_view file_name, std::string_view text);

// Writes the script into `folder` and starts `sh` on it without waiting
// (its streams on the null device). Fails with "update-script-not-written"
// {the system error's text of the write} or "update-not-started" {the
// system's text}; a script written before a failed start stays. Blocks on
// the write only.
[[nodiscard]] std::expected<void, palvo_core::Message> spawn_handoff(
    const std::filesystem::path& folder, std::string_view file_name, std::string_view text,
    const std::filesystem::path& sh);

}  // namespace palvo_updater::handoff
