// Tests of the table of messages and the English rendered from it.
#include "core/message.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/error.hpp"

namespace palvo_core::message {
namespace {

TEST(Message, TheEnglishPutsTheValuesIntoTheTemplate) {
    struct Case {
        Message message;
        const char* english;
    };
    const Case cases[] = {
        {make("files", "1"), "1 file"},
        {make("files", "1,234"), "1,234 files"},
        {make("files-folders", "1", "11"), "1 file · 11 folders"},
        {make("running", "A · B"), "A · B is running"},
        // Every count takes its plural form.
        {make("unreadable", "1"), "1 entry unreadable"},
        {make("unreadable", "2"), "2 entries unreadable"},
        {make("folder-budget-spent", "1"),
         "stopped after 1 folder — search fewer or smaller folders to see the rest"},
        {make("active-build", "1"), "modified 1 day ago — an active build"},
        // The English callers and logs get, whatever words the window has.
        {make("whitelisted"), "whitelisted"},
        // A message inside another: its code and values follow the outer values.
        {make("refused-path", "/Volumes/X", "volume-root"),
         "path refused by safety policy: /Volumes/X (volume root)"},
        {make("item-failed", "~/a", "refused-path", "~/a", "parent-symlink", "/b"),
         "~/a: path refused by safety policy: ~/a (parent resolves through a symlink to /b)"},
        // A count of bytes as a count; the program's own words, which the window
        // shows under its sentence, kept in the sentence.
        {make("update-no-room", "5000", "/tmp", "10"),
         "There is not enough free space for the update: it needs 5000 bytes, and the volume of "
         "/tmp has 10 bytes free."},
        {make("update-unreachable", "curl: (7) [x]"),
         "Could not reach the update server: curl: (7) [x]."},
        // A value missing says nothing; a code outside the table says itself.
        {make("running"), " is running"},
        {make("no-such-code", "x"), "no-such-code x"},
    };
    for (const Case& c : cases) EXPECT_EQ(english(c.message), c.english) << c.message.code;
}

TEST(Message, EveryCodeIsListedOnceAndFillsEachOfItsPlaceholders) {
    std::set<std::string_view> seen;
    for (const Form& form : forms()) {
        EXPECT_TRUE(seen.insert(form.code).second) << form.code;
        const std::string text = english(make(form.code, "V0", "V1", "V2"));
        EXPECT_EQ(text.find_first_of("{}[]"), std::string::npos) << form.code;
        EXPECT_EQ(text.find("sudo"), std::string::npos) << form.code;
    }
}

TEST(Message, AnErrorIsTheMessageOfItsKindWithTheEnglishItHadBefore) {
    const auto denied = error::PalvoError::permission_denied("/h/x");
    EXPECT_EQ(english(denied.coded()), denied.message());
    const auto missing = error::PalvoError::io_errno("/h/x", ENOENT);
    EXPECT_EQ(english(missing.coded()), missing.message());
    EXPECT_EQ(english(error::PalvoError::cancelled().coded()), "operation cancelled");
    const auto refused =
        error::PalvoError::safety("/Volumes/X", "volume root", make("volume-root"));
    EXPECT_EQ(refused.coded(), make("refused-path", "/Volumes/X", "volume-root"));
    EXPECT_EQ(english(refused.coded()), refused.message());
}

// A value echoed from a request is cut to a sane length on a character
// boundary, so a refusal never carries a huge request back whole.
TEST(Message, AnEchoedValueIsCutWhole) {
    const std::string fits(kEchoMax, 'a');
    EXPECT_EQ(echoed(fits), fits);
    EXPECT_EQ(echoed("~/x"), "~/x");
    const std::string huge = "/" + std::string(1 << 20, 'b');
    const std::string cut = echoed(huge);
    EXPECT_LE(cut.size(), kEchoMax);
    EXPECT_TRUE(cut.ends_with("\u2026"));
    EXPECT_TRUE(huge.starts_with(cut.substr(0, cut.size() - 3)));
    // Two-byte characters across the cut: none is split.
    std::string wide = "/";
    while (wide.size() < kEchoMax * 2) wide += "\u00e9";
    const std::string said = echoed(wide);
    EXPECT_LE(said.size(), kEchoMax);
    EXPECT_EQ((said.size() - 1 - 3) % 2, 0U) << said.size();
}

}  // namespace
}  // namespace palvo_core::message
