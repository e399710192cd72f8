// The walks' one rule for what lies beyond their mount, case by case.
#include "core/boundary_judgement.hpp"

#include <gtest/gtest.h>

namespace palvo_core::fs::boundary {
namespace {

// Walks a table through judge, with combinations chosen so that each of its returns is reached and
// the order of its tests matters.
TEST(BoundaryJudgement, EveryCase) {
    using J = Judgement;
    struct Case {
        const char* name;
        Facts facts;
        Judgement expected;
    };
    // Fields not named keep their defaults: same device, opened, and both optionals empty. The
    // subvolume case shows why order counts: same_mount is true, so the first test passes it on,
    // and mount_root being false yields Within before the differing device is looked at. With no
    // fact given at all, judge falls to its last line and answers Beyond; opened = false alone
    // stops one line earlier with Unreadable.
    const Case cases[] = {
        {"an ordinary entry", {.mount_root = false, .same_mount = true}, J::Within},
        {"a volume", {.same_device = false, .mount_root = true, .same_mount = false}, J::Beyond},
        {"a bind mount of the same device", {.mount_root = true, .same_mount = false}, J::Beyond},
        {"a bind mount the mount table finds", {.mount_root = true}, J::Beyond},
        {"not in the mount table", {.mount_root = false}, J::Within},
        {"another mount named, no root said", {.same_mount = false}, J::Beyond},
        {"another mount named, whatever the root says",
         {.mount_root = false, .same_mount = false},
         J::Beyond},
        {"a subvolume: own device, no mount root",
         {.same_device = false, .mount_root = false, .same_mount = true},
         J::Within},
        {"a subvolume by the mount table", {.same_device = false, .mount_root = false}, J::Within},
        {"the walk's mount named, no root said", {.same_mount = true}, J::Within},
        {"the walk's mount named on another device",
         {.same_device = false, .same_mount = true},
         J::Beyond},
        {"nothing said", {}, J::Beyond},
        {"nothing said on another device", {.same_device = false}, J::Beyond},
        {"a folder that cannot be opened on the walk's device", {.opened = false}, J::Unreadable},
        {"a folder that cannot be opened on another device",
         {.same_device = false, .opened = false},
         J::Beyond},
        {"a folder that cannot be opened, yet known a mount root",
         {.mount_root = true, .opened = false},
         J::Beyond},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure, which would otherwise show just the two judgements.
        // EXPECT_EQ does not stop the test, so the remaining cases still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge(c.facts), c.expected);
    }
}

}  // namespace
}  // namespace palvo_core::fs::boundary
