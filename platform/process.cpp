// Force-stopping a process, with its refusals and errors.
#include "platform/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/error.hpp"
#include "platform/own_process.hpp"
#include "platform/process_stop.hpp"

namespace palvo_platform::process {

namespace {

// Refuses or kills a process by its id and turns each failure into a coded message. Both stops
// keep one order: stoppable rejects ids that must not reach kill, whole_process rules out a
// thread's id, and only then may the signal go. stop_rechecked adds the caller's approval and a
// second look at the start time in between. Neither stop asks lineage_refusal, so a caller that
// wants own children refused asks it separately. Failures travel as StopError, whose variant
// coded() visits with Overloaded, a set of lambdas joined into one visitor.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

std::unexpected<StopError> fail_with(StopError::Value value) {
    return std::unexpected(StopError(std::move(value)));
}

std::string os_error_text(int errnum) {
    return palvo_core::error::IoError::from_errno(errnum).text();
}

}  // namespace

palvo_core::Message StopError::coded() const {
    using palvo_core::message::make;
    return std::visit(Overloaded{
                          [](const Gone& g) { return make("stop-gone", std::to_string(g.pid)); },
                          [](const Renamed& r) {
                              return make("stop-renamed", std::to_string(r.pid), r.now, r.expected);
                          },
                          [](const Refused& r) {
                              switch (r.refusal) {
                                  case Refusal::Itself:
                                      return make("stop-itself");
                                  case Refusal::FirstProcess:
                                      return make("stop-first-process");
                                  case Refusal::ForeignIds:
                                      return make("stop-foreign-ids");
                                  case Refusal::Thread:
                                      return make("stop-thread");
                                  // Leaves the switch for the return below it, so the lambda
                                  // returns on every path; a new Refusal without its own case
                                  // would also be reported as "stop-own-child".
                                  case Refusal::OwnChild:
                                      break;
                              }
                              return make("stop-own-child");
                          },
                          [](const Failed& f) { return make("stop-failed", f.text); },
                      },
                      value_);
}

std::string StopError::message() const { return palvo_core::message::english(coded()); }

std::optional<Refusal> pid_refusal(std::uint32_t pid) {
    // Asked before the test for low ids, so a program that itself runs as id 1 is told Itself.
    if (is_own_process(pid)) return Refusal::Itself;
    if (pid < 2) return Refusal::FirstProcess;
    return std::nullopt;
}

std::optional<Refusal> refusal(std::uint32_t pid) { return pid_refusal(pid); }

// Only ancestors are compared with this program, never `pid` itself; its own id is pid_refusal's
// to catch.
std::optional<Refusal> lineage_refusal(std::uint32_t pid, const ParentOf& parent_of) {
    std::unordered_set<std::uint32_t> passed{pid};
    for (std::uint32_t id = pid;;) {
        const std::optional<std::uint32_t> parent = parent_of(id);
        if (!parent || *parent < 2) return std::nullopt;
        if (is_own_process(*parent)) return Refusal::OwnChild;
        // Ends a loop of parents: from 500, whose parent is 501, whose parent is 500 again, the
        // second insert of 500 fails and the walk stops.
        if (!passed.insert(*parent).second) return std::nullopt;
        id = *parent;
    }
}

std::expected<void, StopError> stoppable(std::uint32_t pid) {
    if (auto refused = refusal(pid)) return fail_with(StopError::Refused{*refused});
    // kill() reads 0 as our process group and negative values as groups or as
    // every process, so only a positive pid_t may reach it.
    if (pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
        // No system call has failed here; EINVAL only supplies the words. With a 32-bit pid_t,
        // 4294967295 would otherwise be cast to -1.
        return fail_with(StopError::Failed{os_error_text(EINVAL)});
    }
    return {};
}

std::expected<void, StopError> signal_failed(std::uint32_t pid, int errnum) {
    if (errnum == ESRCH) return fail_with(StopError::Gone{pid});
    return fail_with(StopError::Failed{os_error_text(errnum)});
}

std::expected<void, StopError> force_stop(std::uint32_t pid) {
    if (auto ok = stoppable(pid); !ok) return ok;
    if (auto ok = whole_process(pid); !ok) return ok;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) return {};
    return signal_failed(pid, errno);
}

std::expected<void, StopError> stop_rechecked(std::uint32_t pid, const Approve& approve,
                                              const StartOf& start_of) {
    if (auto ok = stoppable(pid); !ok) return ok;
    if (auto ok = whole_process(pid); !ok) return ok;
    auto approved = approve();
    if (!approved) return std::unexpected(std::move(approved.error()));
    const std::optional<std::uint64_t> now = start_of(pid);
    // Approved 7 and now 8 means the id has passed to another process, so nothing is signalled.
    if (!now || *now != *approved) return fail_with(StopError::Gone{pid});
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) return {};
    return signal_failed(pid, errno);
}

}  // namespace palvo_platform::process
