// The cleanup scan: matching, locks and notes, orphaned leftovers, measuring, buckets and display
// order.
#include "engine/clean.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/bytes.hpp"
#include "core/folder.hpp"
#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/scanned.hpp"
#include "core/unicode.hpp"
#include "engine/notes.hpp"

namespace palvo_engine::clean {

namespace folder = palvo_core::folder;
namespace paths = palvo_core::paths;
namespace unicode = palvo_core::unicode;
using palvo_core::ItemKind;
using palvo_core::LockReason;
using palvo_core::PalvoError;
using palvo_core::progress::Bucket;
using palvo_core::progress::Phase;
using palvo_core::progress::Warning;
using palvo_rules::PreparedRule;
using palvo_rules::Rule;
using palvo_rules::RuleMode;

namespace {

// The note of an item that is itself a mount point.
constexpr std::string_view kMountedVolume = "mounted-volume";

std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first rule name that a running-program line names, as "{} is running".
std::optional<palvo_core::Message> running_note(const Rule& rule,
                                                const std::vector<std::string>& running) {
    for (const auto& name : rule.skip_if_running) {
        for (const auto& line : running) {
            const bool same = unicode::ascii_equal_ignoring_case(line, name);
            const bool ends = line.size() > name.size() && line.ends_with(name) &&
                              line[line.size() - name.size() - 1] == '/';
            if (same || ends) return notes::running(name);
        }
    }
    return std::nullopt;
}

// The label of a match: its file name, with the parent's name in front when the
// name alone says little (one or two characters, or a version number).
std::string match_label(const path& p, const Rule& rule) {
    std::string label = paths::label_for(p);
    const std::size_t count = code_points(label);
    const bool version_like = count >= 3 && std::all_of(label.begin(), label.end(), [](char c) {
                                  return (c >= '0' && c <= '9') || c == '.';
                              });
    if (count == 1 || count == 2 || version_like) {
        const path parent_name = p.parent_path().filename();
        if (!parent_name.empty()) label = unicode::lossy_utf8(parent_name.native()) + "/" + label;
    }
    if (label.empty()) label = rule.title.empty() ? rule.id : rule.title;
    return label;
}

// What the rules that matched one path say about it. A path matched by several
// rules collects the running notes and review flags of all of them, so that
// no rule's lock or note is lost to the rule that came first.
struct Verdict {
    // The path is itself a mount point: nothing of it is the item's own.
    bool mount_point = false;
    palvo_core::Messages running;
    // The engine's judgement of the path, asked once: empty until then.
    std::optional<std::optional<Judgement>> judged;
    bool off_by_default = false;
    bool risky = false;
};

// Sets the item's lock, note and selection from the verdict: a running
// application first, then the engine's judgement.
void apply(const Engine& engine, CleanupItem& item, Verdict& verdict) {
    item.lock.reset();
    item.notes.clear();
    item.selected = true;
    if (verdict.mount_point) {
        item.lock = LockReason::Protected;
        item.selected = false;
        item.notes = {notes::note(kMountedVolume)};
        return;
    }
    if (!verdict.running.empty()) {
        item.lock = LockReason::AppRunning;
        item.selected = false;
        item.notes = verdict.running;
    } else {
        if (!verdict.judged) verdict.judged = engine.judge(item);
        if (const auto& judged = *verdict.judged) judged->apply_to(item);
    }
    if (verdict.off_by_default && !item.lock) {
        item.selected = false;
        notes::append(item.notes, notes::note(notes::kOffByDefault));
    }
    if (verdict.risky) notes::append(item.notes, notes::note(notes::kReview));
}

// The working state of one scan.
struct Found {
    // When the scan began: what it judges, it judges as of then.
    std::chrono::system_clock::time_point began = std::chrono::system_clock::now();
    std::vector<CleanupItem> items;
    std::vector<Verdict> verdicts;  // one per rule item, in item order
    std::unordered_map<std::string, std::size_t> index;
};

// A cleanup item of one match, old enough for its rule, with the engine's
// judgement when the scan will ask for one.
struct Candidate {
    CleanupItem item;
    std::optional<std::optional<Judgement>> judged;
    bool mount_point = false;
};

void add_candidate(const Engine& engine, Found& found, Candidate candidate,
                   const PreparedRule& prepared, const palvo_rules::Match& match,
                   const std::optional<palvo_core::Message>& running) {
    const Rule& rule = prepared.rule;
    if (auto seen = found.index.find(candidate.item.path.native()); seen != found.index.end()) {
        CleanupItem& item = found.items[seen->second];
        if (std::find(item.anchors.begin(), item.anchors.end(), match.anchor) ==
            item.anchors.end()) {
            item.anchors.push_back(match.anchor);
        }
        Verdict& verdict = found.verdicts[seen->second];
        if (running && std::find(verdict.running.begin(), verdict.running.end(), *running) ==
                           verdict.running.end()) {
            verdict.running.push_back(*running);
        }
        verdict.mount_point = verdict.mount_point || candidate.mount_point;
        verdict.off_by_default = verdict.off_by_default || !rule.select_by_default;
        verdict.risky = verdict.risky || rule.risky;
        apply(engine, item, verdict);
        return;
    }

    Verdict verdict;
    verdict.mount_point = candidate.mount_point;
    if (running) verdict.running.push_back(*running);
    verdict.off_by_default = !rule.select_by_default;
    verdict.risky = rule.risky;
    verdict.judged = std::move(candidate.judged);
    apply(engine, candidate.item, verdict);
    found.index.emplace(candidate.item.path.native(), found.items.size());
    found.items.push_back(std::move(candidate.item));
    found.verdicts.push_back(std::move(verdict));
}

CleanupItem item_from(const path& p, std::string label, const Rule& rule, ItemKind kind) {
    CleanupItem item;
    item.path = paths::lexical_form(p);
    item.label = std::move(label);
    item.rule_id = rule.id;
    item.selected = true;
    item.kind = kind;
    item.category = rule.category;
    return item;
}

// The items of one match: none when its status cannot be read, one per file
// for a folder matched by a rule that lists files (the mount points below it
// added to `left_out`), otherwise one. A match that is itself a mount point
// is the walk's top beyond the boundary: a rule that lists files lists none
// of it and leaves it out (in `left_out`); otherwise it is one item, marked
// in `mount_point`, that the scan shows locked.
std::vector<CleanupItem> items_for_match(const palvo_rules::Match& match, const Rule& rule,
                                         std::vector<path>& left_out, bool& mount_point) {
    struct stat st {};
    if (::lstat(match.path.c_str(), &st) != 0) return {};
    mount_point = !S_ISLNK(st.st_mode) && palvo_core::fs::is_mount_point(match.path);
    if (mount_point && rule.mode == RuleMode::Files) {
        left_out.push_back(match.path);
        return {};
    }
    std::string label = match_label(match.path, rule);
    std::vector<CleanupItem> items;
    // One item is moved in; a braced list would copy it.
    auto one = [&](ItemKind kind) {
        items.push_back(item_from(match.path, std::move(label), rule, kind));
        return std::move(items);
    };
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return one(ItemKind::File);
    switch (rule.mode) {
        case RuleMode::Path:
            return one(ItemKind::Path);
        case RuleMode::Contents:
            return one(ItemKind::Contents);
        case RuleMode::Files:
            break;
    }
    for (const auto& file : list_files(match.path, &left_out))
        items.push_back(item_from(file, label, rule, ItemKind::File));
    return items;
}

// The candidates of each match of one rule, in match order, read and judged
// on several threads: the items of the match old enough for the rule, each
// with what it is as it is judged (CleanupItem::scanned) and judged as a new
// item of this match would be, unless a running application
// will lock it or the scan already holds its path (then the judgement asked
// for first, or none, stands). Reads `found` without changing it.
std::vector<std::vector<Candidate>> candidates_of(const Engine& engine, const Found& found,
                                                  const PreparedRule& prepared,
                                                  const std::vector<palvo_rules::Match>& matches,
                                                  const std::optional<palvo_core::Message>& running,
                                                  const ScanOptions& options,
                                                  std::vector<std::vector<path>>& left_out) {
    const Rule& rule = prepared.rule;
    const std::uint64_t threshold = options.min_age.value_or(rule.min_age_days);
    std::vector<std::vector<Candidate>> out(matches.size());
    left_out.assign(matches.size(), {});
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::size_t>(0, matches.size()),
        [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                const palvo_rules::Match& match = matches[i];
                bool mount_point = false;
                for (auto& item : items_for_match(match, rule, left_out[i], mount_point)) {
                    if (threshold > 0) {
                        const auto age = age_days(item.path);
                        if (age && *age < static_cast<double>(threshold)) continue;
                    }
                    item.anchors = {match.anchor};
                    item.scanned = palvo_core::model::Scanned::of(item.path, found.began);
                    Candidate candidate{std::move(item), std::nullopt, mount_point};
                    if (!running && !mount_point &&
                        !found.index.contains(candidate.item.path.native()))
                        candidate.judged = engine.judge(candidate.item);
                    out[i].push_back(std::move(candidate));
                }
            }
        });
    return out;
}

std::string_view strip_repeated(std::string_view text, std::string_view suffix) {
    while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// A stem shaped like a bundle id: three or more non-empty dot-separated parts,
// the first at least two characters, only ASCII letters, digits and ".-_+".
bool bundle_id_shaped(std::string_view stem) {
    const auto parts = split_dots(stem);
    if (parts.size() < 3 || parts.front().size() < 2) return false;
    if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); }))
        return false;
    return std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == '+';
    });
}

bool related(std::string_view installed_id, std::string_view key) {
    for (std::size_t n : {std::size_t{2}, std::size_t{3}}) {
        const std::string a = bundle_related(installed_id, n);
        if (a == bundle_related(key, n) && code_points(a) > 4) return true;
    }
    return false;
}

}  // namespace

void mark_mounts(const Engine& engine, CleanupItem& item, const palvo_core::fs::SizeInfo& size) {
    if (size.mounts == 0) return;
    const auto has = [&item](std::string_view code) {
        return std::any_of(item.notes.begin(), item.notes.end(),
                           [code](const palvo_core::Message& m) { return m.code == code; });
    };
    if (has(kMountedVolume)) return;  // the mount point's own row, locked already
    if (palvo_core::fs::is_mount_point(item.path)) {
        item.lock = LockReason::Protected;
        item.selected = false;
        notes::append(item.notes, notes::note(kMountedVolume));
        return;
    }
    const auto roots = palvo_core::fs::TrashRoots::for_path(item.path);
    const bool in_trash =
        item.kind == ItemKind::Contents ? roots.is_or_holds(item.path) : roots.holds(item.path);
    if (item.lock || in_trash || engine.config.delete_mode != palvo_core::DeleteMode::Trash) {
        if (!has("mounted-volume-not-counted"))
            notes::append(item.notes, notes::note("mounted-volume-not-counted"));
        return;
    }
    item.lock = LockReason::Protected;
    item.selected = false;
    notes::append(item.notes, notes::note("holds-mounted-volume"));
}

std::vector<path> left_out_of(const path& folder, const palvo_core::folder::Listing& listing) {
    if (listing.mounted) return {folder};
    std::vector<path> out;
    out.reserve(listing.left_out.size());
    for (const auto& name : listing.left_out) out.push_back(folder / name);
    return out;
}

std::string bundle_related(std::string_view text, std::size_t n) {
    const auto parts = split_dots(text);
    if (parts.size() < n) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back('.');
        out += parts[i];
    }
    return out;
}

std::vector<path> list_files(const path& root, std::vector<path>* left_out) {
    std::vector<path> files;
    if (root.filename().native().ends_with(".app")) return files;
    std::vector<path> pending{root};
    while (!pending.empty()) {
        const path current = std::move(pending.back());
        pending.pop_back();
        const auto listing = folder::list(
            current, current == root ? folder::Follow::Links : folder::Follow::NoLinks);
        if (!listing) continue;
        // What a mount point shows belongs to its volume, which the removal
        // never enters either; the walk's top included.
        if (left_out != nullptr) {
            for (path& where : left_out_of(current, *listing))
                left_out->push_back(std::move(where));
        }
        for (const auto& entry : listing->entries) {
            path entry_path = current / entry.name;
            if (entry.type == folder::EntryType::File) {
                files.push_back(std::move(entry_path));
            } else if (entry.type == folder::EntryType::Folder && !entry.name.ends_with(".app")) {
                pending.push_back(std::move(entry_path));
            }
        }
    }
    std::sort(files.begin(), files.end(), palvo_core::paths::less);
    return files;
}

std::vector<PreparedRule> prepared_rules(const Engine& engine, const ScanOptions& options) {
    std::vector<PreparedRule> prepared;
    for (const auto& rule : engine.rule_set.rules) {
        const auto& wanted = options.categories;
        if (!wanted.empty() &&
            std::find(wanted.begin(), wanted.end(), rule.category) == wanted.end())
            continue;
        if (options.admin_gate && rule.needs_admin && !engine.ids.is_root()) continue;
        prepared.emplace_back(rule, engine.commands(), options.entries_per_pattern);
    }
    return prepared;
}

Result<ScanReport> scan(const Engine& engine, const ScanOptions& options, const Progress& progress,
                        const CancelToken& cancel) {
    const auto rules = prepared_rules(engine, options);
    if (rules.empty()) return palvo_core::fail(PalvoError::nothing_to_do());

    progress.publish(Phase{"match", "locating cleanup candidates"});
    progress.tick(0, rules.size(), std::nullopt);
    const auto running = engine.platform->running_executables();

    Found found;
    ScanReport report;
    // Each mount point left out is told once, whichever rules met it.
    std::unordered_set<std::string> told_left_out;
    const auto tell_left_out = [&](const path& where) {
        std::string shown = paths::display(where);
        if (told_left_out.insert(shown).second)
            progress.publish(
                Warning{palvo_core::message::make("mounted-volume-left-out", std::move(shown))});
    };
    for (std::size_t n = 1; n <= rules.size(); ++n) {
        if (cancel.is_cancelled()) return palvo_core::fail(PalvoError::cancelled());
        const PreparedRule& prepared = rules[n - 1];
        std::vector<Warning> warnings;
        const auto matches = prepared.matches(cancel, warnings);
        for (auto& warning : warnings) {
            if (warning.coded && warning.coded->code == "mounted-volume-left-out" &&
                warning.coded->args.size() == 1) {
                if (!told_left_out.insert(warning.coded->args[0]).second) continue;
            }
            progress.publish(std::move(warning));
        }
        progress.tick(n, rules.size(), std::nullopt);
        if (matches.empty()) {
            report.unmatched_rules.push_back(prepared.rule.id);
            continue;
        }
        const auto note = running_note(prepared.rule, running);
        std::vector<std::vector<path>> left_out;
        auto candidates = candidates_of(engine, found, prepared, matches, note, options, left_out);
        for (const auto& of_match : left_out) {
            for (const path& where : of_match) tell_left_out(where);
        }
        for (std::size_t i = 0; i < matches.size(); ++i) {
            for (auto& candidate : candidates[i])
                add_candidate(engine, found, std::move(candidate), prepared, matches[i], note);
        }
    }

    if (options.include_orphans) {
        std::vector<path> orphans_left_out;
        auto leftovers = orphans(engine, cancel, progress, &orphans_left_out);
        for (const path& where : orphans_left_out) tell_left_out(where);
        if (!leftovers) {
            if (leftovers.error().is_noteworthy())
                progress.publish(Warning{leftovers.error().message()});
        } else {
            for (auto& item : *leftovers) {
                if (found.index.contains(item.path.native())) continue;
                found.index.emplace(item.path.native(), found.items.size());
                found.items.push_back(std::move(item));
            }
        }
    }

    if (!options.skip_measure && !found.items.empty()) {
        progress.publish(Phase{"measure", "measuring sizes"});
        progress.tick(0, found.items.size(), std::nullopt);
        auto measured = measure_items(found.items, MeasureNote::WhenNone, cancel, progress);
        if (!measured) return palvo_core::fail(measured.error());
        for (std::size_t i = 0; i < found.items.size(); ++i)
            mark_mounts(engine, found.items[i], (*measured)[i]);
    }
    report.items = std::move(found.items);
    return report;
}

Result<std::vector<CleanupItem>> orphans(const Engine& engine, const CancelToken& cancel,
                                         const Progress& progress, std::vector<path>* left_out) {
    progress.publish(Phase{"orphans", "looking for leftovers of removed apps"});
    const auto began = std::chrono::system_clock::now();
    auto apps = engine.platform->list_apps(cancel, palvo_platform::Measure::Skip);
    if (!apps) return palvo_core::fail(apps.error());

    std::vector<std::string> installed_ids;
    std::vector<std::string> installed_names;
    for (const auto& app : *apps) {
        if (app.bundle_id) installed_ids.push_back(unicode::to_lower(*app.bundle_id));
        installed_names.push_back(unicode::to_lower(paths::label_for(app.path)));
    }

    std::vector<CleanupItem> items;
    for (const auto& root : engine.platform->leftover_roots()) {
        if (cancel.is_cancelled()) return palvo_core::fail(PalvoError::cancelled());
        // The root may be reached through a link; its entries are taken as
        // they are, a link to a folder as a link. A mount point is no
        // application's leftover but a volume: left out and said so.
        const auto listing = folder::list(root.path, folder::Follow::Links);
        if (!listing) continue;
        for (path& where : left_out_of(root.path, *listing)) {
            if (left_out != nullptr) {
                left_out->push_back(std::move(where));
            } else {
                progress.publish(Warning{
                    palvo_core::message::make("mounted-volume-left-out", paths::display(where))});
            }
        }
        for (const auto& found : listing->entries) {
            const path entry = root.path / found.name;
            const std::string name = unicode::lossy_utf8(found.name);
            const std::string lower = unicode::to_lower(name);

            const std::string_view key =
                strip_repeated(strip_repeated(lower, ".plist"), ".savedstate");
            const std::string_view stem = strip_repeated(key, ".ssh");
            if (!bundle_id_shaped(stem)) continue;
            if (lower.starts_with("com.apple.") || lower.find(".apple.") != std::string::npos)
                continue;
            if (std::any_of(installed_ids.begin(), installed_ids.end(),
                            [&](const std::string& id) { return related(id, key); })) {
                continue;
            }
            if (std::find(installed_names.begin(), installed_names.end(), lower) !=
                installed_names.end())
                continue;

            CleanupItem item;
            item.path = entry;
            item.label = name;
            item.rule_id = std::string(kOrphanRuleId);
            item.anchors = {root.path};
            item.notes = {notes::note(notes::kOrphan)};
            item.kind = found.type == folder::EntryType::Folder ? ItemKind::Path : ItemKind::File;
            item.category = Category::Leftovers;
            item.selected = false;
            item.scanned = palvo_core::model::Scanned::of(entry, began);
            if (auto verdict = engine.judge(item)) {
                verdict->apply_to(item);
            } else if (!writable_by_us(entry, engine.ids)) {
                item.lock = LockReason::NotOwned;
            }
            items.push_back(std::move(item));
        }
    }
    return items;
}

void publish_buckets(const ScanReport& report, const Progress& progress) {
    struct Total {
        std::uint64_t bytes = 0;
        std::uint64_t count = 0;
    };
    std::array<Total, Category::kCount> totals{};
    for (const auto& item : report.items) {
        Total& total = totals[static_cast<std::size_t>(item.category.value())];
        total.bytes = palvo_core::bytes::saturating_add(total.bytes, item.allocated);
        ++total.count;
    }
    for (const Category category : Category::all()) {
        const Total& total = totals[static_cast<std::size_t>(category.value())];
        if (total.count > 0)
            progress.publish(Bucket{category, palvo_core::Bytes{total.bytes}, total.count});
    }
}

ScanReport sort_for_display(ScanReport report) {
    struct Keyed {
        std::string label;
        CleanupItem item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(report.items.size());
    for (auto& item : report.items)
        keyed.push_back({unicode::to_lower(item.label), std::move(item)});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.item.category.value() != b.item.category.value())
            return a.item.category.value() < b.item.category.value();
        if (a.item.allocated != b.item.allocated) return a.item.allocated > b.item.allocated;
        return a.label < b.label;
    });
    report.items.clear();
    for (auto& k : keyed) report.items.push_back(std::move(k.item));
    return report;
}

}  // namespace palvo_engine::clean
