// palvo-host: drives the command layer without a window, for scripted tests.
// Reads one request per line on standard input, {"id":N,"cmd":"...","args":{...}},
// dispatches it through handle_invoke as the window would, and writes one JSON
// line per answer ({"id":N,"ok":...} or {"id":N,"error":...}) and per event
// ({"event":"palvo://progress","payload":{...}}) in delivery order. At the end
// of its input it waits for every answer and exits 0.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.hpp"
#include "desktop/app.hpp"
#include "desktop/host/fixture.hpp"
#include "desktop/update_commands.hpp"
#include "webview/test_host.hpp"

namespace {

using palvo_core::json::Json;
namespace app = palvo_desktop_lib::app;
namespace testing = palvo_desktop_lib::testing;

constexpr const char* kUsage =
    "usage: palvo-host [--fixture FILE]\n"
    "  Reads requests {\"id\":N,\"cmd\":NAME,\"args\":{...}} one per line on standard input\n"
    "  and writes answers and events as JSON lines. --fixture answers the platform's\n"
    "  questions (applications, running programs, volumes, leftover folders, user ids)\n"
    "  from a JSON description instead of this machine.\n";

// Writes whole lines, one writer at a time.
class Output {
  public:
    void line(const Json& j) {
        const std::string text = palvo_core::json::dump_compact(j);
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

// The ids of the requests by the framework's call id, and how many are open.
class Calls {
  public:
    // Makes the call with `invoke` (which answers the framework's call id) and
    // remembers the request's id; a reply that arrives meanwhile waits for it.
    template <class Invoke>
    void send(Invoke invoke, Json request_id) {
        std::lock_guard lock(mutex_);
        ids_[invoke()] = std::move(request_id);
        ++open_;
    }
    // The request's id for a reply; none for a call palvo-host did not make.
    std::optional<Json> answered(std::uint64_t call_id) {
        std::lock_guard lock(mutex_);
        const auto it = ids_.find(call_id);
        if (it == ids_.end()) return std::nullopt;
        Json id = std::move(it->second);
        ids_.erase(it);
        --open_;
        changed_.notify_all();
        return id;
    }
    void wait_all_answered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Json> ids_;
    std::size_t open_ = 0;
};

// Prints the framework's records (events and replies) in sequence order as they arrive.
class Printer {
  public:
    Printer(webview::testing::TestHost& host, Calls& calls, Output& out)
        : host_(host), calls_(calls), out_(out), thread_([this] { run(); }) {}
    ~Printer() {
        {
            std::lock_guard lock(host_.backend().mutex);
            stop_ = true;
        }
        host_.backend().changed.notify_all();
        thread_.join();
    }

  private:
    void run() {
        std::size_t printed = 0;
        for (;;) {
            std::vector<webview::Outgoing> fresh;
            bool stopping = false;
            {
                auto& backend = host_.backend();
                std::unique_lock lock(backend.mutex);
                backend.changed.wait(lock,
                                     [&] { return stop_ || backend.records.size() > printed; });
                fresh.assign(backend.records.begin() + static_cast<std::ptrdiff_t>(printed),
                             backend.records.end());
                printed = backend.records.size();
                stopping = stop_;
            }
            for (const auto& record : fresh) print(record);
            if (stopping && fresh.empty()) return;
        }
    }

    void print(const webview::Outgoing& record) {
        Json line = Json::object();
        if (record.kind == webview::Outgoing::Kind::Event) {
            line["event"] = record.name;
            line["payload"] = record.value;
            out_.line(line);
            return;
        }
        auto id = calls_.answered(record.call_id);
        if (!id) return;
        line["id"] = std::move(*id);
        line[record.status == webview::ReplyStatus::Ok ? "ok" : "error"] = record.value;
        out_.line(line);
    }

    webview::testing::TestHost& host_;
    Calls& calls_;
    Output& out_;
    bool stop_ = false;  // guarded by the backend's mutex
    std::thread thread_;
};

void refuse_request(Output& out, const Json& id, std::string_view reason) {
    Json line = Json::object();
    line["id"] = id;
    line["error"] = "invalid request: " + std::string(reason);
    out.line(line);
}

int serve(webview::testing::TestHost& host) {
    Output out;
    Calls calls;
    Printer printer(host, calls, out);
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = palvo_core::json::parse_strict(text);
        if (!request) {
            refuse_request(out, nullptr, request.error());
            continue;
        }
        const Json id = request->is_object() ? request->value("id", Json()) : Json();
        if (!request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
            refuse_request(out, id, "expected {\"id\":N,\"cmd\":NAME,\"args\":{...}}");
            continue;
        }
        Json args = request->value("args", Json::object());
        calls.send(
            [&] { return host.invoke((*request)["cmd"].get<std::string>(), std::move(args)); }, id);
    }
    calls.wait_all_answered();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> fixture_file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--fixture" && i + 1 < argc) {
            fixture_file = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    std::unique_ptr<testing::FixtureServices> fixture;
    std::shared_ptr<app::AppState> state;
    if (fixture_file) {
        auto description = testing::load_fixture(*fixture_file);
        if (!description) {
            std::fprintf(stderr, "palvo-host: %s\n", description.error().c_str());
            return 2;
        }
        fixture = testing::make_fixture_services(*description);
        state = std::make_shared<app::AppState>(fixture->services,
                                                testing::make_fixture_sampler(fixture->platform));
    } else {
        state = std::make_shared<app::AppState>();
    }

    webview::AppBuilder builder;
    builder.manage(state);
    builder.manage(std::make_shared<palvo_desktop_lib::update::UpdateState>());
    builder.invoke_handler(palvo_desktop_lib::app::handle_invoke);
    auto host = webview::testing::TestHost::start(std::move(builder), app::framework_config());
    if (!host) {
        std::fprintf(stderr, "palvo-host: %s\n", host.error().message().c_str());
        return 1;
    }
    return serve(**host);
}
