// Whether an entry a walk meets lies beyond the walk's mount, decided from
// the plain facts the system gave about it: one rule for every system, used
// by the walks' boundary (fs_walk.hpp) and fed by each system's status read
// (fs_native_*.cpp).
#pragma once

#include <optional>

namespace palvo_core::fs::boundary {

// What is known of one entry, next to the folder its walk started from.
struct Facts {
    // The entry's device is the walk's.
    bool same_device = true;
    // Whether the entry is the root of a mount, where the system (or the
    // mount table) says.
    std::optional<bool> mount_root{};
    // Whether the entry lies on the walk's mount, where both mounts are named.
    std::optional<bool> same_mount{};
    // False for a folder that could not be opened where a folder's mount is
    // asked by opening it (macOS, where every mount is a volume with a
    // device of its own); its mount is then unsaid.
    bool opened = true;
};

enum class Judgement {
    Within,      // part of the walk: entered, counted, removed with it
    Beyond,      // a mount point, or an entry nothing can judge
    Unreadable,  // within, but its contents cannot be read: counted as such
};

// The rule. Another mount named is beyond. Else the system's word on a mount
// root decides: a folder with a device of its own that is not the root of a
// mount (a subvolume) belongs to the walk's mount, as a removal through that
// mount takes it. Else a named mount that is the walk's, on the walk's
// device, is within. A folder that could not be opened on the walk's own
// device, where only a volume of its own could be mounted, is unreadable,
// not a mount. Anything else cannot be judged and lies beyond (fail closed).
[[nodiscard]] Judgement judge(const Facts& facts);

}  // namespace palvo_core::fs::boundary
