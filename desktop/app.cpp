// The dispatcher: the table of the commands and the frame each of them runs in.
#include "desktop/app.hpp"

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "core/json.hpp"
#include "desktop/commands.hpp"
#include "desktop/job.hpp"
#include "desktop/update_commands.hpp"

namespace palvo_desktop_lib::app {

namespace {

// Sync runs on the main thread; Task as a task; Job as a task whose job is
// registered on the main thread first.
enum class Mode { Sync, Task, Job };

// A row's body as the frame runs it: reads the arguments, refuses a job whose
// id was refused, then runs the command's own body.
using Framed = Answer (*)(CommandContext&);

struct Command {
    std::string_view name;
    Mode mode;
    // The kind of a job's progress events; unused by the others.
    JobKind kind;
    // Put before the text when a task ends abnormally; empty: the bare text.
    std::string_view failure_label;
    Framed run;
};

template <class Body>
struct ArgsOf;
template <class A>
struct ArgsOf<Answer (*)(const A&, CommandContext&)> {
    using type = A;
};

template <auto Body>
Answer framed(CommandContext& context) {
    using Args = typename ArgsOf<decltype(Body)>::type;
    // Every command's arguments are refused alike: "invalid-args" with the key.
    auto args = read_args<Args>(context.call());
    if (!args) return std::unexpected(Refusal(std::move(args.error())));
    if (auto refused = context.refusal()) return std::unexpected(std::move(*refused));
    return Body(*args, context);
}

template <auto Body>
constexpr Command on_main(std::string_view name) {
    return {name, Mode::Sync, JobKind::Cleanup, "", framed<Body>};
}
template <auto Body>
constexpr Command as_task(std::string_view name, std::string_view failure_label = "") {
    return {name, Mode::Task, JobKind::Cleanup, failure_label, framed<Body>};
}
template <auto Body>
constexpr Command as_job(std::string_view name, JobKind kind, std::string_view failure_label) {
    return {name, Mode::Job, kind, failure_label, framed<Body>};
}

// One row per command, in the interface's own order.
constexpr auto kCommands = std::to_array<Command>({
    // The host facts come from the system's own tools and the settings from
    // disk: not on the window's thread.
    as_task<bootstrap>("bootstrap"),
    on_main<cancel_job>("cancel_job"),
    as_job<cleanup_scan>("cleanup_scan", JobKind::Cleanup, "Cleanup scan failed"),
    as_job<cleanup_delete>("cleanup_delete", JobKind::Delete, "Cleanup failed"),
    as_job<purge_scan>("purge_scan", JobKind::Purge, "Deep clean scan failed"),
    as_job<purge_delete>("purge_delete", JobKind::Delete, "Deep clean failed"),
    as_job<apps_scan>("apps_scan", JobKind::Apps, "Application scan failed"),
    as_job<app_plan>("app_plan", JobKind::Plan, "Removal plan failed"),
    as_job<app_uninstall>("app_uninstall", JobKind::Delete, "Uninstall failed"),
    // What a reloaded page asks for when it starts: the scans and plans a
    // deletion removes from are built into views, so not on the window's thread.
    as_task<deletion_state>("deletion_state"),
    // Waits for an end without holding a thread: answered when it comes.
    on_main<deletion_wait>("deletion_wait"),
    on_main<deletion_seen>("deletion_seen"),
    as_task<kept_view>("kept_view"),
    as_job<storage_explore>("storage_explore", JobKind::Storage, "Storage analysis failed"),
    as_job<storage_largest_files>("storage_largest_files", JobKind::Files,
                                  "Large-file scan failed"),
    on_main<system_snapshot>("system_snapshot"),
    on_main<stop_process>("stop_process"),
    as_task<history_list>("history_list"),
    as_task<history_undo>("history_undo"),
    on_main<undo_wait>("undo_wait"),
    as_task<history_in_trash>("history_in_trash"),
    as_task<settings_save>("settings_save"),
    as_task<whitelist_add>("whitelist_add"),
    as_task<whitelist_remove>("whitelist_remove"),
    on_main<reveal_path>("reveal_path"),
    on_main<open_trash>("open_trash"),
    on_main<permission_status>("permission_status"),
    on_main<open_full_disk_access_settings>("open_full_disk_access_settings"),
    as_task<update::update_check>("update_check"),
    as_task<update::update_auto_check>("update_auto_check"),
    on_main<update::update_status>("update_status"),
    as_task<update::update_download>("update_download", "Update download failed"),
    as_task<update::update_install>("update_install", "Update install failed"),
    as_task<update::update_clear>("update_clear"),
    as_task<update::set_update_check_enabled>("set_update_check_enabled"),
});

const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// A task's abnormal end, said as a failure with the program's own words
// under it, as CommandContext::blocking says one of its work.
Refusal failed(const Command& command, std::string how) {
    return palvo_core::message::make("failed", labelled(command.failure_label, std::move(how)));
}

// Runs a row inside its task. The context, and with it the job, ends before
// the answer; an exception that escapes the body answers the call as the
// blocking work's abnormal end would.
void run_task(const Command& command, const webview::Invocation& call, AppState& state,
              JobStart* start) {
    Answer answer;
    try {
        std::optional<JobStart> registration;
        if (start != nullptr) registration.emplace(std::move(*start));
        CommandContext context(call, state, command.kind, command.failure_label,
                               std::move(registration));
        answer = command.run(context);
        if (context.deferred()) return;
    } catch (const std::exception& e) {
        answer = std::unexpected(failed(command, std::string("task panicked: ") + e.what()));
    } catch (...) {
        answer = std::unexpected(failed(command, "task panicked: unknown exception"));
    }
    respond(call.responder(), std::move(answer));
}

}  // namespace

void respond(const webview::Responder& responder, Answer answer) {
    if (answer) {
        responder.resolve(std::move(*answer));
    } else {
        Refusal& refusal = answer.error();
        if (refusal.said) {
            responder.reject_value(Json{{"message", std::move(refusal.text)},
                                        {"code", refusal.said->code},
                                        {"args", refusal.said->args}});
        } else {
            responder.reject(std::move(refusal.text));
        }
    }
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    names.reserve(kCommands.size());
    for (const Command& command : kCommands) names.push_back(command.name);
    return names;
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
    const Command* command = find_command(call.command());
    if (command == nullptr) return false;
    auto state = call.app().state<AppState>();
    if (!state) {
        respond(call.responder(), std::unexpected(state_unavailable()));
        return true;
    }
    if (command->mode == Mode::Sync) {
        CommandContext context(call, *state, command->kind, command->failure_label, std::nullopt);
        Answer answer = command->run(context);
        if (!context.deferred()) respond(call.responder(), std::move(answer));
        return true;
    }
    // A job is registered here, on the main thread, before its task is
    // queued: messages are handled in order, so a cancel_job sent after the
    // command always finds it, even while the task still waits for a worker.
    // The task's function must be copyable, hence the shared registration; it
    // ends when the task ends or is dropped.
    std::shared_ptr<JobStart> start;
    if (command->mode == Mode::Job)
        start = std::make_shared<JobStart>(JobTicket::for_call(call, *state));
    if (!call.app().spawn(
            [command, call, state, start] { run_task(*command, call, *state, start.get()); })) {
        start.reset();
        respond(call.responder(), std::unexpected(failed(*command, "task was cancelled")));
    }
    return true;
}

}  // namespace palvo_desktop_lib::app
