// The asset store: the interface's files as Brotli streams keyed by absolute
// path, and the lookup that answers the window's requests of our own scheme.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context/embedded.hpp"
#include "webview/error.hpp"
#include "webview/types.hpp"

namespace palvo_desktop_lib::context {

// Sent with every asset: scripts, styles, images and fonts only from our own
// scheme, no inline script or eval, no frames or plugins, and connections
// only to the address where the bridge takes the bodies of large answers
// (served once, to our own page). A script smuggled into the page (through a
// file name shown in a list, say) therefore never runs and never reaches the
// commands.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src app://localhost/__webview__/bulk/; media-src 'none'; object-src 'none'; frame-src "
    "'none'; worker-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Invariant: every key begins with "/".
class AssetStore {
  public:
    explicit AssetStore(std::span<const EmbeddedFile> files);

    // The bytes and content type of the asset a request path names: escapes
    // decoded, a trailing "/" dropped, the empty path meaning "index.html",
    // then the name, the name + ".html", the name + "/index.html" and finally
    // "index.html" tried in turn. Fails with "asset not found: {path}" when
    // none exists, and with a request error when the stored stream does not
    // decompress. Decompresses on every call; never caches.
    [[nodiscard]] webview::Result<webview::Asset> lookup(std::string_view path) const;

    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] bool contains(std::string_view key) const { return files_.contains(key); }

  private:
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> files_;
};

// The request path with %XX escapes decoded; the bytes read as UTF-8 with
// each invalid sequence replaced by U+FFFD. A "%" not followed by two hex
// digits stays as it is.
[[nodiscard]] std::string decode_path(std::string_view path);

// The type a recognised signature gives (PNG, HTML, and a few other
// pictures and fonts); none for anything else, plain text included.
[[nodiscard]] std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> bytes);

// The type the extension of `path` gives; "application/octet-stream" when it has no known one.
[[nodiscard]] std::string content_type_of_extension(std::string_view path);

// Decompresses one complete Brotli stream; none when it is corrupt or truncated.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> stream);

}  // namespace palvo_desktop_lib::context
