// The asset lookup: escapes, fallbacks, decompression and content types.
#include "desktop/context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/unicode.hpp"

namespace palvo_desktop_lib::context {
namespace {

// No asset of ours comes near this; a stream that claims more is broken.
constexpr std::size_t kMaxAssetBytes = std::size_t{256} << 20;

// Gives -1 for anything but a hex digit; decode_path tests for that before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both sides are compared as unsigned bytes: where plain char is signed, "\x89" would be negative
// and never equal 0x89. The length test comes first, so a short file answers false instead of
// being read past its end.
bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The start of an HTML document as browsers recognise it: after white space,
// one of these tags (any case) followed by a space or ">".
bool looks_like_html(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' ||
                                bytes[i] == '\r' || bytes[i] == '\f')) {
        ++i;
    }
    static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                               "<HTML",
                                                               "<HEAD",
                                                               "<SCRIPT",
                                                               "<IFRAME",
                                                               "<H1",
                                                               "<DIV",
                                                               "<FONT",
                                                               "<TABLE",
                                                               "<A",
                                                               "<STYLE",
                                                               "<TITLE",
                                                               "<B",
                                                               "<BODY",
                                                               "<BR",
                                                               "<P",
                                                               "<!--"};
    for (const std::string_view tag : kTags) {
        // i never exceeds bytes.size(), so the subtraction cannot wrap. The extra byte is the
        // terminator read below: input that ends right after a tag is not taken for HTML.
        if (bytes.size() - i < tag.size() + 1) continue;
        bool same = true;
        for (std::size_t k = 0; k < tag.size() && same; ++k) {
            same = std::toupper(bytes[i + k]) == static_cast<unsigned char>(tag[k]);
        }
        const std::uint8_t next = bytes[i + tag.size()];
        // The terminator keeps short tags from matching longer names: in "<BODY>", "<B" is
        // followed by "O", so the loop goes on to "<BODY", which is followed by ">".
        if (same && (next == ' ' || next == '>')) return true;
    }
    return false;
}

}  // namespace

// The map keeps views of the compressed bytes, not copies, so their storage must outlive the
// store. "a.css" and "/a.css" become the same key, and a later duplicate replaces the earlier one.
AssetStore::AssetStore(std::span<const EmbeddedFile> files) {
    for (const EmbeddedFile& file : files) {
        std::string key(file.key);
        if (!key.starts_with('/')) key.insert(key.begin(), '/');
        files_.insert_or_assign(std::move(key), file.brotli);
    }
}

std::vector<std::string> AssetStore::keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, stream] : files_) keys.push_back(key);
    return keys;
}

webview::Result<webview::Asset> AssetStore::lookup(std::string_view path) const {
    // Dropped before decoding, so an escaped slash at the end, "%2F", stays part of the name. "/"
    // becomes empty here and so turns into index.html below.
    if (path.ends_with('/')) path.remove_suffix(1);
    const std::string decoded = decode_path(path);
    std::string name = decoded.empty() ? std::string("index.html") : decoded;
    if (name.starts_with('/')) name.erase(0, 1);

    // For "/settings" these are "/settings", "/settings.html", "/settings/index.html" and
    // "/index.html". The last one answers unknown paths with the page, so not-found arises only
    // when the store has no "/index.html".
    const std::array<std::string, 4> candidates = {
        "/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")};
    const std::string* served = nullptr;
    std::span<const std::uint8_t> stream;
    for (const std::string& key : candidates) {
        if (const auto it = files_.find(key); it != files_.end()) {
            served = &key;
            stream = it->second;
            break;
        }
    }
    if (served == nullptr) return webview::fail(webview::Error::asset_not_found(decoded));

    auto bytes = brotli_decompress(stream);
    if (!bytes) {
        return webview::fail(webview::Error(webview::ErrorKind::Io,
                                            "asset " + *served + " could not be decompressed"));
    }
    webview::Asset asset;
    // Decided by the served key, so a page reached by fallback is repaired too. Other files keep
    // their exact bytes, which pictures and fonts need.
    if (served->ends_with(".html")) {
        const std::string text = palvo_core::unicode::lossy_utf8(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        asset.bytes.assign(text.begin(), text.end());
    } else {
        asset.bytes = std::move(*bytes);
    }
    // The content is asked before the requested name's extension. This matters after a fallback:
    // "/assets/missing-zz.js" gets the page, whose bytes say text/html while the name would say
    // text/javascript.
    asset.mime_type = sniff_content_type(asset.bytes).value_or(content_type_of_extension(name));
    asset.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    asset.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return asset;
}

// Escapes are gathered as raw bytes and read as UTF-8 only at the end, because one character may
// span several: "%E4%B8%AD" gives three bytes and one character. Decoding is a single pass, so
// "%2541" yields "%41", not "A".
std::string decode_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must lie inside the path: in "/a%2" the "%" is at index 2, and 4 is not
        // below the size of 4, so it is copied unchanged.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex_value(path[i + 1]);
            const int lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    return palvo_core::unicode::lossy_utf8(bytes);
}

std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> bytes) {
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a"))
        return "image/gif";
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    // RIFF is a container shared with other formats, so "WEBP" at offset 8 decides. The size test
    // must come first, as subspan(8) needs at least eight bytes.
    if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF") &&
        starts_with_bytes(bytes.subspan(8), "WEBP")) {
        return "image/webp";
    }
    if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
    if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
    if (looks_like_html(bytes)) return "text/html";
    return std::nullopt;
}

std::string content_type_of_extension(std::string_view path) {
    // Only the part after the last slash is searched, so the dot in "/v1.2/notes" does not start
    // an extension.
    const auto slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(file.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    static const std::map<std::string, std::string, std::less<>> kTypes = {
        {"html", "text/html"},        {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"css", "text/css"},          {"png", "image/png"},      {"svg", "image/svg+xml"},
        {"json", "application/json"}, {"woff2", "font/woff2"},   {"woff", "font/woff"},
        {"ico", "image/x-icon"},      {"webp", "image/webp"},    {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},      {"txt", "text/plain"},
    };
    const auto it = kTypes.find(ext);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The decoder advances next_in and available_in itself, so they are set once, while each round
    // gets a fresh output chunk: 150 KiB of output takes 64, 64 and 22 KiB.
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::array<std::uint8_t, 64 * 1024> chunk{};
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.insert(out.end(), chunk.data(), next_out);
        // Checked after each chunk, so the output passes the limit by at most one chunk. The error
        // ends the loop and still reaches the decoder's release below.
        if (out.size() > kMaxAssetBytes) result = BROTLI_DECODER_RESULT_ERROR;
    }
    BrotliDecoderDestroyInstance(decoder);
    // A stream that needs more input is truncated; trailing bytes after it are junk.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

}  // namespace palvo_desktop_lib::context
