// Seeded, reproducible file trees for the benchmarks: the same shape and
// sizes for the same seed, made with several threads.
#pragma once

#include <cstdint>
#include <filesystem>

namespace palvo_bench {

struct TreeShape {
    std::uint64_t files = 200000;
    std::uint64_t dirs = 20000;
    std::uint64_t seed = 42;
};

struct TreeStats {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;  // folders made below the root
    std::uint64_t links = 0;
    std::uint64_t bytes = 0;
};

// Builds the tree below `root`, which must not exist yet. About one file in a
// hundred is a symbolic link instead. Throws std::runtime_error on failure.
TreeStats make_tree(const std::filesystem::path& root, const TreeShape& shape);

}  // namespace palvo_bench
