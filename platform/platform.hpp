// The operating-system interface that the engine, the system monitor and the
// command layer ask about applications, volumes, running programs, protected
// locations, uninstall follow-up and the machine's identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/message.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "platform/apps.hpp"
#include "platform/leftovers.hpp"

namespace palvo_platform {

using palvo_core::AppInfo;
using palvo_core::CancelToken;
using palvo_core::PalvoError;
using palvo_core::Result;
using palvo_core::Volume;

// The identifier code of an implementation.
enum class PlatformId : std::uint8_t { MacOs = 0 };
// The kind of machine; the command layer turns 0 into "mac", 1 into "pc".
enum class Device : std::uint8_t { Mac = 0, Pc = 1 };
// What the bin for removed files is called; 0 is "trash", anything else "recycle-bin".
enum class BinNoun : std::uint8_t { Trash = 0, RecycleBin = 1 };

// The warning of an uninstall prepared while its application runs; the
// application's name is its value.
inline constexpr std::string_view kStillRunning = "app-still-running";

// What one uninstall preparation or follow-up did, in the order of its steps.
struct LifecycleReport {
    std::vector<std::string> notes;    // steps that were done, for the record
    std::vector<std::string> stopped;  // job files of booted-out services, full paths as text
    // Problems the user should know about, as messages (kStillRunning, ...).
    palvo_core::Messages warnings;

    friend bool operator==(const LifecycleReport&, const LifecycleReport&) = default;
};

// The operations, in their fixed order. Implementations keep no state between
// calls that a caller could see, and every operation may be called from any
// thread. Operations that start system programs block until they end.
class Platform {
  public:
    virtual ~Platform() = default;

    [[nodiscard]] virtual PlatformId id() const = 0;
    // "macOS".
    [[nodiscard]] virtual std::string display_name() const = 0;
    // "macOS 14.5 (23F79)", or "macOS 14.5" without a build number.
    [[nodiscard]] virtual std::string os_version() const = 0;
    // The model, the processor and the core split joined with " · ".
    [[nodiscard]] virtual std::string hardware_model() const = 0;
    // The folders searched for applications that exist, in their fixed order.
    [[nodiscard]] virtual std::vector<AppSource> app_sources() const = 0;
    // Every installed application, measured when asked, sorted by size then name.
    [[nodiscard]] virtual Result<std::vector<AppInfo>> list_apps(const CancelToken& cancel,
                                                                 Measure measure) const = 0;
    // The library folders that may hold an application's leftovers and exist.
    [[nodiscard]] virtual std::vector<LeftoverRoot> leftover_roots() const = 0;
    // Stops the application's background services before its files go. Never fails.
    [[nodiscard]] virtual LifecycleReport prepare_uninstall(const AppInfo& app) const = 0;
    // Makes the system's registries forget the application after its files went. Never fails.
    [[nodiscard]] virtual LifecycleReport finish_uninstall(
        const AppInfo& app, const std::vector<std::filesystem::path>& removed) const = 0;
    // The mounted volumes for display: pseudo file systems and duplicates left
    // out, "/" first. Fails with "could not read the mount table" when none is left.
    [[nodiscard]] virtual Result<std::vector<Volume>> volumes() const = 0;
    // Locations that must never be removed themselves.
    [[nodiscard]] virtual std::vector<std::filesystem::path> protected_prefixes() const = 0;
    // One entry per running process: its command's path or name.
    [[nodiscard]] virtual std::vector<std::string> running_executables() const = 0;
    // A remark about what removing the path would mean, if there is one.
    [[nodiscard]] virtual std::optional<std::string> inspect_path(
        const std::filesystem::path& path) const = 0;
    // Bytes the system could free on its own; 0 when unknown.
    [[nodiscard]] virtual std::uint64_t purgeable_space() const = 0;
    // Shows the Trash to the user; every failure is swallowed.
    virtual void reveal_trash() const = 0;
    // The user's Trash folder; fails with "nothing to do" when it is not a folder.
    [[nodiscard]] virtual Result<std::filesystem::path> trash_target() const = 0;
    [[nodiscard]] virtual Device device() const = 0;
    [[nodiscard]] virtual BinNoun bin_noun() const = 0;

    // Every mount point of the mount table as the system gives it: nothing
    // filtered, nothing merged, pseudo file systems included. The safety
    // policy refuses each of them, so no mounted volume's root is removed even
    // when the display list leaves its volume out. Empty when the table
    // cannot be read.
    [[nodiscard]] virtual std::vector<std::filesystem::path> mount_points() const = 0;
};

// A new implementation for the running system: the macOS one. Never fails.
[[nodiscard]] std::unique_ptr<Platform> current();

}  // namespace palvo_platform
