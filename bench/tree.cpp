// Seeded file trees for the benchmarks.
#include "bench/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace palvo_bench {

namespace {

// splitmix64: a small, good-enough generator whose every output depends only
// on the seed and the index, so threads need not share a state.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p) {
    throw std::runtime_error(what + " " + p.string() + ": " + palvo_core::error::errno_text(errno));
}

// Mostly small files, as caches hold them: 70% below 1 KiB, 28% up to 8 KiB,
// 2% up to 128 KiB.
std::uint64_t file_size(std::uint64_t r) {
    const std::uint64_t bucket = r % 100;
    const std::uint64_t v = r >> 8;
    if (bucket < 70) return v % 1024;
    if (bucket < 98) return 1024 + v % (7 * 1024);
    return 8192 + v % (120 * 1024);
}

// The prefix, the number and the suffix: "d12", "f7.dat".
std::string numbered(const char* prefix, std::uint64_t n, const char* suffix = "") {
    std::string s(prefix);
    s += std::to_string(n);
    s += suffix;
    return s;
}

}  // namespace

TreeStats make_tree(const std::filesystem::path& root, const TreeShape& shape) {
    if (::mkdir(root.c_str(), 0755) != 0) fail("cannot create", root);
    TreeStats stats;

    // Folders: each new one goes below a random earlier one, half the time one
    // of the most recent, which gives both breadth and some depth.
    std::vector<std::filesystem::path> dirs{root};
    dirs.reserve(shape.dirs + 1);
    for (std::uint64_t k = 1; k <= shape.dirs; ++k) {
        const std::uint64_t r = mix(shape.seed ^ (k * 0x100000001b3ULL));
        const std::size_t n = dirs.size();
        const std::size_t recent = std::min<std::size_t>(n, 32);
        const std::size_t parent = (r & 1) ? n - 1 - (r >> 1) % recent : (r >> 1) % n;
        std::filesystem::path dir = dirs[parent] / numbered("d", k);
        if (::mkdir(dir.c_str(), 0755) != 0) fail("cannot create", dir);
        dirs.push_back(std::move(dir));
    }
    stats.dirs = shape.dirs;

    const unsigned threads = std::max(1U, std::min(8U, std::thread::hardware_concurrency()));
    std::atomic<std::uint64_t> files{0}, links{0}, bytes{0};
    std::vector<std::thread> workers;
    std::vector<std::string> errors(threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<char> block(128 * 1024 + 8192);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>('a' + i % 26);
            try {
                for (std::uint64_t i = t; i < shape.files; i += threads) {
                    const std::uint64_t r = mix(shape.seed * 31 + i);
                    const auto& dir = dirs[r % dirs.size()];
                    const std::uint64_t r2 = mix(r);
                    if (r2 % 100 == 0) {
                        const std::filesystem::path link = dir / numbered("l", i);
                        if (::symlink("..", link.c_str()) != 0) fail("cannot link", link);
                        links.fetch_add(1);
                        continue;
                    }
                    const std::filesystem::path file = dir / numbered("f", i, ".dat");
                    const int fd =
                        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (fd < 0) fail("cannot create", file);
                    const std::uint64_t size = file_size(r2);
                    if (size > 0 && ::write(fd, block.data(), size) != static_cast<ssize_t>(size)) {
                        ::close(fd);
                        fail("cannot write", file);
                    }
                    ::close(fd);
                    files.fetch_add(1);
                    bytes.fetch_add(size);
                }
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& e : errors) {
        if (!e.empty()) throw std::runtime_error(e);
    }
    stats.files = files.load();
    stats.links = links.load();
    stats.bytes = bytes.load();
    return stats;
}

}  // namespace palvo_bench
