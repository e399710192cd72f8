// The bodies of the application commands, as the dispatcher calls them.
// Internal to the command layer: light bodies answer before they return; the
// others run inside a task of the runtime and block until they answer. A job
// command gets its registration, made before its task started.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "desktop/app.hpp"
#include "desktop/job.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::app {

// Cleanup and deep clean.
void cleanup_scan(const webview::Invocation& call, AppState& state, JobStart registration);
void purge_scan(const webview::Invocation& call, AppState& state, JobStart registration);
void cleanup_delete(const webview::Invocation& call, AppState& state, JobStart registration);
void purge_delete(const webview::Invocation& call, AppState& state, JobStart registration);

// Applications and storage.
void apps_scan(const webview::Invocation& call, AppState& state, JobStart registration);
void app_plan(const webview::Invocation& call, AppState& state, JobStart registration);
void app_uninstall(const webview::Invocation& call, AppState& state, JobStart registration);
void storage_explore(const webview::Invocation& call, AppState& state, JobStart registration);
void storage_largest_files(const webview::Invocation& call, AppState& state, JobStart registration);

// Settings, whitelist, history and the first screen.
void bootstrap(const webview::Invocation& call, AppState& state);
void history_list(const webview::Invocation& call, AppState& state);
void history_undo(const webview::Invocation& call, AppState& state);
void settings_save(const webview::Invocation& call, AppState& state);
void whitelist_add(const webview::Invocation& call, AppState& state);
void whitelist_remove(const webview::Invocation& call, AppState& state);

// Monitor, Trash, reveal and permissions.
void cancel_job(const webview::Invocation& call, AppState& state);
void system_snapshot(const webview::Invocation& call, AppState& state);
void stop_process(const webview::Invocation& call, AppState& state);
void open_trash(const webview::Invocation& call, AppState& state);
void reveal_path(const webview::Invocation& call, AppState& state);
void permission_status(const webview::Invocation& call, AppState& state);
void open_full_disk_access_settings(const webview::Invocation& call, AppState& state);

// The categories named (wire names or short keys, any letter case), each once
// in order of first mention; fails with "Unknown cleanup category: {}" naming
// the first unknown text exactly as sent.
[[nodiscard]] std::expected<std::vector<palvo_core::Category>, std::string> parse_categories(
    const std::vector<std::string>& names);

// Selects exactly the items whose index is given (repeats count once) and that
// carry no lock, unselecting every other one. When an index is not below the
// number of items, fails with `out_of_range` with "{}" replaced by that index
// and leaves the items unchanged.
[[nodiscard]] std::expected<void, std::string> select_indices(
    std::vector<palvo_core::CleanupItem>& items, const std::vector<std::uint64_t>& indices,
    std::string_view out_of_range);

// A whitelist pattern that matches the text literally: a backslash before
// each of \ ! * ? [ ] { }.
[[nodiscard]] std::string escape_glob(std::string_view text);

}  // namespace palvo_desktop_lib::app
