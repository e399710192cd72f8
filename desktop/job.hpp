// The frame every job command shares: registration, the progress channel and
// its reporter, the work on the pool for blocking work, and the end of the job
// before the command answers. Internal to the command layer.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/progress.hpp"
#include "desktop/app.hpp"
#include "desktop/progress_reporter.hpp"
#include "desktop/views.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::app {

// A registered job; ends it (AppState::finish with its own token) once, at
// end() or at destruction, so every exit of a command ends its job.
class JobTicket {
  public:
    [[nodiscard]] static std::expected<JobTicket, std::string> begin(AppState& state,
                                                                     std::string job_id) {
        auto token = state.begin(job_id);
        if (!token) return std::unexpected(std::move(token.error()));
        return JobTicket(state, std::move(job_id), std::move(*token));
    }
    // Registers the job named by the call's "jobId" as its command arrives,
    // before its task is queued, so that a cancel handled after the command
    // (or a quit) always finds the job. When "jobId" is missing or not text,
    // nothing is registered: the command's own reading of it answers that.
    [[nodiscard]] static std::expected<JobTicket, std::string> for_call(
        const webview::Invocation& call, AppState& state) {
        auto job_id = call.arg<std::string>("jobId");
        if (!job_id) return std::unexpected(std::move(job_id.error()));
        return begin(state, std::move(*job_id));
    }
    JobTicket(JobTicket&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)),
          id_(std::move(other.id_)),
          token_(other.token_) {}
    JobTicket(const JobTicket&) = delete;
    JobTicket& operator=(const JobTicket&) = delete;
    JobTicket& operator=(JobTicket&&) = delete;
    ~JobTicket() { end(); }

    void end() {
        if (state_ != nullptr) std::exchange(state_, nullptr)->finish(id_, token_);
    }
    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] const CancelToken& token() const { return token_; }

  private:
    JobTicket(AppState& state, std::string id, CancelToken token)
        : state_(&state), id_(std::move(id)), token_(std::move(token)) {}

    AppState* state_;
    std::string id_;
    CancelToken token_;
};

// A job command's registration, made before its task started: the ticket,
// or the refusal the command answers once its arguments have been read. The
// command moves it into a local first, so that the job ends before the answer.
using JobStart = std::expected<JobTicket, std::string>;

// Runs `work(token, progress)` on the pool for blocking work while a reporter
// forwards its events, then stops the reporter (every event is out) and ends
// the job. Answers the work's value, the engine error's message, or
// "{failure_label}: {how the work ended}" when it ended abnormally. Blocks.
template <class Work>
auto run_job(const webview::AppHandle& app, JobTicket& ticket, JobKind kind,
             std::string_view failure_label, Work work)
    -> std::expected<typename std::invoke_result_t<Work&, const CancelToken&,
                                                   const palvo_core::Progress&>::value_type,
                     std::string> {
    palvo_core::Progress progress;
    auto reporter = ProgressReporter::start(app, ticket.id(), kind, progress);
    auto task = app.spawn_blocking([work = std::move(work), token = ticket.token(),
                                    progress]() mutable { return work(token, progress); });
    auto joined = task.join();
    reporter.finish();
    ticket.end();
    if (!joined)
        return std::unexpected(std::string(failure_label) + ": " + joined.error().message());
    if (!*joined) return std::unexpected(joined->error().message());
    return std::move(**joined);
}

// Answers the call with the value as JSON or with the message.
template <class T>
void answer(const webview::Invocation& call, std::expected<T, std::string> result) {
    if (result) {
        call.responder().resolve(Json(std::move(*result)));
    } else {
        call.responder().reject(std::move(result.error()));
    }
}

// Reads the named arguments in order as the given types; the first that
// fails gives the framework's argument error and nothing after it is read.
template <class... T, std::size_t... I>
std::expected<std::tuple<T...>, std::string> read_args_in_order(
    const webview::Invocation& call, const std::array<std::string_view, sizeof...(T)>& keys,
    std::index_sequence<I...> /*unused*/) {
    std::tuple<std::optional<T>...> values;
    std::string error;
    const bool read = ([&] {
        auto value = call.arg<T>(keys[I]);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    }() && ...);
    if (!read) return std::unexpected(std::move(error));
    return std::tuple<T...>(std::move(*std::get<I>(values))...);
}

template <class... T>
std::expected<std::tuple<T...>, std::string> read_args(
    const webview::Invocation& call, const std::array<std::string_view, sizeof...(T)>& keys) {
    return read_args_in_order<T...>(call, keys, std::index_sequence_for<T...>{});
}

}  // namespace palvo_desktop_lib::app
