// Deep trees for the removal and measuring walks: palvo_deep_tree make DIR LEVELS
// builds a chain of LEVELS folders with a file at the bottom; measure DIR and
// remove DIR run fs::measure and a permanent fs::remove_item_with on it, and
// print the seconds taken and the process's peak resident memory in KiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fs.hpp"

namespace {

namespace fs = palvo_core::fs;

long peak_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int make(const std::filesystem::path& dir, long levels) {
    if (::mkdir(dir.c_str(), 0755) != 0) return 1;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (long i = 0; fd >= 0 && i < levels; ++i) {
        if (::mkdirat(fd, "d", 0755) != 0) return 1;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return 1;
    const int file = ::openat(fd, "leaf.bin", O_WRONLY | O_CREAT, 0644);
    ::close(file);
    ::close(fd);
    return file < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "make") == 0 && argc < 4)) {
        std::fprintf(stderr, "usage: %s make DIR LEVELS | measure DIR | remove DIR\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    const std::filesystem::path dir = std::filesystem::absolute(argv[2]);
    if (command == "make") return make(dir, std::atol(argv[3]));

    const auto start = std::chrono::steady_clock::now();
    std::string what;
    if (command == "measure") {
        const fs::SizeInfo size = fs::measure(dir, palvo_core::ItemKind::Path);
        what = std::to_string(size.dirs) + " folders, " + std::to_string(size.unreadable) +
               " unreadable";
    } else if (command == "remove") {
        palvo_core::CleanupItem item;
        item.path = dir;
        item.kind = palvo_core::ItemKind::Path;
        item.anchors = {dir.parent_path()};
        const auto policy = palvo_core::SafetyPolicy::system(dir.parent_path());
        auto removed = fs::remove_item_with(item, palvo_core::DeleteMode::Permanent, policy,
                                            fs::TrashRoots::for_path(dir));
        what = removed ? "removed" : removed.error().message();
        if (!removed) std::fprintf(stderr, "palvo_deep_tree: %s\n", what.c_str());
    } else {
        return 2;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s\t%.3f s\t%ld KiB\t%s\n", command.c_str(), took.count(), peak_kib(),
                what.c_str());
    return 0;
}
