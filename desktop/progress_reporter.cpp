// Forwarding progress events: a receive loop that wakes when an event comes,
// when something waiting falls due, or when the job's end wakes the channel,
// then a final drain.
#include "desktop/progress_reporter.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/paths.hpp"

namespace palvo_desktop_lib::app {

namespace pr = palvo_core::progress;

namespace {

// The longest the thread waits for an event when nothing is due. finish()
// wakes it, so a job's answer never waits this out.
constexpr std::chrono::milliseconds kReceiveTimeout{250};

// Carries a job's progress events from its channel to a sink, on a thread of its own, and thins
// them on the way. The thread runs pump_progress(), which feeds a ProgressCoalescer: ticks and
// deletions wait there until the interval is over, while other events go straight through behind
// whatever was waiting. The coalescer lives on that thread alone and so has no lock. finish() ends
// the loop by waking the channel, and the rest is then drained and flushed before the thread is
// joined.
void pump_progress(ProgressCoalescer& coalescer, const palvo_core::Progress& progress) {
    using Clock = ProgressCoalescer::Clock;
    while (!progress.woken()) {
        auto wait = kReceiveTimeout;
        // The wait is rounded up: with 0.4 ms left it is 1 ms, where 0 would make the loop spin
        // until the report falls due.
        if (const auto due = coalescer.due_in(Clock::now()))
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*due));
        if (auto event = progress.recv(wait)) coalescer.accept(std::move(*event), Clock::now());
        coalescer.pass_due(Clock::now());
    }
    // Events may still sit in the channel when the loop sees the wake, so they are taken here
    // before the flush.
    for (auto& event : progress.drain()) coalescer.accept(std::move(event), Clock::now());
    coalescer.flush();
}

JobProgressSeam& job_progress_seam() {
    static JobProgressSeam seam;
    return seam;
}

}  // namespace

void set_job_progress_seam(JobProgressSeam seam) { job_progress_seam() = std::move(seam); }

void run_job_progress_seam(JobKind kind, const palvo_core::Progress& progress) {
    if (const auto& seam = job_progress_seam()) seam(kind, progress);
}

void ProgressCoalescer::accept(palvo_core::Event event, Clock::time_point now) {
    if (auto* tick = std::get_if<pr::Tick>(&event)) {
        // A newer tick replaces the one waiting, so only the latest is passed on.
        tick_ = std::move(*tick);
    } else if (auto* deleted = std::get_if<pr::Deleted>(&event)) {
        batch_.items.push_back(std::move(*deleted));
        // A full batch does not wait for the interval, which bounds its size.
        if (batch_.items.size() >= kDeletedBatchMax) pass_waiting(now);
    } else {
        // What waits is older than this event and has to go out before it.
        pass_waiting(now);
        out_(Report(std::move(event)));
    }
    pass_due(now);
}

void ProgressCoalescer::pass_due(Clock::time_point now) {
    if (const auto due = due_in(now); due && *due <= Clock::duration::zero()) pass_waiting(now);
}

void ProgressCoalescer::flush() { pass_waiting(std::nullopt); }

std::optional<ProgressCoalescer::Clock::duration> ProgressCoalescer::due_in(
    Clock::time_point now) const {
    if (!tick_ && batch_.items.empty()) return std::nullopt;
    // Nothing has been passed yet, so the first tick or deletion goes out without delay.
    if (!last_pass_) return Clock::duration::zero();
    // With an interval of 100 ms and a last pass at 1000, 70 ms remain at 1030. At 1120 the result
    // is -20, which pass_due() also takes as due.
    return *last_pass_ + interval_ - now;
}

void ProgressCoalescer::pass_waiting(std::optional<Clock::time_point> now) {
    // Returning before last_pass_ is set keeps other events from delaying the next tick.
    if (!tick_ && batch_.items.empty()) return;
    if (now) last_pass_ = *now;
    // A lone deletion goes out as a plain event; only two or more form a batch report.
    if (batch_.items.size() == 1) {
        out_(Report(palvo_core::Event(std::move(batch_.items.front()))));
    } else if (!batch_.items.empty()) {
        out_(Report(std::move(batch_)));
    }
    // A moved-from container has no promised content, so it is cleared before it is filled again.
    batch_.items.clear();
    if (tick_) {
        out_(Report(palvo_core::Event(std::move(*tick_))));
        tick_.reset();
    }
}

Json deleted_batch_view(const std::string& job_id, JobKind kind, const DeletedBatch& batch) {
    // back() below needs at least one item.
    if (batch.items.empty()) return nullptr;
    Json view = ProgressView::from_event(job_id, kind, batch.items.back());
    std::uint64_t total = 0;
    Json items = Json::array();
    for (const auto& item : batch.items) {
        // Compares with the room left, as adding first could wrap round. If the total is 10 below
        // the maximum and 11 more were freed, it stays at the maximum.
        total = item.freed > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + item.freed;
        items.push_back({{"path", palvo_core::paths::pretty(item.path)}, {"freed", item.freed}});
    }
    view["count"] = batch.items.size();
    view["freedTotal"] = total;
    view["items"] = std::move(items);
    return view;
}

void emit_progress(const webview::AppHandle& app, const std::string& job_id, JobKind kind,
                   const Report& report) {
    if (const auto* event = std::get_if<palvo_core::Event>(&report)) {
        (void)app.emit(kProgressEvent, Json(ProgressView::from_event(job_id, kind, *event)));
    } else {
        (void)app.emit(kProgressEvent,
                       deleted_batch_view(job_id, kind, std::get<DeletedBatch>(report)));
    }
}

ProgressReporter ProgressReporter::start(webview::AppHandle app, std::string job_id, JobKind kind,
                                         palvo_core::Progress progress) {
    return start_with([app = std::move(app), job_id = std::move(job_id),
                       kind](const Report& report) { emit_progress(app, job_id, kind, report); },
                      std::move(progress));
}

ProgressReporter ProgressReporter::start_with(Sink sink, palvo_core::Progress progress,
                                              ProgressCoalescer::Clock::duration interval) {
    ProgressReporter reporter;
    // Copied before the thread takes `progress` by move, as finish() needs a handle of its own to
    // wake the loop.
    reporter.progress_ = progress;
    reporter.thread_ =
        std::thread([sink = std::move(sink), progress = std::move(progress), interval] {
            // An exception that left the thread's function would end the whole program.
            try {
                ProgressCoalescer coalescer(sink, interval);
                pump_progress(coalescer, progress);
            } catch (...) {
                // A reporter that ends abnormally only loses events; the job goes on.
            }
        });
    return reporter;
}

// A moved-from optional still holds a value, so exchange() empties it. The destructor of `other`
// then wakes nothing.
ProgressReporter::ProgressReporter(ProgressReporter&& other) noexcept
    : progress_(std::exchange(other.progress_, std::nullopt)), thread_(std::move(other.thread_)) {}

ProgressReporter::~ProgressReporter() { finish(); }

void ProgressReporter::finish() {
    // The wake comes before the join, which would otherwise wait on a loop still running. A second
    // call finds no thread to join, so the destructor may follow an explicit finish().
    if (progress_) progress_->wake();
    if (thread_.joinable()) thread_.join();
}

}  // namespace palvo_desktop_lib::app
