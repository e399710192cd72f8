// The test platform that other components' tests use: shared state between
// copies, recorded uninstall steps, the inventory's measuring rule.
#include "platform/fake_platform.hpp"

#include <gtest/gtest.h>

namespace palvo_platform {
namespace {

// Drives one test platform through two handles: answers are set on the original and read through
// the handed-out one, and the uninstall calls made there are read back from the original. The
// handle is taken before any answer is set, so the checks pass only when both look at one state
// rather than at a copy made when the handle was created.
TEST(FakePlatform, HandlesShareAnswersAndRecordCalls) {
    FakePlatform fake;
    std::unique_ptr<Platform> handed = fake.handle();

    AppInfo app;
    app.name = "Example";
    app.bundle_id = "com.example.app";
    app.size = palvo_core::Bytes{4096};
    fake.set_apps({app});
    fake.set_mount_points({"/", "/dev", "/Volumes/Backup"});
    fake.set_lifecycle_reports({{"prepared"}, {}, {}}, {{"finished"}, {}, {}});

    auto measured = handed->list_apps(CancelToken{}, Measure::Sizes);
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->at(0).size.value, 4096u);
    // Asking for no sizes changes the answer, not the stored application: the same entry read 4096
    // just before.
    auto unmeasured = handed->list_apps(CancelToken{}, Measure::Skip);
    ASSERT_TRUE(unmeasured);
    EXPECT_EQ(unmeasured->at(0).size.value, 0u);
    EXPECT_EQ(handed->mount_points().size(), 3u);

    EXPECT_EQ(handed->prepare_uninstall(app).notes, std::vector<std::string>{"prepared"});
    EXPECT_EQ(handed->finish_uninstall(app, {"/Applications/Example.app"}).notes,
              std::vector<std::string>{"finished"});
    // With the handle gone, the calls must still be readable through the original.
    handed.reset();

    auto calls = fake.lifecycle_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].step, FakePlatform::LifecycleCall::Step::Prepare);
    EXPECT_EQ(calls[1].step, FakePlatform::LifecycleCall::Step::Finish);
    EXPECT_EQ(calls[1].app.key(), "com.example.app");
    EXPECT_EQ(calls[1].removed, std::vector<std::filesystem::path>{"/Applications/Example.app"});

    // The application set earlier is still there, so this shows that the error wins over it.
    fake.set_list_apps_error(PalvoError::cancelled());
    EXPECT_FALSE(fake.list_apps(CancelToken{}, Measure::Skip));
}

}  // namespace
}  // namespace palvo_platform
