// Prints the cleanup category and lock-reason ids as JSON, from the core's own
// enumerations; with --check FILE, compares them with that file instead (the
// interface's catalogue list) and fails when the two differ. The message codes
// need no such check: the core and the page make theirs from one table.
#include <string>

#include "core/export_check.hpp"
#include "core/json.hpp"
#include "core/model.hpp"

namespace {

using palvo_core::export_check::Verdict;
using palvo_core::json::Json;
using palvo_core::model::Category;
using palvo_core::model::LockReason;

Json core_ids() {
    Json ids = Json::object();
    ids["categories"] = Json::array();
    for (Category c : Category::all()) ids["categories"].push_back(std::string(c.wire_name()));
    ids["lockReasons"] = Json::array();
    for (int r = 0; r <= static_cast<int>(LockReason::BeingRemoved); ++r) {
        ids["lockReasons"].push_back(std::string(wire_name(static_cast<LockReason>(r))));
    }
    return ids;
}

}  // namespace

int main(int argc, char** argv) {
    const Json ids = core_ids();
    return palvo_core::export_check::run(
        argc, argv, ids, [&](const std::string& file, const std::string& text) -> Verdict {
            auto listed = palvo_core::json::parse_strict(text);
            if (!listed) return std::unexpected(file + ": " + listed.error());
            if (*listed != ids) {
                return std::unexpected(file + " differs from the core's ids:\n" +
                                       palvo_core::json::dump_pretty(ids));
            }
            return file + " matches the core's ids";
        });
}
