// A scratch volume would need a disk image attached by hdiutil, which the
// tests do not do: the tests that need one skip.
#include "testing/fixture.hpp"

namespace palvo_testing {

bool mount_scratch_volume(const path& /*at*/) { return false; }

void unmount_scratch_volume(const path& /*at*/) {}

}  // namespace palvo_testing
