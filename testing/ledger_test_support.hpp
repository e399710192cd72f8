// What the history ledger's tests share: small readers of files and folders
// and a sample session.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/ledger.hpp"

namespace palvo_core::ledger::test_support {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
    auto text = atomic_file::read(p);
    return text ? *text : "<unreadable: " + text.error().message() + ">";
}

// The names in `folder`, but for the summaries the history keeps beside its
// files (derived from them, made again when missing).
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".summary") continue;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

inline Session sample_session() {
    Session s;
    s.id = "20240102-030405-0a1b";
    s.started = "2024-01-02T03:04:05.123+01:00";
    s.command = "Palvo \xC2\xB7 Cleanup";
    s.mode = model::DeleteMode::Trash;
    s.logical_freed = 1500;
    s.allocated_freed = 8192;
    s.removed = 2;
    s.failed = 1;
    s.entries = {
        {"/Users/a/Library/Caches/com.x \"q\"", model::ItemKind::Path, 1000, 4096,
         fs::path("/Users/a/.Trash/com.x \"q\""), "caches", std::nullopt, false},
        {"/Users/a/Library/Logs/x.log", model::ItemKind::File, 500, 4096, std::nullopt,
         std::nullopt, std::nullopt, false},
    };
    s.duration_ms = 42;
    s.restored = false;
    return s;
}

}  // namespace palvo_core::ledger::test_support
