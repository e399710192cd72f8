// A sandbox's filter for tests: the system refuses one call (EPERM, ENOSYS).
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace palvo_testing {

// Makes the system refuse the call numbered `call` (SYS_statx, ...) with
// `err` (EPERM as a container's filter, ENOSYS as an older kernel answers)
// for this process and the threads and children it starts. False when the
// filter cannot be installed. Call it in a child of the test: it cannot be
// taken back.
inline bool refuse_call(long call, int err = EPERM) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace palvo_testing
