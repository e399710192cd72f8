// The poisoned mark of a guarded value.
#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace palvo_core::guarded {
namespace {

TEST(Guarded, ValuesArePoisonedOnlyByAnExceptionThatLeavesTheLock) {
    Guarded<int> value(1);
    {
        auto held = value.lock();
        ASSERT_TRUE(held);
        **held = 2;
    }
    try {
        throw std::runtime_error("before the lock");
    } catch (const std::runtime_error&) {
        // An exception in flight while the lock is taken and left normally is
        // not the lock's failure.
        auto held = value.lock();
        ASSERT_TRUE(held);
        **held = 3;
    }
    EXPECT_FALSE(value.poisoned());
    EXPECT_THROW(
        {
            auto held = value.lock();
            throw std::logic_error("half done");
        },
        std::logic_error);
    EXPECT_TRUE(value.poisoned());
    EXPECT_FALSE(value.lock());
}

}  // namespace
}  // namespace palvo_core::guarded
