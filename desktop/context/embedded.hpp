// What the build embeds into the program: the interface's files, each one
// Brotli stream keyed by its absolute path, and the default window icon.
// The generated source of palvo-embed defines both functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace palvo_desktop_lib::context {

struct EmbeddedFile {
    std::string_view key;                  // "/index.html", "/assets/..."
    std::span<const std::uint8_t> brotli;  // one complete Brotli stream of the file
    std::uint64_t size = 0;                // the file's own length
};

struct EmbeddedIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // rows top to bottom, not premultiplied
};

[[nodiscard]] std::span<const EmbeddedFile> embedded_files();
[[nodiscard]] EmbeddedIcon embedded_icon();

}  // namespace palvo_desktop_lib::context
