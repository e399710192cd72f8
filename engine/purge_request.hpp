// What a deep-clean request from the interface becomes: the roots it names,
// with its fallback to the default places, and the order its report is shown in.
#pragma once

#include <string>
#include <vector>

#include "core/model.hpp"
#include "engine/engine.hpp"

namespace palvo_engine::purge {

// The requested roots, each expanded (a leading "~" or "$HOME"), in order; empty
// (which makes the scan search the default places) when none of them is an
// existing folder, say the folders of another machine's settings. A root that
// does not exist is kept when another one does: the scan passes over it.
// Reads the file system (links followed).
[[nodiscard]] std::vector<path> requested_roots(const std::vector<std::string>& roots);

// The report with its items stably sorted largest allocated size first, then
// by path component by component (`palvo_core::paths::less`).
[[nodiscard]] palvo_core::ScanReport sort_for_display(palvo_core::ScanReport report);

}  // namespace palvo_engine::purge
