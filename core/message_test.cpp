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

}  // namespace
}  // namespace palvo_core::message
