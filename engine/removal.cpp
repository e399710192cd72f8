// The one rule of what a removal of chosen items removes.
#include "engine/removal.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/paths.hpp"

namespace palvo_engine::removal {

namespace paths = palvo_core::paths;
using palvo_core::bytes::saturating_add;

std::string_view code(Refusal refusal) {
    return refusal == Refusal::HoldsLocked ? "holds-locked" : "holds-kept";
}

namespace {

using Keys = std::vector<std::vector<std::string>>;

// paths::prefix_keys of every item's path.
Keys keys_of(const std::vector<CleanupItem>& items) {
    Keys keys;
    keys.reserve(items.size());
    for (const CleanupItem& item : items) keys.push_back(paths::prefix_keys(item.path));
    return keys;
}

std::vector<bool> selected_of(const std::vector<CleanupItem>& items) {
    std::vector<bool> chosen(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) chosen[i] = items[i].selected;
    return chosen;
}

// The split, with locks honoured or (for the size of everything found) not.
Split split_with(const std::vector<CleanupItem>& items, const Keys& keys,
                 const std::vector<bool>& chosen, bool honour_locks) {
    const std::size_t n = items.size();
    std::vector<bool> taken(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        taken[i] =
            i < chosen.size() && chosen[i] && !(honour_locks && items[i].lock) && !keys[i].empty();
    }
    // Every key at or above an item left behind, to the nearest such item;
    // a locked one decides before one merely not chosen.
    std::unordered_map<std::string, std::size_t> left_below;
    for (const bool locked_pass : {true, false}) {
        for (std::size_t i = 0; i < n; ++i) {
            if (taken[i] || static_cast<bool>(items[i].lock) != locked_pass) continue;
            for (const auto& key : keys[i]) left_below.try_emplace(key, i);
        }
    }
    Split out;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) {
        if (!taken[i]) continue;
        if (const auto hit = left_below.find(keys[i].back()); hit != left_below.end()) {
            const bool locked = static_cast<bool>(items[hit->second].lock);
            out.refused.push_back(
                {i, locked ? Refusal::HoldsLocked : Refusal::HoldsKept, hit->second});
            continue;
        }
        order.push_back(i);
    }
    // Outermost first: a holder has fewer parts than what it holds.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a].size() < keys[b].size(); });
    std::unordered_map<std::string, std::size_t> removed;
    for (const std::size_t i : order) {
        const auto holder = std::find_if(keys[i].begin(), keys[i].end(),
                                         [&](const auto& key) { return removed.contains(key); });
        if (holder != keys[i].end()) {
            out.with_holder.push_back({i, removed.at(*holder)});
            continue;
        }
        removed.emplace(keys[i].back(), i);
        out.own.push_back(i);
        out.allocated = saturating_add(out.allocated, items[i].allocated);
    }
    std::sort(out.own.begin(), out.own.end());
    std::sort(out.with_holder.begin(), out.with_holder.end(),
              [](const WithHolder& a, const WithHolder& b) { return a.index < b.index; });
    return out;
}

}  // namespace

Split split(const std::vector<CleanupItem>& items, const std::vector<bool>& chosen) {
    return split_with(items, keys_of(items), chosen, true);
}

Split split_selected(const std::vector<CleanupItem>& items) {
    return split_with(items, keys_of(items), selected_of(items), true);
}

Totals totals(const std::vector<CleanupItem>& items) {
    const Keys keys = keys_of(items);
    return Totals{
        .outermost =
            split_with(items, keys, std::vector<bool>(items.size(), true), false).allocated,
        .selected = split_with(items, keys, selected_of(items), true).allocated,
    };
}

}  // namespace palvo_engine::removal
