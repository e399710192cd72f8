// The folder reader: own types, links never followed below the folder, one
// unreadable entry skipped on its own.
#include "core/folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/fd.hpp"
#include "testing/fixture.hpp"

namespace palvo_core::folder {
namespace {

std::map<std::string, EntryType> by_name(const Listing& listing) {
    std::map<std::string, EntryType> out;
    for (const auto& entry : listing.entries) out.emplace(entry.name, entry.type);
    return out;
}

TEST(Folder, ListsOwnTypesAndFollowsOnlyWhenAsked) {
    palvo_testing::TempHome home;
    const path root = home.dir("list");
    home.file(root / "a.txt", 3);
    home.dir(root / "sub");
    home.link(root / "to-sub", root / "sub");
    home.link(home.root() / "via", root);

    auto listing = list(root, Follow::NoLinks);
    ASSERT_TRUE(listing.has_value());
    const std::map<std::string, EntryType> want = {
        {"a.txt", EntryType::File}, {"sub", EntryType::Folder}, {"to-sub", EntryType::Link}};
    EXPECT_EQ(by_name(*listing), want);
    EXPECT_EQ(listing->skipped, 0u);
    EXPECT_FALSE(listing->error.has_value());

    EXPECT_FALSE(list(home.root() / "via", Follow::NoLinks).has_value());
    ASSERT_TRUE(list(home.root() / "via", Follow::Links).has_value());
    EXPECT_FALSE(list(root / "a.txt", Follow::Links).has_value());
    EXPECT_FALSE(list(root / "missing", Follow::Links).has_value());
}

TEST(Folder, AnUnreadableEntryIsSkippedAlone) {
    palvo_testing::TempHome home;
    const path root = home.dir("list");
    for (const char* name : {"a", "b", "c", "d"}) home.file(root / name);

    const Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // The status of "b" cannot be read (it went, or its volume failed it):
    // the entries after it are listed all the same.
    const Listing listing =
        list_open(fd.get(), root, [](int, const char* name) -> std::optional<EntryType> {
            if (std::string_view(name) == "b") return std::nullopt;
            return EntryType::File;
        });
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(listing.skipped, 1u);
    EXPECT_FALSE(listing.error.has_value());
}

}  // namespace
}  // namespace palvo_core::folder
