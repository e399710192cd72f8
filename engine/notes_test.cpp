// Tests of the engine's notes: each says in English what logs and history
// files have always kept, and none gives advice only a command line can follow.
#include "engine/notes.hpp"

#include <gtest/gtest.h>

#include "engine/engine.hpp"

namespace palvo_engine::notes {
namespace {

// Builds notes through the makers and through bare codes, turns each into English and compares the
// whole sentence, so a changed code, value order or table text shows up here. A second part joins
// two notes with append and checks the text of the list.
TEST(EngineNotes, EachNoteKeepsItsEnglish) {
    palvo_core::fs::SizeInfo sizes;
    // 1234 and 1 are chosen to cover two rules in one note: the thousands separator in "1,234
    // files" and the singular in "1 folder".
    sizes.files = 1234;
    sizes.dirs = 1;
    struct Case {
        Message note;
        const char* english;
    };
    // Counts of one stand beside larger ones, as in "1 entry" and "3 entries" or "1 day" and "12
    // days", so both forms of the plural are held.
    const Case cases[] = {
        {unreadable(3), "3 entries unreadable"},
        {unreadable(1), "1 entry unreadable"},
        {size_note(sizes), "1,234 files · 1 folder"},
        {running("Editor"), "Editor is running"},
        {outside_git("12"), "no git repo · 12 days old"},
        {young_outside_git("2"), "no git repo and only 2 days old — turn on Force mode"},
        {active_build("1"), "modified 1 day ago — an active build"},
        {git_unanswered("fatal: bad object"),
         "Locked: Git could not check this folder: fatal: bad object"},
        {note(kGitTracked), "tracked by git — turn on Force mode to delete anyway"},
        {note(kNameOnly), "name only, review before deleting"},
        {note(kQuitFirst), "quit the app first"},
        {note(kSystemAppWarning),
         "this app ships with macOS (SIP-protected) — palvo will refuse to delete it"},
        {app_running_warning("Editor"), "Editor is running — quit it before uninstalling"},
        {documents_warning("~/Library/Containers/x"),
         "~/Library/Containers/x may contain documents you created"},
        {folder_budget_spent(500),
         "stopped after 500 folders — search fewer or smaller folders to see the rest"},
        {settings_unknown_note("/h/.config/palvo/config.toml", "the file is not valid UTF-8 text"),
         "Locked: the settings file could not be read — fix or move away "
         "/h/.config/palvo/config.toml, then scan again (the file is not valid UTF-8 text)"},
        {search_folder_skipped("~/Projcts"),
         "~/Projcts is not a folder that exists — not searched"},
        {read_incomplete("~/code", "Permission denied"),
         "could not read all of ~/code: Permission denied"},
        {folder_keeps("~/Library/Caches"), "~/Library/Caches does not let you remove it"},
    };
    for (const Case& c : cases) {
        const std::string text = palvo_core::message::english(c.note);
        // The code is printed on failure because the loop has no other trace of which case it is
        // in.
        EXPECT_EQ(text, c.english) << c.note.code;
        EXPECT_EQ(text.find("sudo"), std::string::npos);
        // Two plain hyphens would mean a command-line option. The long dash in several texts is a
        // different character and does not match, but a sample value containing "--" would fail
        // here.
        EXPECT_EQ(text.find("--"), std::string::npos);
    }
    // A note of several parts is a list, each part its own message.
    Messages joined = {note(kGitIgnored)};
    append(joined, note(kNameOnly));
    // Appending must add a second element, not merge the texts; the " · " between the parts
    // appears only when the list is turned into English.
    ASSERT_EQ(joined.size(), 2U);
    EXPECT_EQ(palvo_core::message::english(joined),
              "git-ignored build output · name only, review before deleting");
}

}  // namespace
}  // namespace palvo_engine::notes
