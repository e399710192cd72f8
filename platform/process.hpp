// Force-stopping a process on the user's request, with the processes that may
// never be stopped and the reasons a stop fails.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/message.hpp"

namespace palvo_platform::process {

// Why a process may never be stopped. OwnChild: a process this program
// started, or one they started in turn (the web view's page and network
// processes among them): stopping it breaks the program's own window or work.
// ForeignIds: /proc numbers processes as another process-id namespace does
// and the system takes no signal but by id, so an id read there may name
// another process here. Thread: the id names a thread of a process, not the
// process: the system takes a signal to it for its whole process, so a stop
// would end a process that was never listed.
enum class Refusal : std::uint8_t { Itself, FirstProcess, OwnChild, ForeignIds, Thread };

// Why a process could not be stopped.
class StopError {
  public:
    struct Gone {
        std::uint32_t pid = 0;
    };
    // The id now belongs to a process of another name (the listed one ended
    // and the id was given again, or the process changed its name).
    struct Renamed {
        std::uint32_t pid = 0;
        std::string now;
        std::string expected;
    };
    struct Refused {
        Refusal refusal = Refusal::Itself;
    };
    struct Failed {
        std::string text;
    };
    using Value = std::variant<Gone, Renamed, Refused, Failed>;

    StopError(Value value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] const Value& value() const { return value_; }
    // The failure as a message for the window: "stop-gone" {pid},
    // "stop-renamed" {pid, now, expected}, "stop-itself", "stop-first-process",
    // "stop-own-child", "stop-foreign-ids", "stop-thread", or "stop-failed" {the
    // system's words}.
    [[nodiscard]] palvo_core::Message coded() const;
    // Its English: "process {} is no longer running", "process {} now has
    // another name: \"{now}\", not \"{expected}\"", "refused: {}", or the
    // failure's text.
    [[nodiscard]] std::string message() const;

  private:
    Value value_;
};

// The refusal for a process id: Itself for this program's own id or one of
// its threads' ids (is_own_process), FirstProcess for 0 and 1, none otherwise.
// Asked before the process is looked up.
[[nodiscard]] std::optional<Refusal> pid_refusal(std::uint32_t pid);
// The same answer, asked again right before the stop.
[[nodiscard]] std::optional<Refusal> refusal(std::uint32_t pid);

// The parent of a process id, none when no process has that id.
using ParentOf = std::function<std::optional<std::uint32_t>(std::uint32_t)>;

// OwnChild when following `parent_of` up from `pid` reaches this program's
// process (is_own_process); none when the chain ends (at 0 or 1, at an id no
// process has, or back at an id already passed). A process whose parent
// ended was given to another one, so a chain that ends is not ours. Blocks
// only as long as `parent_of` does.
[[nodiscard]] std::optional<Refusal> lineage_refusal(std::uint32_t pid, const ParentOf& parent_of);

// Sends SIGKILL to exactly that process. Refuses what `refusal` refuses, and
// a thread's id (Thread); an id the system would read as a process group or
// as every process (beyond the largest positive process id) never reaches the
// system and fails as invalid.
// Gone when no such process exists; Failed with the system's error text
// otherwise ("Operation not permitted (os error 1)"). Does not wait.
[[nodiscard]] std::expected<void, StopError> force_stop(std::uint32_t pid);

// The checks a stop makes of the process it is about to stop. Reading the
// process through its id, they answer the start time they approved (in the
// system's unit, as the process table reads it) or why it may not be stopped.
using Approve = std::function<std::expected<std::uint64_t, StopError>()>;

// The start time of the process that has an id now; none when no process has it.
using StartOf = std::function<std::optional<std::uint64_t>(std::uint32_t)>;

// Sends SIGKILL to the process with id `pid` that `approve` approved, and never
// to a later process given the same id while the checks ran. Refuses and fails
// as force_stop does, before anything else. `approve` is the last step before
// the signal: it makes every check and reads name and start time last. On
// Linux the process's entry in /proc is opened before `approve` runs and the
// signal is sent through that entry: the checks read the held process (the id
// cannot pass to another one while it lives), a process that ended meanwhile
// is Gone, whatever has its id now, and a /proc of another process-id
// namespace cannot make the signal reach another process than the one read
// (the system refuses one this program cannot see: Failed). An entry whose
// thread-group id is not its own id is a thread's: Refused Thread before
// `approve` runs (a status that cannot be read: Gone when the task ended, else
// Failed; never a stop). Where the system refuses signals through an entry
// (ENOSYS, or EPERM from a sandbox's filter), the signal goes by id only
// while the entry lives, /proc numbers processes as this program does (else
// Refused ForeignIds) and `start_of` reads the approved start time again.
// Where there is no such entry (macOS) this is
// stop_rechecked. Gone when no process has the id at first; the checks' own
// refusal when they refuse. Blocks as long as `approve` does.
[[nodiscard]] std::expected<void, StopError> stop_checked(std::uint32_t pid, const Approve& approve,
                                                          const StartOf& start_of);

// stop_checked without a handle: `approve`, then the start time read again
// through `start_of` immediately before the signal, which goes by id; Gone
// when no process has the id then or one with another start time has it.
// Leaves only the moment between that reading and the signal open.
[[nodiscard]] std::expected<void, StopError> stop_rechecked(std::uint32_t pid,
                                                            const Approve& approve,
                                                            const StartOf& start_of);

}  // namespace palvo_platform::process

namespace palvo_platform {
using process::Refusal;
using process::StopError;
}  // namespace palvo_platform
