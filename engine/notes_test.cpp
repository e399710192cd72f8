// Tests of the engine's notes: every note it composes is known by its form,
// and none of them gives advice only a command line can follow.
#include "engine/notes.hpp"

#include <gtest/gtest.h>

#include "core/safety.hpp"
#include "engine/engine.hpp"

namespace palvo_engine::notes {
namespace {

TEST(EngineNotes, EveryComposedNoteIsKnownByItsCodeWithItsValues) {
    palvo_core::fs::SizeInfo sizes;
    sizes.files = 1234;
    sizes.dirs = 1;
    struct Case {
        std::string text;
        const char* code;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {unreadable(3), "unreadable", {"3"}},
        {size_note(sizes), "files-folders", {"1,234", "1"}},
        {running("Editor"), "running", {"Editor"}},
        {outside_git("12"), "no-git-age", {"12"}},
        {young_outside_git("2"), "no-git-young", {"2"}},
        {active_build("1"), "active-build", {"1"}},
        {std::string(kGitIgnored), "git-ignored", {}},
        {std::string(kGitTracked), "git-tracked", {}},
        {std::string(kGitUntracked), "git-untracked", {}},
        {std::string(kAgeUnknown), "age-unknown", {}},
        {std::string(kNotOwned), "not-owned", {}},
        {refusal(palvo_core::safety::kOutsideHome), "outside-home", {}},
        {refusal(palvo_core::safety::kOwnFolders), "own-folders", {}},
        {std::string(kOrphan), "orphan", {}},
        {std::string(kContainerDocuments), "container-documents", {}},
        {std::string(kSupportDocuments), "support-documents", {}},
        {std::string(kMatchedBundleId), "matched-bundle-id", {}},
        {std::string(kMatchedName), "matched-name", {}},
        {std::string(kSystemAppWarning), "system-app", {}},
        {std::string(kSiblingWarning), "sibling-install", {}},
        {app_running_warning("Editor"), "app-running", {"Editor"}},
        {documents_warning("~/Library/Containers/x"),
         "may-hold-documents",
         {"~/Library/Containers/x"}},
        {std::string(kNoSearchFolder), "no-search-folder", {}},
        {search_folder_skipped("~/Projcts"), "search-folder-skipped", {"~/Projcts"}},
        {read_incomplete("~/code", "Permission denied"),
         "read-incomplete",
         {"~/code", "Permission denied"}},
        {folder_budget_spent(300000), "folder-budget", {"300000"}},
        {folder_keeps("~/Library/Caches"), "folder-keeps", {"~/Library/Caches"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto coded = code_of(c.text);
        ASSERT_TRUE(coded.has_value());
        EXPECT_EQ(coded->code, c.code);
        EXPECT_EQ(coded->args, c.args);
        EXPECT_EQ(c.text.find("sudo"), std::string::npos);
        EXPECT_EQ(c.text.find("--"), std::string::npos);
    }
    // A joined note and the policy's other reasons have no form of their own.
    std::optional<std::string> joined = std::string(kGitIgnored);
    append(joined, unreadable(3));
    EXPECT_EQ(joined, "git-ignored build output · 3 entries unreadable");
    EXPECT_FALSE(code_of(*joined).has_value());
    EXPECT_EQ(refusal(palvo_core::safety::kSymlinkTarget), palvo_core::safety::kSymlinkTarget);
    EXPECT_FALSE(code_of(palvo_core::safety::kSymlinkTarget).has_value());
}

}  // namespace
}  // namespace palvo_engine::notes
