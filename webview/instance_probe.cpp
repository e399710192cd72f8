// A later launch for the single-instance tests: builds an application with
// the single-instance plugin over the socket folder given first, and exits
// with the code the plugin ended it with, or 3 when it became the instance.
#include <cstdio>

#include "webview/single_instance.hpp"
#include "webview/test_host.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: webview_instance_probe SOCKET_DIR [ARGS...]\n", stderr);
        return 64;
    }
    auto options = webview::single_instance::default_options();
    options.dir = argv[1];
    webview::AppBuilder builder;
    builder.plugin(webview::single_instance::plugin(nullptr, options));
    webview::AppConfig config;
    config.identity = {"Probe", "1.0.0", "test.webview-probe"};
    auto app = std::move(builder).build(std::move(config),
                                        std::make_unique<webview::testing::FakeBackend>());
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().message().c_str());
        return 2;
    }
    return app->ended().value_or(3);
}
