// Reloading a window whose page process ended, and the error page after a
// second end in a short time.
#include "desktop/shell/page_recovery.hpp"

#include <utility>

#include "core/settings.hpp"
#include "desktop/shell/shell.hpp"

namespace palvo_desktop_lib::shell {

// Turns the end of a page process into a reload, an error page or no action. The handler from
// window_events finds the window's PageRecovery by its label, page_ended decides from the clock
// and the last reload it remembers, and the handler then acts on the window. Events of other kinds
// go to handle_close_request.
PageRecovery::Step PageRecovery::page_ended(Instant now) {
    if (failed_) return Step::Nothing;
    // The limit is inclusive and counts from the latest reload: after a reload at 0 s, an end at
    // 10 s gives ErrorPage, while one at 11 s gives Reload and restarts the count from 11 s.
    if (reloaded_at_ && now - *reloaded_at_ <= kPageRetryWindow) {
        failed_ = true;
        return Step::ErrorPage;
    }
    reloaded_at_ = now;
    return Step::Reload;
}

std::string error_page(std::string_view language) {
    // The match is exact: anything but "zh", even "zh-CN", gets the English page.
    const bool zh = language == "zh";
    const std::string lang = zh ? "zh-CN" : "en";
    const std::string title =
        zh ? "Palvo 的窗口停止了工作" : "Palvo\xE2\x80\x99s window stopped working";
    const std::string text =
        zh ? "窗口页面在短时间内两次意外结束，Palvo 不再重新加载它。请从菜单栏图标退出 "
             "Palvo，然后重新打开。"
           : "Its page ended twice in a short time, so Palvo does not load it again. Quit "
             "Palvo from its menu-bar icon, then open it again.";
    return "<!DOCTYPE html><html lang=\"" + lang +
           "\"><head><meta charset=\"utf-8\"><title>Palvo</title><style>"
           "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:"
           "center;font:15px/1.5 system-ui,sans-serif;color:#1d1d1f;background:#f5f5f7}"
           "main{max-width:30em;padding:2em}h1{font-size:20px;margin:0 0 .5em}"
           "</style></head><body><main><h1>" +
           title + "</h1><p>" + text + "</p></main></body></html>";
}

std::string interface_language() {
    return std::string(
        palvo_core::Locale::detect(palvo_core::settings::Settings::load().settings).code());
}

webview::WindowEventHandler window_events(std::function<Instant()> now,
                                          std::function<std::string()> language) {
    // A mutex can be neither copied nor moved, so the handler holds this struct through a
    // shared_ptr, and copies of the handler share one set of records.
    struct Windows {
        std::mutex mutex;
        std::map<std::string, PageRecovery, std::less<>> recovery;
    };
    return [windows = std::make_shared<Windows>(), now = std::move(now),
            language = std::move(language)](const webview::WindowHandle& window,
                                            webview::WindowEvent& event) {
        if (event.kind != webview::WindowEventKind::PageEnded) {
            handle_close_request(window, event);
            return;
        }
        PageRecovery::Step step = PageRecovery::Step::Nothing;
        {
            // The lock covers just the lookup and the decision, so the reload and language(),
            // which may take seconds, run without it. A label seen for the first time gets a fresh
            // record here, so its first end gives Reload.
            std::lock_guard lock(windows->mutex);
            step = windows->recovery[window.label()].page_ended(now());
        }
        // Failures are ignored: a window that is gone needs neither.
        if (step == PageRecovery::Step::Reload) (void)window.reload();
        if (step == PageRecovery::Step::ErrorPage)
            (void)window.show_document(error_page(language()));
    };
}

}  // namespace palvo_desktop_lib::shell
