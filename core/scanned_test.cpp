// Tests of an item told again at removal against what its scan read.
#include "core/scanned.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/fixture.hpp"

namespace palvo_core::model {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::system_clock;

// Runs changed_since over a table of cases, each on a file in a fresh temporary home. A case scans
// the file, may erase the identity the scan kept, may append to the file or put another in its
// place, and then compares the verdict with the table. Read in pairs, the rows give the rule: with
// an identity kept, an append outside a Trash leaves the item the same, and without one the same
// append makes it another.
TEST(ModelScanned, AnItemIsAnotherWhenItsEntryIsOrWhenNothingTellsAndItChanged) {
    enum class Change { None, Append, Replace };
    struct Case {
        const char* what;
        bool tells;  // the birth time and generation read by the scan are kept
        Change change;
        Lies lies;
        system_clock::duration judged_before;  // how long before now the scan began
        bool changed;
    };
    using std::chrono::hours;
    // Zero, so these rows pass the current time as the start of the scan. A row with hours(1) puts
    // that start an hour before the file was made, so the file counts as changed since then
    // although its Change is None.
    const system_clock::duration now{};
    for (const Case& c : {
             Case{"untouched", true, Change::None, Lies::Elsewhere, now, false},
             Case{"untouched, nothing tells", false, Change::None, Lies::Elsewhere, now, false},
             Case{"written to", true, Change::Append, Lies::Elsewhere, now, false},
             Case{"written to, nothing tells", false, Change::Append, Lies::Elsewhere, now, true},
             Case{"another file in its place", true, Change::Replace, Lies::Elsewhere, now, true},
             Case{"in a Trash, untouched", true, Change::None, Lies::InTrash, now, false},
             Case{"in a Trash, changed after the scan began", true, Change::None, Lies::InTrash,
                  hours(1), true},
             Case{"elsewhere, changed after the scan began", true, Change::None, Lies::Elsewhere,
                  hours(1), false},
         }) {
        SCOPED_TRACE(c.what);
        palvo_testing::TempHome home;
        const stdfs::path p = home.file("item", 5);
        const auto read = Scanned::of(p, system_clock::now() - c.judged_before);
        ASSERT_NE(read, nullptr);
        Scanned seen = *read;
        // Either value is enough. The first row already needs one, so a file system with neither
        // ends the whole test here, not just this row.
        if (c.tells && !seen.identity.born_ns && !seen.identity.generation) {
            GTEST_SKIP() << "this file system keeps neither a birth time nor a generation";
        }
        if (!c.tells) {
            seen.identity.born_ns.reset();
            seen.identity.generation.reset();
        }
        if (c.change == Change::Append) std::ofstream(p, std::ios::app) << "more";
        if (c.change == Change::Replace) {
            // Made again by the same call under the same name, so the verdict has to rest on the
            // identity of the entry.
            stdfs::remove(p);
            home.file("item", 5);
        }
        EXPECT_EQ(changed_since(seen, p, c.lies), c.changed);
    }
}

}  // namespace
}  // namespace palvo_core::model
