// Makes a seeded benchmark tree: palvo_make_tree DIR [FILES [FOLDERS [SEED]]].
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/tree.hpp"

// Arguments left out keep TreeShape's own defaults. Exit status 2 means a wrong argument count, 1
// a failure while parsing or building.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s DIR [FILES [FOLDERS [SEED]]]\n", argv[0]);
        return 2;
    }
    palvo_bench::TreeShape shape;
    try {
        // These conversions sit inside the try because std::stoull throws on text without a
        // leading number or on a value out of range, which then ends as a message and status 1.
        if (argc > 2) shape.files = std::stoull(argv[2]);
        if (argc > 3) shape.dirs = std::stoull(argv[3]);
        if (argc > 4) shape.seed = std::stoull(argv[4]);
        const auto stats = palvo_bench::make_tree(argv[1], shape);
        std::printf("%llu files, %llu folders, %llu links, %llu bytes\n",
                    static_cast<unsigned long long>(stats.files),
                    static_cast<unsigned long long>(stats.dirs),
                    static_cast<unsigned long long>(stats.links),
                    static_cast<unsigned long long>(stats.bytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "palvo_make_tree: %s\n", e.what());
        return 1;
    }
    return 0;
}
