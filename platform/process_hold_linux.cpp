// Stopping a checked process on Linux: through a process handle (a pidfd)
// taken before the checks, so the signal reaches the process that was checked
// or nothing.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_stop.hpp"

namespace palvo_platform::process {

std::expected<void, StopError> stop_checked(std::uint32_t pid, const Approve& approve,
                                            const StartOf& start_of) {
    if (auto ok = stoppable(pid); !ok) return ok;
    // While the held process lives (a zombie included) its id stays its own,
    // so whatever the checks read through the id is that process; once it
    // is gone the handle signals nothing, whoever has the id by then.
    palvo_core::Fd held(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (!held.valid()) {
        const int errnum = errno;
        if (errnum == ENOSYS) return stop_rechecked(pid, approve, start_of);
        return signal_failed(pid, errnum);
    }
    auto approved = approve();
    if (!approved) return std::unexpected(std::move(approved.error()));
    if (::syscall(SYS_pidfd_send_signal, held.get(), SIGKILL, nullptr, 0) == 0) return {};
    return signal_failed(pid, errno);
}

}  // namespace palvo_platform::process
