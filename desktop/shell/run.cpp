// Start-up of the application: assembly, the context thread and the loop.
#include "desktop/shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/error.hpp"
#include "core/runner.hpp"

namespace palvo_desktop_lib {

namespace {
// Assembles the application, runs it and ends the process. run_application registers the parts
// before it makes the context, then builds and enters the loop, and a failure on the way is
// printed and becomes kFatalStatus. The stack size here, 8 << 20 = 8388608 bytes, is what
// run_on_big_stack gives its thread.
constexpr std::size_t kContextStack = std::size_t{8} << 20;

struct ThreadWork {
    const std::function<void()>* work;
};
}  // namespace

std::expected<void, std::string> run_on_big_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    if (const int err = pthread_attr_init(&attr); err != 0) {
        return std::unexpected("unable to create thread with 8MiB stack: " +
                               palvo_core::error::errno_text(err));
    }
    // The thread gets a pointer to this local, which stays valid because the join below keeps this
    // function from returning before the work is done.
    ThreadWork data{&work};
    pthread_t thread{};
    // If the size is refused, err skips the creation, and the attributes are still destroyed
    // before the error is reported.
    int err = pthread_attr_setstacksize(&attr, kContextStack);
    if (err == 0) {
        err = pthread_create(
            &thread, &attr,
            [](void* arg) -> void* {
                (*static_cast<ThreadWork*>(arg)->work)();
                return nullptr;
            },
            &data);
    }
    pthread_attr_destroy(&attr);
    if (err != 0)
        return std::unexpected("unable to create thread with 8MiB stack: " +
                               palvo_core::error::errno_text(err));
    pthread_join(thread, nullptr);
    return {};
}

int run_application(StartupParts parts, std::unique_ptr<webview::Backend> backend,
                    const ContextBuilder& make_context) {
    webview::AppBuilder builder;
    register_parts(builder, std::move(parts));
    auto context = make_context();
    if (!context) {
        std::cerr << context.error() << std::endl;
        return kFatalStatus;
    }
    auto app = std::move(builder).build(context->to_config(), std::move(backend));
    if (!app) {
        std::cerr << "error while running Palvo: " << app.error().message() << std::endl;
        return kFatalStatus;
    }
    // A code present here means the run is already over, as after handing over to a running
    // instance, so the loop is not entered.
    if (auto code = app->ended()) return *code;
    return app->run();
}

void end_process(int code) {
    // _Exit runs no exit hooks: the children the runner waits for are ended here.
    palvo_core::runner::end_children();
    // _Exit need not flush stdio buffers, so output still held in them could be lost without these
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace palvo_desktop_lib
