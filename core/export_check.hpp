// The one main of the test-only export programs: print what the program
// exports as JSON, or, with --check FILE, read that file (a list or source of
// the interface), compare it and say what differs.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/read_file.hpp"

namespace palvo_core::export_check {

// What a comparison says: the line that tells the file matches, or the text
// that tells how it differs.
using Verdict = std::expected<std::string, std::string>;
using Check = std::function<Verdict(const std::string& file, const std::string& text)>;

// The largest file a check reads: an interface source or list.
inline constexpr std::size_t kFileMax = 4U << 20U;

// Without arguments prints `exported` and answers 0; with --check FILE answers
// 0 when `check` accepts the file's text (its line on standard output), else 1
// (the file unreadable, or the check's text on standard error); any other
// arguments print the usage and answer 2.
inline int run(int argc, char** argv, const json::Json& exported, const Check& check) {
    if (argc == 1) {
        std::printf("%s\n", json::dump_pretty(exported).c_str());
        return 0;
    }
    if (argc != 3 || std::string_view(argv[1]) != "--check") {
        std::fprintf(stderr, "usage: %s [--check FILE]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[2];
    auto text = read_file::read_regular(file, kFileMax, read_file::LinkPolicy::Follow);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().message().c_str());
        return 1;
    }
    const Verdict verdict = check(file, *text);
    if (!verdict) {
        std::fprintf(stderr, "%s\n", verdict.error().c_str());
        return 1;
    }
    std::printf("%s\n", verdict->c_str());
    return 0;
}

}  // namespace palvo_core::export_check
