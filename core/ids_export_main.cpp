// Prints the cleanup category and lock-reason ids as JSON, from the core's own
// enumerations; with --check FILE, compares them with that file instead (the
// interface's catalogue list) and fails when the two differ.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/model.hpp"

namespace {

using palvo_core::json::Json;
using palvo_core::model::Category;
using palvo_core::model::LockReason;

Json core_ids() {
    Json ids = Json::object();
    ids["categories"] = Json::array();
    for (Category c : Category::all()) ids["categories"].push_back(std::string(c.wire_name()));
    ids["lockReasons"] = Json::array();
    for (int r = 0; r <= static_cast<int>(LockReason::Protected); ++r) {
        ids["lockReasons"].push_back(std::string(wire_name(static_cast<LockReason>(r))));
    }
    return ids;
}

}  // namespace

int main(int argc, char** argv) {
    const Json ids = core_ids();
    if (argc == 1) {
        std::printf("%s\n", palvo_core::json::dump_pretty(ids).c_str());
        return 0;
    }
    if (argc != 3 || std::string_view(argv[1]) != "--check") {
        std::fprintf(stderr, "usage: %s [--check FILE]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto listed = palvo_core::json::parse_strict(text.str());
    if (!listed) {
        std::fprintf(stderr, "%s: %s\n", argv[2], listed.error().c_str());
        return 1;
    }
    if (*listed != ids) {
        std::fprintf(stderr, "%s differs from the core's ids:\n%s\n", argv[2],
                     palvo_core::json::dump_pretty(ids).c_str());
        return 1;
    }
    std::printf("%s matches the core's ids\n", argv[2]);
    return 0;
}
