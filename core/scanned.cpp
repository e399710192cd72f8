// Items as their scans saw them, told again at removal.
#include "core/scanned.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace palvo_core::model {

namespace {

namespace fs = std::filesystem;
using ledger::Identity;
using ledger::Sameness;

std::optional<file_time::Timestamp> changed_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return file_time::changed(st);
}

std::int64_t nanoseconds_of(const file_time::Timestamp& t) {
    return t.seconds * 1'000'000'000 + static_cast<std::int64_t>(t.nanoseconds);
}

// Whether `now` is the entry `seen` recorded, its contents aside.
Sameness same_entry(const Identity& seen, const Identity& now) {
    if (now.type != seen.type || now.device != seen.device || now.inode != seen.inode)
        return Sameness::NotSame;
    const bool by_generation = seen.generation && now.generation;
    const bool by_birth = seen.born_ns && now.born_ns;
    if ((by_generation && *now.generation != *seen.generation) ||
        (by_birth && *now.born_ns != *seen.born_ns))
        return Sameness::NotSame;
    if (by_generation || by_birth) return Sameness::Same;
    // Nothing tells a reused inode from the item: the one rule decides, and
    // an item whose time or size changed cannot be told.
    return seen.same_item(now);
}

}  // namespace

std::shared_ptr<const Scanned> Scanned::of(const fs::path& p,
                                           std::chrono::system_clock::time_point judged) {
    // The identity first: an entry put in its place before the change time
    // is read then differs from it at removal.
    auto identity = Identity::of(p);
    if (!identity) return nullptr;
    const auto changed = changed_of(p);
    if (!changed) return nullptr;
    return std::make_shared<const Scanned>(
        Scanned{.identity = std::move(*identity), .changed = *changed, .judged = judged});
}

bool changed_since(const Scanned& seen, const fs::path& p, Lies lies) {
    const auto now = Identity::of(p);
    if (!now) return false;
    if (same_entry(seen.identity, *now) != Sameness::Same) return true;
    if (lies == Lies::Elsewhere) return false;
    const auto changed = changed_of(p);
    if (!changed) return false;
    const auto judged_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(seen.judged.time_since_epoch())
            .count();
    return *changed != seen.changed || nanoseconds_of(*changed) > judged_ns;
}

}  // namespace palvo_core::model
