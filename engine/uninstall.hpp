// Applications: the inventory, the removal plan of one application (its bundle
// and its leftovers) and the removal of a plan with the platform's steps around it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "core/progress.hpp"
#include "engine/delete.hpp"
#include "engine/engine.hpp"
#include "platform/apps.hpp"
#include "platform/leftovers.hpp"

namespace palvo_engine::uninstall {

using palvo_core::AppInfo;
using palvo_core::CancelToken;
using palvo_core::Category;
using palvo_core::DeleteMode;
using palvo_core::Progress;
using palvo_core::UninstallPlan;

inline constexpr std::string_view kBundleRuleId = "uninstall-bundle";
inline constexpr std::string_view kLeftoverRuleId = "uninstall-leftovers";

// The installed applications in the platform's order, measured when asked.
// Publishes the phase "apps" and, on success, a note with the count. Fails
// with the platform's error unchanged. Blocks.
[[nodiscard]] Result<std::vector<AppInfo>> scan_apps(const Engine& engine,
                                                     palvo_platform::Measure measure,
                                                     const Progress& progress,
                                                     const CancelToken& cancel);

// True for an application that ships with the system: its path lies below
// /System, its source is "macOS Apps", or it is Safari (letter case ignored).
[[nodiscard]] bool is_system_app(const AppInfo& app);

// The plan for removing `app`: its bundle and every leftover the platform's
// leftover index attributes to it, each locked and noted as the application's
// state and the whitelist and safety policy require, measured, largest first,
// with the plan's warnings sorted and without repeats. Never fails: a
// cancellation leaves the rest of the index empty or the rest unmeasured.
// Publishes the phase "plan", a note with the index size and measuring ticks. Blocks.
[[nodiscard]] UninstallPlan build_plan(const Engine& engine, const AppInfo& app,
                                       const Progress& progress, const CancelToken& cancel);

// Removes the plan's selected, unlocked items through delete_::execute with the
// history label "palvo uninstall": first the platform stops the application's
// services (only when something is to be removed), afterwards the platform
// makes the system forget it (only when its bundle was among the removed
// paths). Publishes the platform's notes and warnings, the plan's warnings and
// everything the deletion publishes. Fails with "nothing to do" before any
// step when no item is selected and unlocked. Blocks.
[[nodiscard]] Result<delete_::DeleteOutcome> remove_plan(const Engine& engine,
                                                         const UninstallPlan& plan, DeleteMode mode,
                                                         const Progress& progress,
                                                         const CancelToken& cancel);

// One (root path, category) pair per root, in order: caches and logs folders
// of a library get their own categories, every other root its tag.
[[nodiscard]] std::vector<std::pair<std::filesystem::path, Category>> category_index(
    const std::vector<palvo_platform::LeftoverRoot>& roots);

// The label of a leftover: its last two components as "parent/name", the one
// component when there is only one, else the path's short display form.
[[nodiscard]] std::string describe(const std::filesystem::path& p);

}  // namespace palvo_engine::uninstall
