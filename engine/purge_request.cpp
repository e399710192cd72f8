// The deep-clean request's roots and display order.
#include "engine/purge_request.hpp"

#include <algorithm>

#include "core/paths.hpp"

namespace palvo_engine::purge {

// Turns a request's folder names into expanded paths, one for each name in the same order, and
// sorts a report's items for showing. Neither function keeps state between calls.
std::vector<path> requested_roots(const std::vector<std::string>& roots) {
    std::vector<path> expanded;
    expanded.reserve(roots.size());
    for (const std::string& root : roots) expanded.push_back(palvo_core::paths::expand(root));
    return expanded;
}

palvo_core::ScanReport sort_for_display(palvo_core::ScanReport report) {
    std::stable_sort(report.items.begin(), report.items.end(),
                     [](const palvo_core::CleanupItem& a, const palvo_core::CleanupItem& b) {
                         // The path decides on a tie alone: 9 goes before 5 whatever the paths
                         // are.
                         if (a.allocated != b.allocated) return a.allocated > b.allocated;
                         return palvo_core::paths::less(a.path, b.path);
                     });
    return report;
}

}  // namespace palvo_engine::purge
