// The application state's job table and the dispatcher of the commands.
#include "desktop/app.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "desktop/commands.hpp"
#include "desktop/job.hpp"
#include "desktop/update_commands.hpp"

namespace palvo_desktop_lib::app {

namespace {

// Sync runs on the main thread; Async as a task; Job as a task whose job is
// registered on the main thread first.
enum class Mode { Sync, Async, Job };

using Body = void (*)(const webview::Invocation&, AppState&);
using JobBody = void (*)(const webview::Invocation&, AppState&, JobStart);

struct Entry {
    std::string_view name;
    Mode mode;
    Body body;
    JobBody job_body;
    // Put before the text when an async body ends abnormally; empty: the bare text.
    std::string_view failure_label;
};

constexpr Entry on_main(std::string_view name, Body body) {
    return {name, Mode::Sync, body, nullptr, ""};
}
constexpr Entry as_task(std::string_view name, Body body, std::string_view failure_label = "") {
    return {name, Mode::Async, body, nullptr, failure_label};
}
constexpr Entry as_job(std::string_view name, JobBody body, std::string_view failure_label) {
    return {name, Mode::Job, nullptr, body, failure_label};
}

template <void (*F)(const webview::Invocation&)>
void without_state(const webview::Invocation& call, AppState& /*state*/) {
    F(call);
}

constexpr std::array<Entry, kCommandNames.size()> kCommands = {
    on_main("bootstrap", bootstrap),
    on_main("cancel_job", cancel_job),
    as_job("cleanup_scan", cleanup_scan, "Cleanup scan failed"),
    as_job("cleanup_delete", cleanup_delete, "Cleanup failed"),
    as_job("purge_scan", purge_scan, "Deep clean scan failed"),
    as_job("purge_delete", purge_delete, "Deep clean failed"),
    as_job("apps_scan", apps_scan, "Application scan failed"),
    as_job("app_plan", app_plan, "Removal plan failed"),
    as_job("app_uninstall", app_uninstall, "Uninstall failed"),
    as_job("storage_explore", storage_explore, "Storage analysis failed"),
    as_job("storage_largest_files", storage_largest_files, "Large-file scan failed"),
    on_main("system_snapshot", system_snapshot),
    on_main("stop_process", stop_process),
    as_task("history_list", history_list),
    as_task("history_undo", history_undo),
    as_task("settings_save", settings_save),
    as_task("whitelist_add", whitelist_add),
    as_task("whitelist_remove", whitelist_remove),
    on_main("reveal_path", reveal_path),
    on_main("open_trash", open_trash),
    on_main("permission_status", permission_status),
    on_main("open_full_disk_access_settings", open_full_disk_access_settings),
    as_task("update_check", without_state<update::update_check>),
    on_main("update_status", without_state<update::update_status>),
    as_task("update_download", without_state<update::update_download>, "Update download failed"),
    as_task("update_install", without_state<update::update_install>, "Update install failed"),
    as_task("update_clear", without_state<update::update_clear>),
    as_task("set_update_check_enabled", without_state<update::set_update_check_enabled>),
};

const Entry* find_command(std::string_view name) {
    for (const Entry& entry : kCommands) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::string labelled(std::string_view label, std::string text) {
    if (label.empty()) return text;
    return std::string(label) + ": " + text;
}

// Runs an async body inside its task; an exception that escapes it answers
// the call as the blocking work's abnormal end would.
void run_task_body(const Entry& entry, const webview::Invocation& call, AppState& state,
                   JobStart* start) {
    try {
        if (start != nullptr) {
            entry.job_body(call, state, std::move(*start));
        } else {
            entry.body(call, state);
        }
    } catch (const std::exception& e) {
        call.responder().reject(
            labelled(entry.failure_label, std::string("task panicked: ") + e.what()));
    } catch (...) {
        call.responder().reject(labelled(entry.failure_label, "task panicked: unknown exception"));
    }
}

}  // namespace

AppState::AppState() : AppState(Services{}, std::make_unique<palvo_stats::Sampler>()) {}

AppState::AppState(Services services, std::unique_ptr<palvo_stats::Sampler> sampler)
    : stats_sampler(std::move(sampler)), services_(std::move(services)) {
    if (!services_.opener) services_.opener = opener::system_opener();
}

std::expected<CancelToken, std::string> AppState::begin(const std::string& job_id) {
    if (palvo_core::unicode::trim(job_id).empty())
        return std::unexpected(std::string(kJobIdRequired));
    CancelToken token;
    {
        auto jobs = lock(running_jobs);
        if (!jobs) return std::unexpected(std::move(jobs.error()));
        // Two jobs under one id would share one entry, and cancel_job would reach only one of them.
        if (!(**jobs).try_emplace(job_id, token).second)
            return std::unexpected(job_id_running(job_id));
    }
    // A broken cache keeps nothing to clash with. (A scan under this id that
    // ends just now is refused when it stores its report.)
    bool kept = false;
    if (auto scans = scan_cache.lock()) kept = (**scans).contains(job_id);
    if (auto plans = plan_cache.lock(); plans && !kept) kept = (**plans).contains(job_id);
    if (kept) {
        finish(job_id, token);
        return std::unexpected(job_id_kept(job_id));
    }
    return token;
}

void AppState::finish(const std::string& job_id, const CancelToken& token) {
    auto jobs = lock(running_jobs);
    if (!jobs) return;
    const auto it = (**jobs).find(job_id);
    if (it != (**jobs).end() && it->second.same_as(token)) (**jobs).erase(it);
}

bool AppState::cancel_job(const std::string& job_id) {
    auto jobs = lock(running_jobs);
    if (!jobs) return false;
    const auto it = (**jobs).find(job_id);
    if (it == (**jobs).end()) return false;
    it->second.cancel();
    return true;
}

bool AppState::cancel_all_and_wait(std::chrono::steady_clock::time_point deadline) {
    {
        auto jobs = lock(running_jobs);
        if (!jobs) return false;
        for (auto& [id, token] : **jobs) token.cancel();
    }
    for (;;) {
        {
            auto jobs = lock(running_jobs);
            if (!jobs) return false;
            if ((**jobs).empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

palvo_engine::Engine AppState::make_engine() const {
    return palvo_engine::Engine::create(services_.engine_options ? services_.engine_options()
                                                                 : palvo_engine::EngineOptions{});
}

std::unique_ptr<palvo_platform::Platform> AppState::platform() const {
    return services_.platform ? services_.platform() : palvo_platform::current();
}

webview::AppConfig framework_config() {
    webview::AppConfig config;
    config.identity = {"Palvo", kVersion, "app.yub.palvo"};
    config.windows.push_back(webview::WindowSettings{});
    config.read_message = [](std::string_view text) {
        return palvo_core::json::parse_strict(text);
    };
    return config;
}

bool handle_invoke(const webview::Invocation& call) {
    const Entry* entry = find_command(call.command());
    if (entry == nullptr) return false;
    auto state = call.app().state<AppState>();
    if (!state) {
        call.responder().reject(kStateUnavailable);
        return true;
    }
    if (entry->mode == Mode::Sync) {
        entry->body(call, *state);
        return true;
    }
    // A job is registered here, on the main thread, before its task is
    // queued: messages are handled in order, so a cancel_job sent after the
    // command always finds it, even while the task still waits for a worker.
    // The task's function must be copyable, hence the shared registration; it
    // ends when the task ends or is dropped.
    std::shared_ptr<JobStart> start;
    if (entry->mode == Mode::Job)
        start = std::make_shared<JobStart>(JobTicket::for_call(call, *state));
    if (!call.app().spawn(
            [entry, call, state, start] { run_task_body(*entry, call, *state, start.get()); })) {
        start.reset();
        call.responder().reject(labelled(entry->failure_label, "task was cancelled"));
    }
    return true;
}

}  // namespace palvo_desktop_lib::app
