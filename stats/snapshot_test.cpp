// Tests of the snapshot's JSON form and of reading a process row back.
#include "stats/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace palvo_stats {
namespace {

// Pins the exact text a full snapshot is written as, and the outcome of reading process rows in
// both accepted forms. The writing tests fill records by hand and compare the dump or single keys;
// the reading test runs a table of inputs, each with the row or the error message it must give,
// and ends with a round trip. Nothing is read from the machine, so the results do not depend on
// where the tests run.
TEST(SnapshotJson, EveryKeyInOrder) {
    SystemSnapshot s;
    s.taken_at_ms = 1'700'000'000'123;
    s.cpu.total = 12.5f;
    // 0.1f has to come out as 0.1, not as the longer decimal it has once widened to double; the
    // NaN beside it has to become null without leaving the array.
    s.cpu.per_core = {0.1f, std::numeric_limits<float>::quiet_NaN()};
    s.cpu.load = {1.5f, 0.25f, 0.0f};
    s.cpu.physical_cores = 4;
    s.cpu.logical_cores = 8;
    s.cpu.brand = "Test CPU";
    s.cpu.base_frequency_ghz = 2.4;
    // Filled by position, so the order of the struct's members matters here. Compressed is left
    // none and wired is set, which covers both outcomes of an optional figure.
    s.memory = {100, 60, 40, 10, 3, std::nullopt, 8192};
    s.network = {5, 6, 7, 8, 1, std::string("en0")};
    // The small activity shows the exponent form of a float: 1e-7f is written as 1e-07.
    s.disk = {9, 10, 1e-7f, 2};
    s.uptime_secs = 3600;
    s.processes = 300;
    s.top_processes = {{42, "zsh", 1.5f, 4096, 9001}};
    // is_removable is not assigned below, and neither is the snapshot's battery: the expected text
    // shows their unset forms, false and null.
    palvo_core::Volume v;
    v.name = "Macintosh HD";
    v.mount_point = "/";
    v.total = {1000};
    v.free = {400};
    v.is_root = true;
    v.filesystem = "apfs";
    s.volumes = {v};
    s.host = {"macOS", "macOS 14.5 (23F79)", "Mac15,3", "box", "ann", "x86_64"};

    // Comparing the whole text, not single keys, is what catches a moved key, a missing one or a
    // number printed differently. Adding or reordering a field in a writer means changing this
    // string too.
    EXPECT_EQ(
        Json(s).dump(),
        "{\"taken_at_ms\":1700000000123,"
        "\"cpu\":{\"total\":12.5,\"per_core\":[0.1,null],\"load\":[1.5,0.25,0.0],\"physical_"
        "cores\":4,"
        "\"logical_cores\":8,\"brand\":\"Test CPU\",\"base_frequency_ghz\":2.4},"
        "\"memory\":{\"total\":100,\"used\":60,\"available\":40,\"swap_total\":10,\"swap_used\":3,"
        "\"compressed\":null,\"wired\":8192},"
        "\"network\":{\"rx_per_sec\":5,\"tx_per_sec\":6,\"rx_total\":7,\"tx_total\":8,"
        "\"interfaces\":1,"
        "\"primary\":\"en0\"},"
        "\"disk\":{\"read_per_sec\":9,\"write_per_sec\":10,\"activity\":1e-07,\"disks\":2},"
        "\"uptime_secs\":3600,\"processes\":300,"
        "\"top_processes\":[{\"pid\":42,\"name\":\"zsh\",\"cpu\":1.5,\"memory\":4096,"
        "\"start_time\":9001}],"
        "\"volumes\":[{\"name\":\"Macintosh HD\",\"mount_point\":\"/\",\"total\":1000,\"free\":400,"
        "\"is_root\":true,\"is_removable\":false,\"filesystem\":\"apfs\"}],"
        "\"battery\":null,"
        "\"host\":{\"os_name\":\"macOS\",\"os_version\":\"macOS 14.5 "
        "(23F79)\",\"hardware\":\"Mac15,3\","
        "\"hostname\":\"box\",\"user\":\"ann\",\"arch\":\"x86_64\"}}");
}

// Infinity goes through the float path and NaN through the double path, so both number helpers are
// covered. A default NetRate has no primary interface, and that has to be null as well.
TEST(SnapshotJson, NonFiniteFiguresAreNull) {
    CpuStats c;
    c.total = std::numeric_limits<float>::infinity();
    c.base_frequency_ghz = std::nan("");
    Json j = c;
    EXPECT_TRUE(j["total"].is_null());
    EXPECT_TRUE(j["base_frequency_ghz"].is_null());
    NetRate n;
    EXPECT_TRUE(Json(n)["primary"].is_null());
}

// Runs every input through read_process_sample and compares the complete result, so a case fails
// on a wrong value, on a wrong message, and on success where an error is due.
TEST(ProcessSampleRead, ObjectAndArrayForms) {
    // 1.5 is exact in binary, so the row can be compared with == after its trip through a double.
    const ProcessSample expected{42, "zsh", 1.5f, 4096, 9001};
    struct Case {
        std::string_view name;
        Json input;
        std::expected<ProcessSample, std::string> result;
    };
    // The cases go from accepted forms to wrong lengths, missing keys and wrong types. The pid
    // 4294967296 is one more than 32 bits can hold, and -1 is tried for both widths; each must be
    // refused, not wrapped.
    const Case cases[] = {
        {"object",
         Json::parse(R"({"pid":42,"name":"zsh","cpu":1.5,"memory":4096,"start_time":9001})"),
         expected},
        {"object in another order, extra key",
         Json::parse(
             R"({"start_time":9001,"memory":4096,"extra":[1],"cpu":1.5,"name":"zsh","pid":42})"),
         expected},
        {"integer cpu",
         Json::parse(R"({"pid":42,"name":"zsh","cpu":0,"memory":4096,"start_time":9001})"),
         ProcessSample{42, "zsh", 0, 4096, 9001}},
        {"array", Json::parse(R"([42,"zsh",1.5,4096,9001])"), expected},
        {"array without the start time", Json::parse(R"([42,"zsh",1.5,4096])"),
         std::unexpected("invalid length 4, expected struct ProcessSample with 5 elements")},
        {"long array", Json::parse(R"([42,"zsh",1.5,4096,9001,0])"),
         std::unexpected("invalid length 6, expected fewer elements in array")},
        {"missing name", Json::parse(R"({"pid":42,"cpu":1.5,"memory":4096,"start_time":9001})"),
         std::unexpected("missing field `name`")},
        {"missing start time", Json::parse(R"({"pid":42,"name":"zsh","cpu":1.5,"memory":4096})"),
         std::unexpected("missing field `start_time`")},
        {"string pid",
         Json::parse(R"({"pid":"42","name":"zsh","cpu":1.5,"memory":4096,"start_time":9001})"),
         std::unexpected("invalid type: string \"42\", expected u32")},
        {"negative pid", Json::parse(R"([-1,"zsh",1.5,4096,9001])"),
         std::unexpected("invalid value: integer `-1`, expected u32")},
        {"pid beyond 32 bits", Json::parse(R"([4294967296,"zsh",1.5,4096,9001])"),
         std::unexpected("invalid value: integer `4294967296`, expected u32")},
        {"fractional memory", Json::parse(R"([42,"zsh",1.5,1.5,9001])"),
         std::unexpected("invalid type: floating point `1.5`, expected u64")},
        {"negative start time", Json::parse(R"([42,"zsh",1.5,4096,-1])"),
         std::unexpected("invalid value: integer `-1`, expected u64")},
        {"null name", Json::parse(R"([42,null,1.5,4096,9001])"),
         std::unexpected("invalid type: null, expected a string")},
        {"boolean cpu", Json::parse(R"([42,"zsh",true,4096,9001])"),
         std::unexpected("invalid type: boolean `true`, expected f32")},
        {"a string", Json("zsh"),
         std::unexpected("invalid type: string \"zsh\", expected struct ProcessSample")},
        {"null", Json(), std::unexpected("invalid type: null, expected struct ProcessSample")},
    };
    // The case's name is streamed so that a failure says which row of the table it was.
    for (const Case& c : cases) EXPECT_EQ(read_process_sample(c.input), c.result) << c.name;

    // What a snapshot writes reads back as the same row.
    const ProcessSample odd{4294967295u, "name with \"quotes\"", 0.1f, UINT64_MAX, UINT64_MAX};
    // Edge values in one row: the largest pid, both 64-bit fields at their maximum, which would
    // lose digits if they passed through a double, and quotes that need escaping. 0.1f survives
    // because the text 0.1, parsed as a double and narrowed, gives the same float.
    EXPECT_EQ(read_process_sample(Json::parse(Json(odd).dump())), odd);
}

}  // namespace
}  // namespace palvo_stats
