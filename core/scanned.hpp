// What an item was when its scan or plan judged it, and whether what its path
// names at removal is still that item.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/file_time.hpp"
#include "core/ledger.hpp"

namespace palvo_core::model {

// An item as its scan or plan read it (CleanupItem::scanned): its identity
// (read as History reads a Trash item's), its change time then, and when the
// scan began, the moment it judged from.
struct Scanned {
    ledger::Identity identity;
    file_time::Timestamp changed;
    std::chrono::system_clock::time_point judged;

    // What `p` names now (a final link being the entry), for a scan that
    // began at `judged`; none when its status cannot be read. Blocks on a few
    // status calls and an open.
    [[nodiscard]] static std::shared_ptr<const Scanned> of(
        const std::filesystem::path& p, std::chrono::system_clock::time_point judged);
};

// Where an item lies: strictly inside a Trash folder, where entries arrive
// only by a move, or anywhere else.
enum class Lies { InTrash, Elsewhere };

// True when `p` now names another entry than the item `seen` recorded, or one
// that may be another: another device, inode or type; a generation or birth
// time that differs where both were read; where neither tells a reused inode
// from the item, anything the one sameness rule (ledger::Identity::same_item)
// cannot vouch for. What changes inside an item (a cache its application
// keeps writing) is no change of item where a generation or birth time
// tells. In a Trash, also an entry whose change time is not the one read or
// lies after the scan began: one that left and came back by a move. False
// when `p` cannot be read now: the removal then meets the system's own
// refusal. Blocks on a few status calls and an open.
[[nodiscard]] bool changed_since(const Scanned& seen, const std::filesystem::path& p, Lies lies);

}  // namespace palvo_core::model
