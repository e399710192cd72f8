// The per-job thread that forwards a job's progress events to the interface
// as "palvo://progress": in order, with ticks thinned to the latest one per
// interval and runs of deleted items sent as one batch.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/progress.hpp"
#include "desktop/views.hpp"
#include "webview/app.hpp"

namespace palvo_desktop_lib::app {

inline constexpr const char* kProgressEvent = "palvo://progress";

// About one frame: the page is told of a job's ticks at most this often.
inline constexpr std::chrono::milliseconds kProgressInterval{50};
// A batch of deleted items is sent once it holds this many, interval or not.
inline constexpr std::size_t kDeletedBatchMax = 4096;

// Deleted events that travel as one message, in the order they came.
struct DeletedBatch {
    std::vector<palvo_core::progress::Deleted> items;
};

// What the reporter passes on: an event as it came, or a batch of deleted ones.
using Report = std::variant<palvo_core::Event, DeletedBatch>;

// The view of a batch: the view of its last item (so its `detail` and
// `freed` read as a single deleted event's), plus `count` (items in the
// batch), `freedTotal` (their freed bytes, saturating) and `items` (each
// item's "~" path and freed bytes, in order).
[[nodiscard]] Json deleted_batch_view(const std::string& job_id, JobKind kind,
                                      const DeletedBatch& batch);

// Builds the view of one report and emits it to every listener; a failure to
// emit is ignored. Any thread.
void emit_progress(const webview::AppHandle& app, const std::string& job_id, JobKind kind,
                   const Report& report);

// Test-only: a function palvo-e2e sets once at start-up, before any job runs,
// called on the job's thread just before its work starts: to publish extra
// events into the job's channel (as the core's walk would) or to hold the
// job back. The shipped program never sets it; then a job runs its work alone.
using JobProgressSeam = std::function<void(JobKind, const palvo_core::Progress&)>;
void set_job_progress_seam(JobProgressSeam seam);
// Calls the seam, if one is set. Any thread.
void run_job_progress_seam(JobKind kind, const palvo_core::Progress& progress);

// Thins a job's events on their way out. Phases, buckets, notes and warnings
// are passed on at once and in order; a tick waits as the job's latest tick,
// replacing the one before; deleted events wait in a batch. What waits goes
// out (batch first, then the tick) before the next ordered event, once an
// interval has passed since the last time anything waiting went out, or at
// the end, so the final tick is never lost. Not thread-safe: one reporter
// thread drives it, with the time passed in.
class ProgressCoalescer {
  public:
    using Clock = std::chrono::steady_clock;
    using Out = std::function<void(const Report&)>;

    explicit ProgressCoalescer(Out out, Clock::duration interval = kProgressInterval)
        : out_(std::move(out)), interval_(interval) {}

    void accept(palvo_core::Event event, Clock::time_point now);
    // Passes on what waits if its interval has passed.
    void pass_due(Clock::time_point now);
    // Passes on everything that waits (the job ended).
    void flush();
    // How long until what waits is due; nothing when nothing waits.
    [[nodiscard]] std::optional<Clock::duration> due_in(Clock::time_point now) const;

  private:
    void pass_waiting(std::optional<Clock::time_point> now);

    Out out_;
    Clock::duration interval_;
    std::optional<palvo_core::progress::Tick> tick_;
    DeletedBatch batch_;
    std::optional<Clock::time_point> last_pass_;
};

// Runs from start until finish (or destruction), which returns once every
// event published before it has been passed on. Move-only.
class ProgressReporter {
  public:
    using Sink = std::function<void(const Report&)>;

    // Starts the thread that forwards the events of `progress` with emit_progress.
    [[nodiscard]] static ProgressReporter start(webview::AppHandle app, std::string job_id,
                                                JobKind kind, palvo_core::Progress progress);
    // The same with any sink (an exception it throws ends the thread, which finish ignores).
    [[nodiscard]] static ProgressReporter start_with(
        Sink sink, palvo_core::Progress progress,
        ProgressCoalescer::Clock::duration interval = kProgressInterval);

    ProgressReporter(ProgressReporter&& other) noexcept;
    ProgressReporter& operator=(ProgressReporter&&) = delete;
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;
    ~ProgressReporter();

    // Wakes the thread (the job ended) and waits for it; it first drains
    // what is queued and passes on what waits. Blocks; does nothing the
    // second time.
    void finish();

  private:
    ProgressReporter() = default;

    std::optional<palvo_core::Progress> progress_;  // woken by finish; none once moved from
    std::thread thread_;
};

}  // namespace palvo_desktop_lib::app
