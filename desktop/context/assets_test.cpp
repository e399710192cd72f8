// The asset lookup's escapes, fallbacks, content types and broken streams,
// and the context's fixed values.
#include "desktop/context/assets.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/context/context.hpp"
#include "webview/acl.hpp"
#include "webview/bridge.hpp"
#include "webview/plugins.hpp"

namespace palvo_desktop_lib::context {
namespace {

// BrotliEncoderCompress takes the buffer's capacity in size and leaves the stream's length there.
// The resize cuts off the unused tail, which the decompression would refuse as junk.
std::vector<std::uint8_t> brotli(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

const std::string kPage =
    "<!doctype html>\n<html lang=\"zh-CN\"><body><div id=\"root\"></div></body></html>\n";
const std::string kCss = "body{margin:0}";
const std::string kJs = "console.log(1)";
// Only the signature is real: lookup compares the first bytes and never decodes the picture.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";

// The store keeps views of the compressed streams, so they are declared before files, and files
// before store: members are built in that order and destroyed in reverse. The store does not read
// the third value of an entry, so the 100 given for the corrupt stream has no effect.
class Store : public ::testing::Test {
  protected:
    std::vector<std::uint8_t> page = brotli(kPage), css = brotli(kCss), js = brotli(kJs),
                              png = brotli(kPng), text = brotli("just text"),
                              corrupt = {0x1b, 0xff, 0x00, 0x12, 0x34};
    std::vector<EmbeddedFile> files = {
        {"/index.html", page, kPage.size()},
        {"/assets/index-a1.css", css, kCss.size()},
        {"/assets/index-b2.js", js, kJs.size()},
        {"/assets/brand-c3.png", png, kPng.size()},
        {"/notes", text, 9},
        {"/assets/broken.js", corrupt, 100},
    };
    AssetStore store{files};

    // Turns a failure into the pair "error" and its message, so a failing table row prints the
    // reason instead of reading an empty result.
    std::pair<std::string, std::string> get(std::string_view path) {
        auto asset = store.lookup(path);
        if (!asset) return {"error", asset.error().message()};
        return {std::string(asset->bytes.begin(), asset->bytes.end()), asset->mime_type};
    }
};

// "/assets/missing-zz.js" misses its first three candidates and gets the page from the fourth.
// "/notes" is found at once but has neither a signature nor a dot, which leaves the general type.
TEST_F(Store, LookupFollowsEscapesAndFallbacks) {
    struct Case {
        std::string path;
        std::string body;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"/", kPage, "text/html"},
        {"", kPage, "text/html"},
        {"/index.html", kPage, "text/html"},
        {"/assets/index-a1.css", kCss, "text/css"},
        {"/assets/index-a1.css/", kCss, "text/css"},     // one trailing slash dropped
        {"/assets/index-%61%31.css", kCss, "text/css"},  // escapes decoded first
        {"assets/index-b2.js", kJs, "text/javascript"},  // no leading slash
        {"/settings", kPage, "text/html"},               // a page name: falls back to the page
        {"/assets/missing-zz.js", kPage, "text/html"},   // the page's bytes win over ".js"
        {"/assets/brand-c3.png", kPng, "image/png"},
        {"/notes", "just text", "application/octet-stream"},  // plain text, no extension
        {"/%E4%B8%AD", kPage, "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto [body, type] = get(c.path);
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(type, c.type);
    }
}

TEST_F(Store, EveryAnswerCarriesTheContentSecurityPolicy) {
    auto asset = store.lookup("/");
    ASSERT_TRUE(asset);
    const auto csp = std::find_if(asset->headers.begin(), asset->headers.end(), [](const auto& h) {
        return h.first == "Content-Security-Policy";
    });
    ASSERT_NE(csp, asset->headers.end());
    // The semicolon is part of the match: it shows that nothing follows 'self' in the directive.
    EXPECT_THAT(csp->second, ::testing::HasSubstr("script-src 'self';"));
    // Connections only to where the bridge takes large answers.
    EXPECT_THAT(csp->second, ::testing::HasSubstr(std::string("connect-src app://localhost") +
                                                  std::string(webview::bridge::kBulkPath) + ";"));
    // Covers 'unsafe-inline' and 'unsafe-eval' in every directive at once.
    EXPECT_THAT(csp->second, ::testing::Not(::testing::HasSubstr("unsafe-")));
}

// This key exists, so lookup stops at it and does not fall back to the page when the stream fails.
TEST_F(Store, ACorruptStreamIsARequestErrorNotACrash) {
    auto asset = store.lookup("/assets/broken.js");
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error().message(), "asset /assets/broken.js could not be decompressed");
    // A stream cut short, and one with junk after its end, fail the same way.
    EXPECT_FALSE(brotli_decompress(std::span(page).first(page.size() / 2)));
    // The decoder ends with success here and leaves one byte unread, so only the check on
    // available_in refuses this stream.
    auto padded = page;
    padded.push_back(0);
    EXPECT_FALSE(brotli_decompress(padded));
}

// With no "/index.html" in the store the last candidate misses too. The message carries the
// decoded path with its leading slash, not the trimmed name used to build the keys.
TEST(StoreWithoutPage, AMissingPageFailsWithTheDecodedPath) {
    const auto css = brotli(kCss);
    const std::vector<EmbeddedFile> files = {{"/a.css", css, kCss.size()}};
    AssetStore store(files);
    auto asset = store.lookup("/x%20y");
    ASSERT_FALSE(asset);
    EXPECT_EQ(asset.error().message(), "asset not found: /x y");
}

// The byte 0xFF cannot occur in UTF-8, so it becomes the three bytes of U+FFFD, in a page and in a
// path alike. "%ZZ" has no hex digits and "%2" is one short, so both stay as written.
TEST(AssetText, HtmlIsServedAsLossyUtf8AndEscapesDecodeLossily) {
    const std::string page = "<html>\xff</html>";
    const auto stream = brotli(page);
    const std::vector<EmbeddedFile> files = {{"/index.html", stream, page.size()}};
    auto asset = AssetStore(files).lookup("/");
    ASSERT_TRUE(asset);
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), "<html>\xEF\xBF\xBD</html>");
    EXPECT_EQ(decode_path("/a%ZZ%2"), "/a%ZZ%2");
    EXPECT_EQ(decode_path("/%ff"), "/\xEF\xBF\xBD");
}

TEST(Context, HoldsTheFixedValues) {
    // One RGBA pixel takes four bytes, which fits the 1 by 1 icon below.
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    const AppContext c = inner({}, EmbeddedIcon{1, 1, pixel});
    EXPECT_EQ(c.identity.product_name, "Palvo");
    EXPECT_EQ(c.identity.executable_name, "palvo-desktop");
    // The version is held both as text and in parsed form; changing one alone fails here.
    EXPECT_EQ(parse_version(c.identity.version), c.identity.semver);
    EXPECT_EQ(c.identity.identifier, "app.yub.palvo");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto w = c.windows[0].to_webview();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Palvo");
    EXPECT_EQ(w.inner_size, (webview::Size{1220, 800}));
    EXPECT_EQ(w.min_inner_size, (webview::Size{1000, 680}));
    EXPECT_FALSE(w.max_inner_size);
    EXPECT_TRUE(w.centered && w.resizable && w.visible && w.focused && w.decorations);
    EXPECT_EQ(c.icon_files.size(), 5u);
    ASSERT_TRUE(c.default_window_icon);
    EXPECT_EQ(c.default_window_icon->rgba, std::vector<std::uint8_t>(pixel, pixel + 4));
    EXPECT_FALSE(decode_icon(EmbeddedIcon{32, 32, std::span(pixel)}));  // wrong length
    // A version needs all three numbers and nothing after them.
    EXPECT_FALSE(parse_version("0.1"));
    EXPECT_FALSE(parse_version("0.1.3-beta"));
}

TEST(Context, TheBuiltInIconIsThirtyTwoSquare) {
    const auto icon = decode_icon(embedded_icon());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    // 32 * 32 pixels of four bytes each, so index 3 is the alpha of the first pixel.
    EXPECT_EQ(icon->rgba.size(), 4096u);
    EXPECT_EQ(icon->rgba[3], 0);  // transparent corner
    // The built-in files must hold a page that decompresses, since every fallback ends on it.
    EXPECT_TRUE(AssetStore(embedded_files()).lookup("/index.html"));
}

TEST(Context, PermissionsGrantNinetyEightOperationsToMainOnly) {
    const auto list = permission_list();
    // A set, so an operation named by several grants counts once: adding or removing a distinct
    // operation means changing the 98 below.
    std::set<std::string> all;
    for (const auto& grant : list.grants) {
        EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
        EXPECT_EQ(grant.origin, webview::ContentOrigin::Local);
        all.insert(grant.operations.begin(), grant.operations.end());
    }
    EXPECT_EQ(all.size(), 98u);
    using webview::ContentOrigin;
    struct Case {
        std::string op;
        std::string window;
        ContentOrigin origin;
        bool allowed;
    };
    // Each refused row breaks one condition: closing the window and opening a path are not allowed
    // even to the main window, while listening is allowed there but asked for by another window or
    // by remote content.
    const std::vector<Case> cases = {
        {webview::ops::kStartDragging, "main", ContentOrigin::Local, true},
        {webview::ops::kToggleMaximize, "main", ContentOrigin::Local, true},
        {webview::ops::kListen, "main", ContentOrigin::Local, true},
        {webview::dialog::kOpen, "main", ContentOrigin::Local, true},
        {webview::opener::kOpenUrl, "main", ContentOrigin::Local, true},
        {webview::ops::kWindowClose, "main", ContentOrigin::Local, false},
        {webview::opener::kOpenPath, "main", ContentOrigin::Local, false},
        {webview::ops::kListen, "other", ContentOrigin::Local, false},
        {webview::ops::kListen, "main", ContentOrigin::Remote, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " " + c.window);
        EXPECT_EQ(list.allows(c.op, c.window, c.origin), c.allowed);
    }
}

}  // namespace
}  // namespace palvo_desktop_lib::context
