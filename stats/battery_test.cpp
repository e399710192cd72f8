// Tests of the battery readings from recorded pmset and ioreg output.
#include "stats/battery.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fixture.hpp"

namespace palvo_stats::battery {
namespace {

// The tab matters, because the parser takes the details from after the last one. " present: true"
// ends up in the last piece: "7%" becomes "7% present: true", and the level is still found because
// it is cut at the percent sign.
std::string pmset(std::string_view source, std::string_view details) {
    return "Now drawing from '" + std::string(source) + "'\n -InternalBattery-0 (id=4653155)\t" +
           std::string(details) + " present: true\n";
}

// Leaves `present` true and the ioreg fields empty, as from_pmset does, so a test can compare
// whole records with ==.
Battery expect(std::uint8_t percent, bool charging, bool on_ac,
               std::optional<std::uint64_t> to_full, std::optional<std::uint64_t> to_empty) {
    Battery b;
    b.percent = percent;
    b.charging = charging;
    b.on_ac = on_ac;
    b.minutes_to_full = to_full;
    b.minutes_to_empty = to_empty;
    return b;
}

TEST(BatteryPmset, RecordedOutputs) {
    struct Case {
        std::string_view name;
        std::string text;
        std::optional<Battery> expected;
    };
    // In the "lone sign" case "+" is no number and gives 0, "Charging" is lower-cased first, and
    // "+1:+5" is read as 1 * 60 + 5 = 65. "charged" does not contain "charging", so its 0:00 fills
    // neither estimate. The cases without a record lack the power line or a battery line, or reach
    // a percent line that belongs to something else.
    const Case cases[] = {
        {"charged on AC", pmset("AC Power", "100%; charged; 0:00 remaining"),
         expect(100, false, true, std::nullopt, std::nullopt)},
        {"discharging", pmset("Battery Power", "85%; discharging; 4:12 remaining"),
         expect(85, false, false, std::nullopt, 252)},
        {"charging", pmset("AC Power", "60%; charging; 1:23 remaining"),
         expect(60, true, true, 83, std::nullopt)},
        {"no estimate yet", pmset("Battery Power", "42%; discharging; (no estimate)"),
         expect(42, false, false, std::nullopt, std::nullopt)},
        {"AC attached but not charging", pmset("AC Power", "80%; AC attached; not charging"),
         expect(80, false, true, std::nullopt, std::nullopt)},
        {"percent above 255", pmset("AC Power", "300%; charged; 0:00 remaining"),
         expect(0, false, true, std::nullopt, std::nullopt)},
        {"percent a lone sign", pmset("AC Power", "+%; Charging; +1:+5 remaining"),
         expect(0, true, true, 65, std::nullopt)},
        {"only a percent piece", pmset("AC Power", "7%"),
         expect(7, false, true, std::nullopt, std::nullopt)},
        {"desktop: no battery line", "Now drawing from 'AC Power'\n", std::nullopt},
        {"no power-source line", " -InternalBattery-0 (id=1)\t50%; charging; 1:00 remaining\n",
         std::nullopt},
        {"percent line is not a battery",
         "Now drawing from 'UPS Power'\n -UPS 900 (id=2)\t50%; charging\n", std::nullopt},
        {"battery line first is the power line", "Now drawing from 'Battery-0 Power' 5%\n",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(from_pmset(c.text), c.expected) << c.name;
}

TEST(BatteryIoreg, FindNumber) {
    // Laid out to mislead a simple search: a longer key that ends in MaxCapacity comes first,
    // extra blanks stand before 5000, and a second DesignCapacity is nested further down.
    // 4294967298 is 2^32 + 2, which fits 64 bits but not the 32-bit cycle count. The twenty nines
    // of Huge do not fit 64 bits either.
    constexpr std::string_view kIoreg =
        "+-o AppleSmartBattery  <class AppleSmartBattery, id 0x100000254>\n"
        "    {\n"
        "      \"AppleRawMaxCapacity\" = 4321\n"
        "      \"MaxCapacity\" = 4500\n"
        "      \"DesignCapacity\" =    5000\n"
        "      \"CycleCount\" = 4294967298\n"
        "      \"Temperature\" = 3012\n"
        "      \"BatteryData\" = {\"DesignCapacity\"=9999,\"Huge\"=99999999999999999999}\n"
        "      \"Empty\" = \"none\"\n"
        "    }\n";
    struct Case {
        std::string_view key;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"MaxCapacity", 4500},  // not the number of the longer quoted key before it
        {"DesignCapacity", 5000},  {"CycleCount", 4294967298}, {"Huge", std::nullopt},  // overflows
        {"Empty", std::nullopt},                                                        // no digits
        {"Missing", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_number(kIoreg, c.key), c.expected) << c.key;
    // The key is found but no "=" follows it, which is a different exit from a missing key.
    EXPECT_EQ(find_number("\"Key\" has no equals", "Key"), std::nullopt);

    Battery b;
    add_ioreg(b, kIoreg);
    // 4500 / 5000 * 100 = 90. The nested 9999 would have given 45.
    EXPECT_EQ(b.health_percent, 90);
    EXPECT_EQ(b.cycle_count, 2u);  // the low 32 bits
    ASSERT_TRUE(b.temperature_c);
    EXPECT_FLOAT_EQ(*b.temperature_c, 30.12f);

    // With a design value of 0 the health stays empty and does not become 0 or 255.
    Battery zero_design;
    add_ioreg(zero_design, "\"MaxCapacity\" = 4500\n\"DesignCapacity\" = 0\n");
    EXPECT_EQ(zero_design.health_percent, std::nullopt);
    // 90000 / 100 * 100 = 90000 percent, which is held at the 255 that the field can store.
    Battery oversized;
    add_ioreg(oversized, "\"MaxCapacity\" = 90000\n\"DesignCapacity\" = 100\n");
    EXPECT_EQ(oversized.health_percent, 255);
    Battery rounded;
    add_ioreg(rounded,
              "\"MaxCapacity\" = 1\n\"DesignCapacity\" = 200\n");  // 0.5 rounds away from zero
    EXPECT_EQ(rounded.health_percent, 1);
}

// The steps build on one runner: a later `on` for the same program replaces its answer, while the
// recorded calls keep adding up.
TEST(BatteryCurrent, RunsBothToolsWithLimits) {
    palvo_testing::FakeRunner runner;
    Tools tools;
    // No answer is set for any program yet, so pmset fails and ioreg is not started. This run adds
    // exactly one call to the record.
    EXPECT_EQ(Battery::current(runner, tools), std::nullopt);  // no pmset: no battery

    runner.on("/usr/bin/pmset", pmset("AC Power", "60%; charging; 1:23 remaining"));
    auto without_ioreg = Battery::current(runner, tools);
    ASSERT_TRUE(without_ioreg);
    // ioreg still has no answer here. The record from pmset is returned all the same, with the
    // ioreg fields empty.
    EXPECT_EQ(without_ioreg->percent, 60);
    EXPECT_EQ(without_ioreg->health_percent, std::nullopt);

    runner.on("/usr/sbin/ioreg", "\"CycleCount\" = 12\n", 1);  // a failing ioreg is ignored
    EXPECT_EQ(Battery::current(runner, tools)->cycle_count, std::nullopt);
    // The same text without the failure status is now used, so the status alone made the
    // difference.
    runner.on("/usr/sbin/ioreg", "\"CycleCount\" = 12\n");
    EXPECT_EQ(Battery::current(runner, tools)->cycle_count, 12u);

    // Here pmset itself fails, which ends the reading although ioreg would still answer.
    runner.on("/usr/bin/pmset", "Now drawing from 'AC Power'\n", 1);
    EXPECT_EQ(Battery::current(runner, tools), std::nullopt);

    auto calls = runner.calls();
    // Index 0 is the first run, which ended after pmset. Indexes 1 and 2 are the pair from the
    // second run and show that pmset comes before ioreg.
    EXPECT_EQ(calls[1], "/usr/bin/pmset -g batt");
    EXPECT_EQ(calls[2], "/usr/sbin/ioreg -rn AppleSmartBattery");
    // Covers the failed runs too: no command may start without the limit, since the reading blocks
    // until its tool ends.
    for (const auto& command : runner.commands()) {
        ASSERT_TRUE(command.timeout);
        EXPECT_EQ(*command.timeout, tools.timeout);
    }
}

TEST(BatteryJson, KeysInOrderWithNulls) {
    Battery b = expect(85, false, false, std::nullopt, 252);
    // 30.12 has no exact float value, and widening it to double would print extra digits. The
    // expected text shows that the short form is written.
    b.temperature_c = 30.12f;
    // The conversion finds to_json through the namespace of Battery, so that function has to stay
    // beside the type.
    nlohmann::ordered_json j = b;
    EXPECT_EQ(j.dump(),
              "{\"percent\":85,\"charging\":false,\"on_ac\":false,\"present\":true,\"minutes_to_"
              "full\":null,"
              "\"minutes_to_empty\":252,\"health_percent\":null,\"cycle_count\":null,\"temperature_"
              "c\":30.12}");
}

}  // namespace
}  // namespace palvo_stats::battery
