// Error messages, the permission-denied mapping and the progress channel.
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/progress.hpp"
#include "testing/fixture.hpp"

namespace palvo_core {
namespace {

// Checks the wording and classification of PalvoError, then the Progress channel and CancelToken.
// The error tests build values through the static factories and compare what message(), coded()
// and denial() make of them. The channel tests publish events and read them back through recv,
// which takes a timeout, or drain. Where threads take part, each works on its own copy of the
// channel, so the copies must share one queue and one wake state. The last test asks the same
// sharing of a cancel flag.
TEST(PalvoError, MessagesPerKind) {
    const std::pair<PalvoError, const char*> cases[] = {
        {PalvoError::io_errno("/x", EACCES),
         "permission denied for /x \u2014 Palvo may need Full Disk Access (see Settings), or it "
         "belongs to another user"},
        {PalvoError::io_errno("/x", EPERM),
         "permission denied for /x \u2014 Palvo may need Full Disk Access (see Settings), or it "
         "belongs to another user"},
        {PalvoError::io_errno("/x", ENOENT),
         "io error while accessing /x: No such file or directory (os error 2)"},
        {PalvoError::io("/x", error::IoError::custom("short read")),
         "io error while accessing /x: short read"},
        {PalvoError::safety("/Users", "protected system location"),
         "path refused by safety policy: /Users (protected system location)"},
        {PalvoError::nothing_to_do(), "nothing to do"},
        {PalvoError::cancelled(), "operation cancelled"},
        {PalvoError::other("free text"), "free text"},
        {PalvoError::io_errno(std::string("/b\xffx"), ENOTDIR),
         "io error while accessing /b\uFFFDx: Not a directory (os error 20)"},
    };
    // Compares whole texts, so a changed word or errno description fails here. The last row's path
    // holds the byte 0xFF, which no valid UTF-8 contains, and the message must show U+FFFD in its
    // place.
    for (const auto& [error, want] : cases) EXPECT_EQ(error.message(), want);
    EXPECT_EQ(PalvoError::io_errno("/x", EACCES).kind(), error::ErrorKind::PermissionDenied);
}

// A refusal whose cause was found gives that cause and its advice, its path
// written with "~", and only the system's rules advise Full Disk Access; one
// not asked keeps the general advice, and an error that is no refusal has no
// cause to take. A read-only volume (EROFS) is a refusal too.
TEST(PalvoError, ARefusalSaysItsCauseAndAdvice) {
    // The expected texts shorten the path to "~", which works only while HOME points at this
    // fixture's home, so it has to outlive the loops below.
    const palvo_testing::TempHome th;
    const auto p = th.home() / "Library/x";
    const std::tuple<error::Denial, const char*, std::string> cases[] = {
        {error::Denial::Locked, "denied-locked",
         "~/Library/x is locked \u2014 unlock it in its Get Info window, then try again"},
        {error::Denial::OtherOwner, "denied-other-owner",
         "~/Library/x belongs to another user \u2014 only that user or an administrator can "
         "change it"},
        {error::Denial::ReadOnly, "denied-read-only",
         "~/Library/x is read-only \u2014 give yourself Read & Write access in its Get Info "
         "window, then try again"},
        {error::Denial::NotSearchable, "denied-not-searchable",
         "~/Library/x cannot be opened: its permissions do not let you look inside \u2014 give "
         "yourself Read & Write access in its Get Info window, then try again"},
        {error::Denial::NotReadable, "denied-not-readable",
         "~/Library/x cannot be read: its permissions do not let you list what it holds \u2014 "
         "give yourself Read & Write access in its Get Info window, then try again"},
        {error::Denial::ReadOnlyVolume, "denied-read-only-volume",
         "~/Library/x is on a volume mounted read-only \u2014 nothing on it can be changed until "
         "it is mounted for writing"},
        {error::Denial::System, "denied-by-system",
         "the system does not let Palvo change ~/Library/x \u2014 Palvo may need Full Disk Access "
         "(see Settings)"},
    };
    // EPERM and EACCES become PermissionDenied while EROFS stays an Io error, yet a known cause
    // must be worded alike for all three: 3 errnos times 7 causes gives 21 combinations.
    for (const int errnum : {EPERM, EACCES, EROFS}) {
        for (const auto& [denial, code, english] : cases) {
            const PalvoError e = PalvoError::io_errno(p, errnum).because(denial);
            EXPECT_EQ(e.denial(), denial) << code;
            EXPECT_EQ(e.coded(), message::make(code, "~/Library/x")) << code;
            EXPECT_EQ(e.message(), english) << code;
            // Only the told texts shorten the path; path() keeps it in full.
            EXPECT_EQ(e.path(), p);
            // One comparison tests both directions: the hint must be there for System and absent
            // for the six other causes.
            const bool system = denial == error::Denial::System;
            EXPECT_EQ(e.message().find("Full Disk Access") != std::string::npos, system) << code;
        }
    }
    // Without a call to because the cause stays Unknown, and the code falls back to the general
    // one of the error's kind, which differs between EPERM and EROFS.
    EXPECT_EQ(PalvoError::io_errno(p, EPERM).coded().code, "permission-denied");
    EXPECT_EQ(PalvoError::io_errno(p, EROFS).coded().code, "io-error");
    for (const PalvoError& other :
         {PalvoError::io_errno(p, ENOENT), PalvoError::io_errno(p, EIO),
          PalvoError::io(p, error::IoError::custom("short read")), PalvoError::other("x")}) {
        // because is const and returns a new error, so `other` still holds the untouched form to
        // compare with.
        const PalvoError e = other.because(error::Denial::Locked);
        EXPECT_FALSE(e.is_refusal());
        EXPECT_EQ(e.denial(), error::Denial::Unknown);
        EXPECT_EQ(e.coded(), other.coded());
    }
}

TEST(PalvoError, OnlyNotFoundIsUnremarkable) {
    // The other samples cover a different errno, a PermissionDenied and two kinds without any
    // errno, so neither "every Io error" nor "no errno" may count as unremarkable.
    EXPECT_FALSE(PalvoError::io_errno("/x", ENOENT).is_noteworthy());
    EXPECT_TRUE(PalvoError::io_errno("/x", EIO).is_noteworthy());
    EXPECT_TRUE(PalvoError::io_errno("/x", EACCES).is_noteworthy());
    EXPECT_TRUE(PalvoError::cancelled().is_noteworthy());
    EXPECT_TRUE(PalvoError::other("x").is_noteworthy());
}

// std::get throws when the event is of another kind, so a wrong event fails the test instead of
// reading as some text.
std::string note_text(const Event& e) { return std::get<progress::Note>(e).text; }

TEST(Progress, KeepsOrderPerThreadAndDrainsWithoutWaiting) {
    Progress progress;
    EXPECT_TRUE(progress.drain().empty());
    // With nothing queued, recv gives up after its timeout and returns an empty optional.
    EXPECT_FALSE(progress.recv(std::chrono::milliseconds(20)).has_value());

    progress.publish(progress::Note{"A"});
    progress.publish(progress::Note{"B"});
    progress.publish(progress::Note{"C"});
    // A zero timeout is enough because the event is already queued. recv removes A, which leaves B
    // and C for drain.
    EXPECT_EQ(note_text(*progress.recv(std::chrono::milliseconds(0))), "A");
    auto rest = progress.drain();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(note_text(rest[0]), "B");
    EXPECT_EQ(note_text(rest[1]), "C");
}

TEST(Progress, AWakeEndsTheWaitOfAReceiverButLosesNoEvent) {
    Progress progress;
    EXPECT_FALSE(progress.woken());
    // The lambda captures a copy, so its wake reaches the receiver only through state shared
    // between copies. The 50 ms pause gives recv time to be waiting already.
    std::thread waker([progress] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        progress.wake();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(progress.recv(std::chrono::minutes(5)).has_value());
    // recv could wait five minutes; returning in under one shows that the wake ended it, with
    // ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    waker.join();
    // The wake is not used up by the recv it ended: woken stays true, and the last recv below
    // relies on that to return early.
    EXPECT_TRUE(progress.woken());
    // Woken, the channel still hands out what is queued, then waits no more.
    progress.publish(progress::Note{"A"});
    EXPECT_EQ(note_text(*progress.recv(std::chrono::minutes(5))), "A");
    EXPECT_FALSE(progress.recv(std::chrono::minutes(5)).has_value());
}

TEST(Progress, ManyProducersLoseNothingAndKeepEachThreadsOrder) {
    Progress progress;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([progress, t] {
            // The thread's number t travels in the tick's total field, which lets the receiver
            // tell the producers apart.
            for (int i = 0; i < kEach; ++i)
                progress.tick(static_cast<std::uint64_t>(i), t, std::nullopt);
        });
    }
    // Holds the last done value seen per thread. Starting at -1 makes the first tick, with done 0,
    // satisfy the seen + 1 check.
    std::vector<std::int64_t> last(kThreads, -1);
    int received = 0;
    // Expects 4 * 2000 = 8000 events, read while the producers are still running.
    while (received < kThreads * kEach) {
        auto e = progress.recv(std::chrono::milliseconds(2000));
        ASSERT_TRUE(e.has_value());
        const auto& tick = std::get<progress::Tick>(*e);
        auto& seen = last[static_cast<size_t>(*tick.total)];
        // Ticks of different threads may interleave freely; within one thread each value must
        // follow its predecessor, so a lost, doubled or swapped tick shows up here.
        EXPECT_EQ(static_cast<std::int64_t>(tick.done), seen + 1);
        seen = static_cast<std::int64_t>(tick.done);
        ++received;
    }
    for (auto& t : threads) t.join();
}

TEST(CancelToken, CopiesShareTheFlag) {
    CancelToken token;
    CancelToken copy = token;
    EXPECT_FALSE(copy.is_cancelled());
    token.cancel();
    // A repeated cancel must leave the flag set, not toggle it.
    token.cancel();
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_TRUE(copy.same_as(token));
    // A newly built token has a flag of its own, so it is not the same as one it was not copied
    // from.
    EXPECT_FALSE(CancelToken().same_as(token));
}

}  // namespace
}  // namespace palvo_core
