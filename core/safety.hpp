// The safety policy: the protected locations and the fixed order of tests that
// decide whether a path may be removed, and why not.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace palvo_core::safety {

using std::filesystem::path;

// The refusal reasons, exactly as they reach people.
inline constexpr const char* kProtectedSystem = "protected system location";
inline constexpr const char* kProtectedUserData = "protected user data folder";
inline constexpr const char* kVolumeRoot = "volume root";
inline constexpr const char* kParentReference = "path contains a \"..\" component";
inline constexpr const char* kOutsideAnchors = "outside every declared cleanup anchor";
inline constexpr const char* kOutsideHome =
    "outside the current user's home (run palvo with sudo to clean system paths)";
inline constexpr const char* kSymlinkTarget = "target is a symbolic link";
inline constexpr const char* kOwnFolders = "holds Palvo's own settings and history";
// Followed by the resolved parent's display form.
inline constexpr const char* kParentSymlinkPrefix = "parent resolves through a symlink to ";

// The protected locations and switches of one policy. check and denies may run
// on any thread, take no lock and cache nothing: each call reads the members
// as they are then, comparing the entries with the item name by name in place.
struct SafetyPolicy {
    // The protected user-data folders, expanded against the home folder.
    std::vector<path> protected_user;
    // The protected system locations, as written.
    std::vector<path> protected_system;
    // Volume roots and the platform's protected prefixes; empty until with_mounts.
    std::vector<path> mounts;
    // Folders outside the home folder that a policy without system access allows.
    std::vector<path> extra_roots;
    // Palvo's own configuration and state folders (own_folders, taken when the
    // policy is built): they, what lies inside them and every folder that
    // holds them are refused.
    std::vector<path> own;
    bool allow_system = true;
    // True only in policies built by hand; every policy of the program keeps false.
    bool allow_symlinks = false;

    // The base policy, with the user-data folders below paths::home_dir.
    SafetyPolicy();
    // The base policy, with the user-data folders below `home`.
    explicit SafetyPolicy(const path& home);

    // The base policy with system access: chosen when the effective uid is 0.
    [[nodiscard]] static SafetyPolicy system();
    [[nodiscard]] static SafetyPolicy system(const path& home);
    // The base policy without system access: chosen for every other user.
    [[nodiscard]] static SafetyPolicy user_only();
    [[nodiscard]] static SafetyPolicy user_only(const path& home);

    // The policy with `mounts` replaced by the given volume roots and prefixes.
    [[nodiscard]] SafetyPolicy with_mounts(std::vector<path> mount_points) &&;

    // Succeeds when `p` may be removed as an item that must lie strictly below
    // one of `anchors`; otherwise the Safety error of the first failing test,
    // in this order: empty, root or system location; user-data folder; volume
    // root; a ".." component; not below an anchor; outside the home and the
    // extra roots (without system access); Palvo's own folders, what lies in
    // them or holds them; a link; a parent that resolves elsewhere. Reads the
    // file system only for the two link tests. The home
    // folder is paths::home_dir at the moment of the call.
    [[nodiscard]] Result<void> check(const path& p, const std::vector<path>& anchors) const;
    // The same with the home folder given; "/" means that no home is known.
    [[nodiscard]] Result<void> check(const path& p, const std::vector<path>& anchors,
                                     const path& home) const;

    // None when check succeeds, otherwise the refusal reason alone.
    [[nodiscard]] std::optional<std::string> denies(const path& p,
                                                    const std::vector<path>& anchors) const;
    [[nodiscard]] std::optional<std::string> denies(const path& p, const std::vector<path>& anchors,
                                                    const path& home) const;
    // None when check succeeds, otherwise the refusal reason as a message in
    // the window's words (outside the home folder without the advice to run
    // it as root).
    [[nodiscard]] std::optional<message::Message> refusal(const path& p,
                                                          const std::vector<path>& anchors) const;
};

// Palvo's own configuration and state folders as the environment names them
// now (Settings::config_dir, Settings::state_dir), made absolute, in their
// lexical form and, where they exist, also resolved through links. Reads the
// file system; never fails.
[[nodiscard]] std::vector<path> own_folders();
// True when `p` is one of `folders`, lies inside one or holds one, compared
// lexically without letter case (the safe side on either kind of volume).
[[nodiscard]] bool touches_own_folder(const path& p, const std::vector<path>& folders);

}  // namespace palvo_core::safety

namespace palvo_core {
using safety::SafetyPolicy;
}
