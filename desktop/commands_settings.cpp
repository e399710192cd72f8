// Settings, whitelist, history and the first screen's bootstrap record.
#include <algorithm>
#include <mutex>

#include "core/ledger.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/unicode.hpp"
#include "desktop/commands.hpp"
#include "engine/delete.hpp"
#include "updater/feed.hpp"
#include "updater/prefs.hpp"

namespace palvo_desktop_lib::app {

namespace {

using palvo_core::Settings;

constexpr std::uint64_t kDefaultHistoryLimit = 60;
constexpr std::uint64_t kMaxHistoryLimit = 500;

// The settings file as the start of a change. A file that exists but could not
// be read is refused: the record holds only the defaults, and saving it would
// replace the user's entries, whitelist included.
std::expected<palvo_core::settings::Loaded, Refusal> load_for_change() {
    auto loaded = Settings::load();
    if (loaded.unreadable) {
        return std::unexpected(palvo_core::message::make(
            "settings-not-saved", palvo_core::paths::display(Settings::path()),
            loaded.unreadable->text));
    }
    return loaded;
}

std::expected<void, Refusal> save(const Settings& settings) {
    if (auto saved = settings.save(); !saved) {
        palvo_core::Message said = saved.error().coded();
        said.args.insert(said.args.begin(), said.code);
        said.code = "settings-not-written";
        return std::unexpected(std::move(said));
    }
    return {};
}

// Runs a settings change on the pool for blocking work, holding the settings
// lock from its load to its save, and answers its view.
template <class Change>
Answer change_settings(CommandContext& context, Change change) {
    AppState& state = context.state();
    auto view = context.blocking(
        [&state, change = std::move(change)]() -> std::expected<SettingsView, Refusal> {
            std::lock_guard lock(state.settings_lock);
            return change();
        });
    if (!view) return std::unexpected(std::move(view.error()));
    return Json(std::move(*view));
}

// A run whose history file is gone, as the window says it: never its id.
Refusal said_as_gone(Refusal failure) {
    if (failure.said && failure.said->code == "no-history-session")
        return palvo_core::message::make("history-run-gone");
    return failure;
}

std::string device_name(palvo_platform::Device device) {
    switch (static_cast<int>(device)) {
        case 0:
            return "mac";
        case 1:
            return "pc";
        default:
            return "machine";
    }
}

std::string bin_noun_name(palvo_platform::BinNoun noun) {
    return static_cast<int>(noun) == 0 ? "trash" : "recycle-bin";
}

}  // namespace

std::string escape_glob(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '!' || c == '*' || c == '?' || c == '[' || c == ']' || c == '{' ||
            c == '}')
            out += '\\';
        out += c;
    }
    return out;
}

Answer bootstrap(const NoArgs& /*args*/, CommandContext& context) {
    auto loaded = Settings::load();
    const auto engine = context.state().make_engine();
    const palvo_core::Locale locale = palvo_core::Locale::detect(loaded.settings);
    const palvo_updater::prefs::UpdatePrefs prefs = palvo_updater::prefs::load_prefs();

    BootstrapView view;
    view.version = kVersion;
    view.platform = "macos";
    view.os_name = engine.platform->display_name();
    view.os_version = engine.platform->os_version();
    view.hardware = engine.platform->hardware_model();
    view.arch = "x86_64";
    view.device = device_name(engine.platform->device());
    view.language = std::string(locale.code());
    view.bin_noun = bin_noun_name(engine.platform->bin_noun());
    view.config_path = palvo_core::paths::display(Settings::path());
    view.history_path = palvo_core::paths::display(palvo_core::ledger::history_dir());
    view.update_feed_url = palvo_updater::feed::manifest_url();
    view.update_check_enabled = prefs.update_check_enabled;
    view.settings = SettingsView::from_loaded(std::move(loaded), Settings::path());
    return Json(std::move(view));
}

Answer history_list(const HistoryListArgs& args, CommandContext& context) {
    const std::uint64_t limit =
        args.limit ? std::clamp<std::uint64_t>(args.limit->value, 1, kMaxHistoryLimit)
                   : kDefaultHistoryLimit;
    std::optional<std::size_t> entry_limit;
    if (args.entry_limit) entry_limit = static_cast<std::size_t>(args.entry_limit->value);
    // Reading a long history takes a while: never on the window's thread.
    auto sessions = context.blocking([limit, entry_limit, entries_of = args.entries_of] {
        return history_list_view(static_cast<std::size_t>(limit), entry_limit, entries_of);
    });
    if (!sessions) return std::unexpected(std::move(sessions.error()));
    // An undo going in this process, so that a page that was reloaded
    // during it shows it as going.
    for (Json& session : *sessions) {
        const auto id = session.find("id");
        session["restoring"] = id != session.end() && id->is_string() &&
                               context.state().undo_running(id->get_ref<const std::string&>());
    }
    return std::move(*sessions);
}

Answer history_undo(const HistoryUndoArgs& args, CommandContext& context) {
    // One undo of a session at a time in this process, known while it goes;
    // another process's undo of it is refused by the history's own lock.
    auto run = context.state().begin_undo(args.session_id);
    if (!run) {
        return std::unexpected(
            Refusal(palvo_core::message::make(palvo_core::ledger::kUndoUnderWay)));
    }
    auto counts = context.blocking([id = args.session_id] {
        run_undo_seam(id);
        return palvo_engine::delete_::restore_session(id);
    });
    if (!counts) {
        Refusal failure = said_as_gone(std::move(counts.error()));
        run->fail(failure.text, failure.said);
        return std::unexpected(std::move(failure));
    }
    Json answer(UndoResultView::from_counts(*counts));
    run->succeed(answer);
    return answer;
}

Answer undo_wait(const HistoryUndoArgs& args, CommandContext& context) {
    LaterAnswer later = context.answer_later();
    const Waiting waiting = context.state().when_undo_ends(
        args.session_id, [later](const UndoOutcome& outcome) { later.ended(outcome); });
    if (waiting == Waiting::Unknown) later(Json(nullptr));
    return Json(nullptr);
}

Answer history_in_trash(const HistoryUndoArgs& args, CommandContext& context) {
    auto found = context.blocking([id = args.session_id] { return history_in_trash_view(id); });
    if (!found) return std::unexpected(said_as_gone(std::move(found.error())));
    return found;
}

Answer settings_save(const SettingsSaveArgs& args, CommandContext& context) {
    return change_settings(context, [patch = args.patch]() -> std::expected<SettingsView, Refusal> {
        auto loaded = load_for_change();
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        patch.apply_to(loaded->settings);
        if (auto saved = save(loaded->settings); !saved) return std::unexpected(saved.error());
        return SettingsView::from_loaded(std::move(*loaded), Settings::path());
    });
}

Answer whitelist_add(const PathArgs& args, CommandContext& context) {
    return change_settings(context, [text = args.path]() -> std::expected<SettingsView, Refusal> {
        auto loaded = load_for_change();
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        if (palvo_core::unicode::trim(text).empty())
            return std::unexpected(palvo_core::message::make("protect-empty"));
        // The path as given: a folder's name may end in a space or a tab.
        // Stored in the one form paths are matched in: "/Applications/Foo.app/"
        // protects the bundle "/Applications/Foo.app".
        const std::filesystem::path expanded = palvo_core::paths::lexical_form(
            palvo_core::paths::expand(text, palvo_core::paths::Ends::Keep));
        // Entries are matched against whole paths: one like "Documents"
        // would protect nothing while the page said it was added.
        if (!expanded.is_absolute()) {
            return std::unexpected(palvo_core::message::make("protect-full-path"));
        }
        loaded->settings.add_whitelist(escape_glob(palvo_core::paths::pretty(expanded)));
        if (auto saved = save(loaded->settings); !saved) return std::unexpected(saved.error());
        return SettingsView::from_loaded(std::move(*loaded), Settings::path());
    });
}

Answer whitelist_remove(const WhitelistRemoveArgs& args, CommandContext& context) {
    return change_settings(
        context, [pattern = args.pattern]() -> std::expected<SettingsView, Refusal> {
            auto loaded = load_for_change();
            if (!loaded) return std::unexpected(std::move(loaded.error()));
            (void)loaded->settings.remove_whitelist(pattern);
            if (auto saved = save(loaded->settings); !saved) return std::unexpected(saved.error());
            return SettingsView::from_loaded(std::move(*loaded), Settings::path());
        });
}

}  // namespace palvo_desktop_lib::app
