// The macOS implementation of the platform interface, and the two ways it
// starts system programs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runner.hpp"
#include "platform/layout.hpp"
#include "platform/platform.hpp"
#include "platform/volumes.hpp"

namespace palvo_platform::macos {

// Runs `program` with `args` (no shell, standard input empty) and waits for
// it. Gives its standard output as lossy UTF-8 trimmed of white space when it
// started and exited with status 0; nothing otherwise. Standard error is dropped.
[[nodiscard]] std::optional<std::string> run(palvo_core::runner::Runner& runner,
                                             std::string_view program,
                                             const std::vector<std::string>& args);

// Runs `program` with `args` the same way and ignores every outcome.
void quiet(palvo_core::runner::Runner& runner, std::string_view program,
           const std::vector<std::string>& args);

// Everything MacOs reaches outside itself through. Empty members take the
// real system: the process-wide runner, the system's mount table, statvfs,
// palvo_core::paths::home_dir().
struct Seams {
    palvo_core::runner::Runner* runner = nullptr;
    Layout layout{};
    Tools tools{};
    volumes::MountTable mount_table{};
    volumes::CapacityOf capacity{};
    std::function<std::filesystem::path()> home{};
};

// The implementation for macOS. It keeps nothing between calls: every
// operation works from its arguments, the file system and the programs it runs.
class MacOs final : public Platform {
  public:
    MacOs();
    explicit MacOs(Seams seams);

    [[nodiscard]] PlatformId id() const override { return PlatformId::MacOs; }
    [[nodiscard]] std::string display_name() const override { return "macOS"; }
    [[nodiscard]] std::string os_version() const override;
    [[nodiscard]] std::string hardware_model() const override;
    [[nodiscard]] std::vector<AppSource> app_sources() const override;
    [[nodiscard]] Result<std::vector<AppInfo>> list_apps(const CancelToken& cancel,
                                                         Measure measure) const override;
    [[nodiscard]] std::vector<LeftoverRoot> leftover_roots() const override;
    [[nodiscard]] LifecycleReport prepare_uninstall(const AppInfo& app) const override;
    [[nodiscard]] LifecycleReport finish_uninstall(
        const AppInfo& app, const std::vector<std::filesystem::path>& removed) const override;
    [[nodiscard]] Result<std::vector<Volume>> volumes() const override;
    [[nodiscard]] std::vector<std::filesystem::path> protected_prefixes() const override;
    [[nodiscard]] std::vector<std::string> running_executables() const override;
    [[nodiscard]] std::optional<std::string> inspect_path(
        const std::filesystem::path& path) const override;
    [[nodiscard]] std::uint64_t purgeable_space() const override { return 0; }
    void reveal_trash() const override;
    [[nodiscard]] Result<std::filesystem::path> trash_target() const override;
    [[nodiscard]] Device device() const override { return Device::Mac; }
    [[nodiscard]] BinNoun bin_noun() const override { return BinNoun::Trash; }
    [[nodiscard]] std::vector<std::filesystem::path> mount_points() const override;

    [[nodiscard]] const Layout& layout() const { return seams_.layout; }
    [[nodiscard]] const Tools& tools() const { return seams_.tools; }
    // The home folder for this call.
    [[nodiscard]] std::filesystem::path home() const { return seams_.home(); }

  private:
    [[nodiscard]] std::optional<std::string> run(std::string_view program,
                                                 const std::vector<std::string>& args) const;
    void quiet(std::string_view program, const std::vector<std::string>& args) const;

    Seams seams_;
};

}  // namespace palvo_platform::macos

namespace palvo_platform {
using macos::MacOs;
}
