// Portable parts of the process facts.
#include "webview/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace webview::process {

// Finds the working folder with a buffer that grows until the path fits, and separately turns
// arbitrary bytes into valid UTF-8. The two functions share no state, and the folder's bytes are
// returned without conversion.
std::string current_dir() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        // Only ERANGE means the buffer was too small. Sizes double from 4096 to 2 MiB, the last
        // one tried.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        unsigned min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        }
        unsigned cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        std::size_t j = 1;
        for (; len != 0 && j < len && i + j < bytes.size(); ++j) {
            const auto cc = static_cast<unsigned char>(bytes[i + j]);
            if ((cc & 0xC0) != 0x80) break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // `min` catches overlong forms: C0 80 decodes to 0, below 0x80. A broken sequence skips
        // just the bytes it used, so E2 82 41 gives one U+FFFD and keeps the "A".
        if (len == 0 || j != len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += "\xEF\xBF\xBD";
            i += (len == 0 || j == 0) ? 1 : j;
            continue;
        }
        out.append(bytes.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace webview::process
