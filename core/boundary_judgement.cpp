/*
 * Judges an entry by a chain of early returns, where the first fact that settles the matter wins.
 */
#include "core/boundary_judgement.hpp"

namespace palvo_core::fs::boundary {

Judgement judge(const Facts& facts) {
    // An empty optional equals neither false nor true, so an unsaid fact falls through to the next
    // test.
    if (facts.same_mount == false) return Judgement::Beyond;
    if (facts.mount_root) return *facts.mount_root ? Judgement::Beyond : Judgement::Within;
    if (!facts.same_device) return Judgement::Beyond;
    if (facts.same_mount == true) return Judgement::Within;
    if (!facts.opened) return Judgement::Unreadable;
    return Judgement::Beyond;
}

}  // namespace palvo_core::fs::boundary
