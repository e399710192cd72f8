// Shared pieces of the engine's tests: an engine whose platform, user ids,
// rule commands and Trash folders all stay inside a temporary home.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/fs.hpp"
#include "core/model.hpp"
#include "core/progress.hpp"
#include "core/settings.hpp"
#include "engine/engine.hpp"
#include "platform/fake_platform.hpp"
#include "rules/expand.hpp"
#include "rules/ruleset.hpp"
#include "testing/fixture.hpp"

namespace palvo_engine::testing {

using std::filesystem::path;

// A temporary home with everything an engine needs pointed into it. The user
// ids default to an ordinary effective user (so the user policy applies even
// though the tests run as root) whose real id owns what the test creates.
class EngineFixture {
  public:
    palvo_testing::TempHome home;
    palvo_platform::FakePlatform platform;
    palvo_testing::FakeRunner runner;
    palvo_rules::CommandCache commands{runner};
    UserIds ids{.euid = 1000, .uid = 0};

    // Trash folders of the fixture: never a volume's own, always home/.Trash.
    [[nodiscard]] palvo_core::fs::TrashRoots trash_roots() const {
        return palvo_core::fs::TrashRoots{home.root() / "no-volume", home.home(), 0};
    }

    [[nodiscard]] EngineOptions options() {
        EngineOptions options;
        options.platform = platform.handle();
        options.ids = ids;
        options.commands = &commands;
        options.trash_roots = [roots = trash_roots()](const path&) { return roots; };
        return options;
    }

    // An engine with the given settings and the rule set they load.
    [[nodiscard]] Engine engine(palvo_core::Settings settings = {}) {
        return Engine::with_settings(std::move(settings), {}, options());
    }

    // An engine whose rules are exactly `rules`.
    [[nodiscard]] Engine engine_with(std::vector<palvo_rules::Rule> rules,
                                     palvo_core::Settings settings = {}) {
        Engine e = engine(std::move(settings));
        e.rule_set.rules = std::move(rules);
        return e;
    }
};

// A plain rule of one pattern.
inline palvo_rules::Rule rule(std::string id, std::vector<std::string> patterns,
                              palvo_rules::RuleMode mode = palvo_rules::RuleMode::Path,
                              palvo_core::Category category = palvo_core::Category::AppCaches) {
    palvo_rules::Rule r;
    r.id = std::move(id);
    r.category = category;
    r.title = r.id;
    r.patterns = std::move(patterns);
    r.mode = mode;
    r.os = {"macos"};
    return r;
}

// The events of type T among `events`, in order.
template <class T>
std::vector<T> only(const std::vector<palvo_core::Event>& events) {
    std::vector<T> out;
    for (const auto& e : events) {
        if (const T* x = std::get_if<T>(&e)) out.push_back(*x);
    }
    return out;
}

// The texts of the warning events among `events`.
inline std::vector<std::string> warnings(const std::vector<palvo_core::Event>& events) {
    std::vector<std::string> out;
    for (const auto& w : only<palvo_core::progress::Warning>(events)) out.push_back(w.text);
    return out;
}

// A chosen folder item at `p`, anchored at its parent: 1 byte, 4096 allocated.
inline palvo_core::CleanupItem chosen(const path& p) {
    palvo_core::CleanupItem item;
    item.path = p;
    item.label = p.filename().string();
    item.rule_id = "test";
    item.anchors = {p.parent_path()};
    item.size = 1;
    item.allocated = 4096;
    item.selected = true;
    item.kind = palvo_core::ItemKind::Path;
    item.category = palvo_core::Category::AppCaches;
    return item;
}

// `count` chosen folders below home/c, each holding one file, named so that
// their path order is their number order.
inline std::vector<palvo_core::CleanupItem> chosen_folders(EngineFixture& f, int count) {
    std::vector<palvo_core::CleanupItem> items;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        const path folder = f.home.dir(path("c") / name);
        f.home.file(folder / "x", 1);
        items.push_back(chosen(folder));
    }
    return items;
}

}  // namespace palvo_engine::testing
