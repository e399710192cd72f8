// Numeric system settings by name.
#include "platform/sysctl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace palvo_platform::sysctl {
namespace {

// Checks the core count against bounds taken from the machine itself, since the exact number
// differs between hosts, and checks that an unknown name gives none.
TEST(Sysctl, PhysicalCoresWithinTheLogicalCount) {
    if (!std::filesystem::exists("/sys/devices/system/cpu/cpu0/topology/core_id")) {
        GTEST_SKIP() << "the kernel shows no CPU topology here";
    }
    auto cores = read_u64("hw.physicalcpu");
    ASSERT_TRUE(cores);
    EXPECT_GE(*cores, 1u);
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
    EXPECT_LE(*cores, std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_FALSE(read_u64("hw.no_such_setting"));
}

}  // namespace
}  // namespace palvo_platform::sysctl
