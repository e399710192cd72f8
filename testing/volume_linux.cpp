// A small scratch volume: a tmpfs mounted for a test.
#include <sys/mount.h>

#include "testing/fixture.hpp"

namespace palvo_testing {

bool mount_scratch_volume(const path& at) {
    return ::mount("palvo-test", at.c_str(), "tmpfs", 0, "size=1m") == 0;
}

void unmount_scratch_volume(const path& at) { (void)::umount2(at.c_str(), MNT_DETACH); }

}  // namespace palvo_testing
