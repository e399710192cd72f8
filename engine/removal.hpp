// What removing the chosen items of one scan or plan removes: the one rule
// behind the deletion and every figure shown for a selection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace palvo_engine::removal {

using palvo_core::CleanupItem;

// Why a chosen item is not removed although it was chosen: removing it would
// take an item inside it that is locked, or that was offered and not chosen.
enum class Refusal : std::uint8_t { HoldsLocked, HoldsKept };

// "holds-locked", "holds-kept".
[[nodiscard]] std::string_view code(Refusal refusal);

struct Refused {
    std::size_t index = 0;
    Refusal why = Refusal::HoldsKept;
    std::size_t inner = 0;  // the item inside it that decides
};

struct WithHolder {
    std::size_t index = 0;
    std::size_t holder = 0;  // the outermost chosen item it goes with
};

// The split of a selection. Two items nest by the core's path keys
// (normalised, letter case folded): an item lies inside another when the
// other's path is a leading run of its own; of two items with the same path
// the earlier one holds the later.
struct Split {
    // Removed on their own: chosen, not refused, inside no such item; ascending.
    std::vector<std::size_t> own;
    // Chosen items that go with a removed item holding them; ascending.
    std::vector<WithHolder> with_holder;
    // Chosen items refused because of an item inside them; ascending.
    std::vector<Refused> refused;
    // Saturating sum of the `allocated` sizes of `own`.
    std::uint64_t allocated = 0;
};

// Splits the items for which `chosen[i]` is true; a locked item is never
// chosen, whatever `chosen` says, and indices past `chosen` are not chosen.
[[nodiscard]] Split split(const std::vector<CleanupItem>& items, const std::vector<bool>& chosen);

// The same with every item that is selected and unlocked chosen.
[[nodiscard]] Split split_selected(const std::vector<CleanupItem>& items);

// Both figures a view of the items shows, the paths' keys made once.
struct Totals {
    // Saturating sum of the `allocated` sizes of every item, locked or not,
    // that lies inside no other item: the size of everything found, counted once.
    std::uint64_t outermost = 0;
    std::uint64_t selected = 0;  // split_selected(items).allocated
    friend bool operator==(const Totals&, const Totals&) = default;
};
[[nodiscard]] Totals totals(const std::vector<CleanupItem>& items);

}  // namespace palvo_engine::removal
