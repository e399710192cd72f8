// What a deep-clean request from the interface becomes: the roots it names
// and the order its report is shown in.
#pragma once

#include <string>
#include <vector>

#include "core/model.hpp"
#include "engine/engine.hpp"

namespace palvo_engine::purge {

// The requested roots, each expanded (a leading "~" or "$HOME"), in order,
// whether they exist or not: the scan passes over one that is no folder and
// has nothing to do when none is. Only a request that names no root is empty,
// and only that one makes the scan search the default places.
[[nodiscard]] std::vector<path> requested_roots(const std::vector<std::string>& roots);

// The report with its items stably sorted largest allocated size first, then
// by path component by component (`palvo_core::paths::less`).
[[nodiscard]] palvo_core::ScanReport sort_for_display(palvo_core::ScanReport report);

}  // namespace palvo_engine::purge
