// Faults found in review of the command layer: each test fails on the code as it stands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/settings.hpp"
#include "testing/command_test_support.hpp"

namespace palvo_desktop_lib::testing {
namespace {

using namespace std::chrono_literals;

// A page message carrying a lone surrogate escape (what JSON.stringify writes
// for a broken string) is answered, not left pending for ever.
TEST(ReviewFaults, MessageWithALoneSurrogateIsAnswered) {
    CommandHost h;
    h.host->post_message(R"({"id":4242,"method":"cancel_job","params":{"jobId":"a\ud800"}})");
    EXPECT_TRUE(h.host->wait_reply(4242, "main", 3s).has_value());
}

// A cancel that reaches the native side after the job's own command message
// still cancels it (the task registers the job on a worker thread, so a quick
// cancel can come first; tried a few times).
TEST(ReviewFaults, CancelRightAfterTheCommandIsNotLost) {
    CommandHost h;
    int lost = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string id = "scan-" + std::to_string(i);
        // Closed, the gate holds a registered scan, so it cannot end before the cancel.
        h.gate->close();
        const auto call = h.host->invoke(
            "cleanup_scan",
            {{"jobId", id}, {"categories", Json::array()}, {"minAgeDays", nullptr}, {"orphans", false}});
        auto cancelled = h.call("cancel_job", {{"jobId", id}});
        ASSERT_TRUE(cancelled) << cancelled.error();
        h.gate->release();
        auto reply = h.host->wait_reply(call, "main", 30s);
        ASSERT_TRUE(reply);
        if (!cancelled->get<bool>()) {
            ++lost;
            EXPECT_TRUE(reply->ok) << "the uncancelled scan ran to its end";
        }
    }
    EXPECT_EQ(lost, 0) << "cancel_job answered false for a job whose command had already arrived";
}

}  // namespace
}  // namespace palvo_desktop_lib::testing
