// The one way to run a system program: an argument vector, never a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/progress.hpp"

namespace palvo_core::runner {

// Work the runner does on its own thread while a child runs.
struct Ticker {
    std::chrono::milliseconds every{250};
    // Called right after the start and then once per `every`, only while the
    // child still runs (never after it ended or was killed).
    std::function<void()> call{};
};

// The `{}` initializers let callers name only the fields they need
// ({.program = ..., .args = ...}) without -Wmissing-field-initializers.
struct Command {
    // A bare name is looked up on PATH; a name with a "/" is used as it is.
    std::string program{};
    std::vector<std::string> args{};
    // The child is killed (SIGKILL) when it runs longer; none waits for ever.
    std::optional<std::chrono::milliseconds> timeout{};
    // Bytes written to the child's standard input; none gives /dev/null.
    std::optional<std::string> input{};
    // Our variables left out of the child's environment: each one whose name
    // starts with one of these. Applied before `env`, so the command may set
    // such a variable itself.
    std::vector<std::string> unset_prefixes{};
    // Variables set (or replaced) in the child's environment.
    std::vector<std::pair<std::string, std::string>> env{};
    // The child's working folder; none keeps ours.
    std::optional<std::filesystem::path> cwd{};
    std::optional<Ticker> tick{};
    // Looked at while the child runs (at least every 50 ms): once set, the
    // child's process group is killed and the output says `cancelled`.
    std::optional<CancelToken> cancel{};
    // When set, standard output is handed here piece by piece as it arrives
    // (on the calling thread) instead of being kept in Output::out. A false
    // answer ends it: nothing more is handed over, and a child still running
    // is killed as by the cancel token (the output says `cancelled`).
    std::function<bool(std::string_view)> out_sink{};
};

struct Output {
    int exit_code = -1;           // -1 when ended by a signal
    std::optional<int> signal{};  // the signal that ended it
    bool timed_out = false;       // killed because of the time limit
    bool cancelled = false;       // killed for the command's token or its sink
    std::string out{};            // standard output, raw bytes (none with a sink)
    std::string err{};            // standard error, raw bytes

    // Exit status 0, not signalled, not timed out or cancelled.
    [[nodiscard]] bool success() const {
        return exit_code == 0 && !signal && !timed_out && !cancelled;
    }
    // Standard output as UTF-8 with invalid bytes replaced, trimmed at both ends.
    [[nodiscard]] std::string text() const;
    // Standard error likewise.
    [[nodiscard]] std::string err_text() const;
};

// Runs programs. Fails (PalvoError::Other "could not start {program}: {reason}",
// whose io_error() holds the system error) only when the program cannot be
// started or watched; a non-zero exit is an Output.
class Runner {
  public:
    virtual ~Runner() = default;
    [[nodiscard]] virtual Result<Output> run(const Command& command) = 0;
};

// The real runner: both pipes polled, blocks until the child ends. A child
// it starts never outlives this process: on Linux the kernel kills it when
// the thread that started it ends, and on every system end_children (run at
// exit) kills its process group.
class SystemRunner final : public Runner {
  public:
    [[nodiscard]] Result<Output> run(const Command& command) override;
};

// A process-wide SystemRunner.
[[nodiscard]] Runner& system_runner();

// Kills the process groups of every child `run` still waits for. Called at
// exit (and by the program before it ends at once with _Exit); any thread.
void end_children();

// Starts a program that is to outlive the call (and may outlive this
// process): standard input, output and error on the null device, its own
// process group, nothing waited for. Answers its process id, which the caller
// may wait for or leave. Fails as `run` does when the program cannot be
// started; the command's input, time limit and ticker are not used.
[[nodiscard]] Result<int> start_detached(const Command& command);

}  // namespace palvo_core::runner
