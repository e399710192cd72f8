// A platform for tests of the components above this one: every answer is set
// by the test, and the uninstall steps are recorded instead of run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace palvo_platform {

// Copies share one state, so a test can keep a copy, hand another to the code
// under test (as a std::unique_ptr<Platform>) and look at the recorded calls
// afterwards. Every member may be used from any thread.
class FakePlatform final : public Platform {
  public:
    // One call of prepare_uninstall or finish_uninstall.
    struct LifecycleCall {
        enum class Step : std::uint8_t { Prepare, Finish };
        Step step = Step::Prepare;
        AppInfo app;
        std::vector<std::filesystem::path> removed;  // finish only
    };

    // Answers "macOS", "macOS 14.0 (23A344)", "Mac14,2 · Apple M2 · 4P+4E",
    // no applications, no roots, no running programs, one root volume "/"
    // (mount point "/" also in mount_points), no protected prefixes, and
    // "nothing to do" for the Trash.
    FakePlatform();

    // A new owned copy sharing this one's state.
    [[nodiscard]] std::unique_ptr<Platform> handle() const;

    void set_identity(std::string display_name, std::string os_version, std::string hardware_model);
    void set_codes(PlatformId id, Device device, BinNoun bin_noun);
    void set_app_sources(std::vector<AppSource> sources);
    // list_apps answers these; with Measure::Skip every size reads 0, as the
    // real inventory gives without measuring.
    void set_apps(std::vector<AppInfo> apps);
    // list_apps fails with this error instead (none: answer the apps again).
    void set_list_apps_error(std::optional<PalvoError> error);
    void set_leftover_roots(std::vector<LeftoverRoot> roots);
    void set_running_executables(std::vector<std::string> lines);
    void set_volumes(Result<std::vector<Volume>> volumes);
    void set_mount_points(std::vector<std::filesystem::path> mount_points);
    void set_protected_prefixes(std::vector<std::filesystem::path> prefixes);
    void set_inspection(std::optional<std::string> remark);
    void set_purgeable_space(std::uint64_t bytes);
    void set_trash_target(Result<std::filesystem::path> target);
    // The reports the two uninstall steps answer with.
    void set_lifecycle_reports(LifecycleReport prepare, LifecycleReport finish);

    // Every prepare_uninstall and finish_uninstall call so far, in call order.
    [[nodiscard]] std::vector<LifecycleCall> lifecycle_calls() const;
    // How often reveal_trash was called.
    [[nodiscard]] std::uint64_t reveal_trash_calls() const;

    [[nodiscard]] PlatformId id() const override;
    [[nodiscard]] std::string display_name() const override;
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
    [[nodiscard]] std::uint64_t purgeable_space() const override;
    void reveal_trash() const override;
    [[nodiscard]] Result<std::filesystem::path> trash_target() const override;
    [[nodiscard]] Device device() const override;
    [[nodiscard]] BinNoun bin_noun() const override;
    [[nodiscard]] std::vector<std::filesystem::path> mount_points() const override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace palvo_platform
