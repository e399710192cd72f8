// Stopping a checked process on Linux: held by its own entry in /proc, opened
// before the checks, and signalled through that entry, so the signal reaches
// the process whose entry was read or nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "core/fd.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"
#include "platform/process.hpp"
#include "platform/process_stop.hpp"

namespace palvo_platform::process {

namespace {

// Whether /proc numbers processes as this program's namespace does: its own
// entry lists exactly one id (NSpid), its getpid(). Mounted for another
// namespace, /proc shows this program under another id, or not at all, and an
// id read there may be another process's id here.
bool proc_numbers_as_we_do() {
    auto status = palvo_core::read_file::read_regular("/proc/self/status",
                                                      palvo_core::read_file::kSystemFileMax,
                                                      palvo_core::read_file::LinkPolicy::Follow);
    if (!status) return false;
    const std::string own = std::to_string(::getpid());
    for (std::string_view line : palvo_core::unicode::lines(*status)) {
        if (!line.starts_with("NSpid:")) continue;
        return palvo_core::unicode::trim(line.substr(6)) == own;
    }
    // A kernel without NSpid (before 4.1): /proc/self names the id /proc sees.
    char target[32] = {};
    const ssize_t n = ::readlink("/proc/self", target, sizeof target - 1);
    return n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == own;
}

// Nothing when the task of the held entry `entry` (the /proc entry of `pid`)
// leads its thread group, so that `pid` is its process's id; Refused Thread
// when it is another thread of the group. A thread group's id never changes
// while its entry is held (a thread that calls exec takes its leader's id,
// and the entry held under its own id then ends), so the answer read once
// holds until the signal. A status that cannot be read is no answer: Gone when
// the task ended, Failed otherwise.
std::expected<void, StopError> leads_its_group(std::uint32_t pid, int entry) {
    auto status = palvo_core::read_file::read_regular(
        "/proc/self/fd/" + std::to_string(entry) + "/status", palvo_core::read_file::kSystemFileMax,
        palvo_core::read_file::LinkPolicy::Follow);
    if (!status) {
        const int errnum = status.error().io_error().errnum();
        return signal_failed(pid, errnum == ENOENT ? ESRCH : errnum != 0 ? errnum : EIO);
    }
    for (std::string_view line : palvo_core::unicode::lines(*status)) {
        if (!line.starts_with("Tgid:")) continue;
        if (palvo_core::unicode::trim(line.substr(5)) == std::to_string(pid)) return {};
        return std::unexpected(StopError(StopError::Refused{Refusal::Thread}));
    }
    return signal_failed(pid, EINVAL);
}

// The /proc entry of `pid`, opened; the errno of the failure, ESRCH when there is none.
std::expected<palvo_core::Fd, int> open_entry(std::uint32_t pid) {
    const std::string path = "/proc/" + std::to_string(pid);
    palvo_core::Fd entry(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entry.valid()) return entry;
    const int errnum = errno;
    return std::unexpected(errnum == ENOENT ? ESRCH : errnum);
}

// The signal by id, for a system that refuses signals through an entry (a
// kernel before 5.1 says ENOSYS, a sandbox's filter EPERM): only while the
// held entry still lives, its ids are this program's ids and the start time
// read again is the approved one. Leaves open only the moment between that
// reading and the signal.
std::expected<void, StopError> signal_by_id(std::uint32_t pid, int entry, std::uint64_t approved,
                                            const StartOf& start_of) {
    if (!proc_numbers_as_we_do())
        return std::unexpected(StopError(StopError::Refused{Refusal::ForeignIds}));
    if (::faccessat(entry, "stat", F_OK, 0) != 0) return signal_failed(pid, ESRCH);
    const std::optional<std::uint64_t> now = start_of(pid);
    if (!now || *now != approved) return signal_failed(pid, ESRCH);
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) return {};
    return signal_failed(pid, errno);
}

}  // namespace

std::expected<void, StopError> whole_process(std::uint32_t pid) {
    auto held = open_entry(pid);
    if (!held) return signal_failed(pid, held.error());
    return leads_its_group(pid, held->get());
}

std::expected<void, StopError> stop_checked(std::uint32_t pid, const Approve& approve,
                                            const StartOf& start_of) {
    if (auto ok = stoppable(pid); !ok) return ok;
    // The entry is the process: while it lives (a zombie included) no other
    // process has its id in this /proc, so whatever the checks read there
    // under the id is this process; once it is gone, the entry signals
    // nothing, whoever has the id by then. A signal through the entry never
    // resolves the id again, so a /proc of another process-id namespace
    // cannot make it reach another process than the one read: the system
    // refuses (EINVAL) a process this program cannot see.
    auto held = open_entry(pid);
    if (!held) return signal_failed(pid, held.error());
    const palvo_core::Fd entry = std::move(*held);
    // A thread's entry opens too, and a signal through it ends its whole process.
    if (auto ok = leads_its_group(pid, entry.get()); !ok) return ok;
    auto approved = approve();
    if (!approved) return std::unexpected(std::move(approved.error()));
    if (::syscall(SYS_pidfd_send_signal, entry.get(), SIGKILL, nullptr, 0) == 0) return {};
    const int errnum = errno;
    if (errnum == ENOSYS || errnum == EPERM)
        return signal_by_id(pid, entry.get(), *approved, start_of);
    return signal_failed(pid, errnum);
}

}  // namespace palvo_platform::process
