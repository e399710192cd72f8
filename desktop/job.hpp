// The frame every command runs in: a job's registration (`JobTicket`), the
// context a body gets (the call, the state, the job's cancel token and
// progress, the work on the pool for blocking work) and the answer. Internal
// to the command layer.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/message.hpp"
#include "core/progress.hpp"
#include "core/unicode.hpp"
#include "desktop/args.hpp"
#include "desktop/progress_reporter.hpp"
#include "desktop/state.hpp"
#include "desktop/views.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::app {

// Why a command failed: its English text, and the same as a message when it
// was made as one (the page then says it in its language). The page receives
// a refusal with a message as {"message", "code", "args"}, another as its text.
struct Refusal {
    Refusal(std::string english)
        : text(std::move(english)) {}                // NOLINT(google-explicit-constructor)
    Refusal(const char* english) : text(english) {}  // NOLINT(google-explicit-constructor)
    Refusal(palvo_core::Message message)             // NOLINT(google-explicit-constructor)
        : text(palvo_core::message::english(message)), said(std::move(message)) {}

    std::string text;
    std::optional<palvo_core::Message> said;
};

// What a command answers: its value as JSON, or why it failed.
using Answer = std::expected<Json, Refusal>;

// Answers a call with a value, or with a refusal: {"message", "code",
// "args"} for one made as a message, its text otherwise. Any thread.
void respond(const webview::Responder& responder, Answer answer);

// A command's answer given after its body returned, from any thread, once
// (a later answer is dropped). A call whose every copy went unanswered is
// rejected by the framework ("command {} did not answer"), so a wait that is
// dropped never hangs the page.
class LaterAnswer {
  public:
    explicit LaterAnswer(webview::Responder responder) : responder_(std::move(responder)) {}
    void operator()(Answer answer) const { respond(responder_, std::move(answer)); }

    // Answers as the run ended: its answer, or its failure (as a message
    // when it was made as one).
    template <class Outcome>
    void ended(const Outcome& outcome) const {
        if (outcome.answer) return (*this)(*outcome.answer);
        Refusal refusal(outcome.failure);
        refusal.said = outcome.failure_said;
        (*this)(std::unexpected(std::move(refusal)));
    }

  private:
    webview::Responder responder_;
};

// "{label}: {text}", or the bare text when there is no label.
[[nodiscard]] inline std::string labelled(std::string_view label, std::string text) {
    if (label.empty()) return text;
    return std::string(label) + ": " + text;
}

// A registered job; ends it (AppState::finish with its own token) once, at
// end() or at destruction, so every exit of a command ends its job.
class JobTicket {
  public:
    [[nodiscard]] static std::expected<JobTicket, palvo_core::Message> begin(AppState& state,
                                                                             std::string job_id) {
        auto token = state.begin(job_id);
        if (!token) return std::unexpected(std::move(token.error()));
        return JobTicket(state, std::move(job_id), std::move(*token));
    }
    // Registers the job named by the call's "jobId" as its command arrives,
    // before its task is queued, so that a cancel handled after the command
    // (or a quit) always finds the job. When "jobId" is missing or not text,
    // nothing is registered: the command's own reading of it answers that. A
    // blank id is refused as an argument the page sent ("invalid-args").
    [[nodiscard]] static std::expected<JobTicket, palvo_core::Message> for_call(
        const webview::Invocation& call, AppState& state) {
        auto job_id = call.arg<std::string>("jobId");
        if (!job_id)
            return std::unexpected(detail::invalid_args(
                call, "jobId", detail::reason_of(call, "jobId", job_id.error())));
        if (palvo_core::unicode::trim(*job_id).empty())
            return std::unexpected(detail::invalid_args(call, "jobId", kJobIdRequired));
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
// or the refusal the frame answers once the command's arguments have been
// read. The frame moves it into the body's context, which ends the job before
// the answer.
using JobStart = std::expected<JobTicket, palvo_core::Message>;

// The arguments of a command that takes none.
struct NoArgs {
    [[nodiscard]] static std::expected<NoArgs, palvo_core::Message> read(
        const webview::Invocation& /*call*/) {
        return NoArgs{};
    }
};

namespace detail {

// A work's failure as a refusal: a refusal as it is; an error keeps its
// English message() and goes to the page as its message (coded()), which the
// page says in its language; a bare text (a reader's or a tool's words, with
// no message of its own) goes as "failed" with the text under it.
[[nodiscard]] inline Refusal refusal_of(std::string text) {
    return palvo_core::message::make("failed", std::move(text));
}
[[nodiscard]] inline Refusal refusal_of(Refusal refusal) { return refusal; }
[[nodiscard]] inline Refusal refusal_of(const palvo_core::PalvoError& error) {
    Refusal refusal(error.message());
    refusal.said = error.coded();
    return refusal;
}
template <class E>
[[nodiscard]] Refusal refusal_of(const E& error) {
    return refusal_of(std::string(error.message()));
}

// T for std::expected<T, E>.
template <class R>
using ValueOf = typename R::value_type;

}  // namespace detail

// What a command's body works with. The frame makes it for each call; a job
// command's context holds its registration, and ends the job when it goes.
class CommandContext {
  public:
    CommandContext(const webview::Invocation& call, AppState& state, JobKind kind,
                   std::string_view failure_label, std::optional<JobStart> registration)
        : call_(call),
          state_(state),
          kind_(kind),
          failure_label_(failure_label),
          registration_(std::move(registration)) {}
    CommandContext(const CommandContext&) = delete;
    CommandContext& operator=(const CommandContext&) = delete;

    [[nodiscard]] const webview::Invocation& call() const { return call_; }
    [[nodiscard]] webview::AppHandle app() const { return call_.app(); }
    [[nodiscard]] AppState& state() const { return state_; }

    // Takes the answer out of the frame's hands: what the body returns is
    // then dropped, and the call is answered through the LaterAnswer, when
    // what it waits for happens. For a wait that must hold no thread.
    [[nodiscard]] LaterAnswer answer_later() {
        deferred_ = true;
        return LaterAnswer(call_.responder());
    }
    [[nodiscard]] bool deferred() const { return deferred_; }

    // Why the job was not registered (its id refused); none for a registered
    // job and for a command that is no job.
    [[nodiscard]] std::optional<palvo_core::Message> refusal() const {
        if (!registration_ || *registration_) return std::nullopt;
        return registration_->error();
    }

    // Runs `work()` on the pool for blocking work, which answers a
    // std::expected. Answers its value, its failure's text, or
    // "{failure label}: {how the work ended}" when it ended abnormally. Blocks.
    template <class Work>
    auto blocking(Work work) const
        -> std::expected<detail::ValueOf<std::invoke_result_t<Work&>>, Refusal> {
        auto joined = app().spawn_blocking(std::move(work)).join();
        if (!joined) {
            // The work ended abnormally: the page says that it failed, the
            // program's own words only under it.
            Refusal refusal(labelled(failure_label_, joined.error().message()));
            refusal.said = palvo_core::message::make("failed", refusal.text);
            return std::unexpected(std::move(refusal));
        }
        if (!*joined) return std::unexpected(detail::refusal_of(std::move(joined->error())));
        return std::move(**joined);
    }

    // Sees each progress report of a job just after it went to the page, on
    // the reporter's thread.
    using ProgressWatch = std::function<void(const Report&)>;

    // A job's work: runs `work(token, progress)` on the pool for blocking work
    // while a reporter forwards its progress (each report also to `watch`,
    // when given), then stops the reporter (every event is out) and ends the
    // job. Answers as blocking() does. Only for a registered job. Blocks.
    template <class Work>
    auto run(Work work, ProgressWatch watch = {})
        -> std::expected<detail::ValueOf<std::invoke_result_t<Work&, const CancelToken&,
                                                              const palvo_core::Progress&>>,
                         Refusal> {
        JobTicket& ticket = **registration_;
        palvo_core::Progress progress;
        auto reporter = watch ? ProgressReporter::start_with(
                                    [app = app(), id = ticket.id(), kind = kind_,
                                     watch = std::move(watch)](const Report& report) {
                                        emit_progress(app, id, kind, report);
                                        watch(report);
                                    },
                                    progress)
                              : ProgressReporter::start(app(), ticket.id(), kind_, progress);
        auto done = blocking(
            [work = std::move(work), token = ticket.token(), progress, kind = kind_]() mutable {
                run_job_progress_seam(kind, progress);
                return work(token, progress);
            });
        reporter.finish();
        ticket.end();
        return done;
    }

  private:
    const webview::Invocation& call_;
    AppState& state_;
    JobKind kind_;
    std::string_view failure_label_;
    std::optional<JobStart> registration_;
    bool deferred_ = false;
};

}  // namespace palvo_desktop_lib::app
