// Tests of the strict JSON reader, the integer readers and the two writing forms.
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace palvo_core::json {
namespace {

// The key order matters here: "b" must come out before "a", where a container sorted by key would
// swap them. The space in front and the newline behind the value must not count as extra input.
TEST(JsonParse, AcceptsOneValueAndKeepsKeyOrder) {
    auto j = parse_strict(" {\"b\": 1, \"a\": {\"b\": 2}, \"list\": [{\"a\": 1}, {\"a\": 2}]} \n");
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ(dump_compact(*j), R"({"b":1,"a":{"b":2},"list":[{"a":1},{"a":2}]})");
}

TEST(JsonParse, RefusesBadText) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    const Case cases[] = {
        {"", "line 1, column 1"},
        {"{\"a\": 1} x", "line 1, column 10"},
        {"{\"a\": 1,}", "syntax error"},
        {"{\"a\": tru}", "syntax error"},
        {"[1, 2", "unexpected end of input"},
        {"{\"a\": \"\xff\"}", "ill-formed UTF-8"},
        {"// c\n{}", "syntax error"},
        // A key given twice, wherever it sits.
        {"{\"a\": 1, \"a\": 2}", "duplicate key \"a\" at line 1, column 10"},
        {"{\n  \"x\": [\n    {\"k\": 1,\n     \"k\": 2}]}",
         "duplicate key \"k\" at line 4, column 6"},
        {"{\"q\\\"\\\\\": 1, \"q\\\"\\\\\": 2}",
         "duplicate key \"q\\\"\\\\\" at line 1, column 14"},
        {"{\"\\u0061\": 1, \"a\": 2}", "duplicate key \"a\""},
        {"{\"é\": 1, \"é\": 2}", "duplicate key \"é\""},
    };
    for (const Case& c : cases) {
        auto j = parse_strict(c.text);
        // A text that parses has no error to read, so the test must stop here before the next
        // lines call `j.error()`.
        ASSERT_FALSE(j) << c.text;
        EXPECT_NE(j.error().find(c.message_part), std::string::npos)
            << c.text << " gave: " << j.error();
        // The JSON library starts its own exception texts with this tag. The reader has to turn
        // them into its own wording.
        EXPECT_FALSE(j.error().starts_with("[json.exception")) << j.error();
    }
}

TEST(JsonParse, NestingIsCappedBeforeAnyCopyCanOverflowTheStack) {
    // Builds `levels` opening brackets followed by as many closing ones, so the bracket at column
    // n opens level n. That is why the first refused level, 129, is reported at column 129.
    const auto nested = [](std::size_t levels, char open, char close) {
        return std::string(levels, open) + std::string(levels, close);
    };
    // kMaxDepth levels are fine and the value can be copied.
    auto deepest = parse_strict(nested(kMaxDepth, '[', ']'));
    ASSERT_TRUE(deepest) << deepest.error();
    // Copying walks into each nested value by recursion, so the copy and the comparison are tried
    // at the deepest level the reader lets through.
    const Json copy = *deepest;
    EXPECT_EQ(copy, *deepest);
    // One more, or a request holding 50,000 levels, is refused with the place it went too deep.
    EXPECT_EQ(parse_strict(nested(kMaxDepth + 1, '[', ']')).error(),
              "nesting deeper than 128 levels at line 1, column 129");
    std::string objects = "{\"args\":";
    for (int i = 0; i < 50000; ++i) objects += "{\"a\":";
    // One brace closes the `args` object and 50,000 close the nested ones. The outer prefix takes
    // 8 characters and each further level 5, so level 129, the 128th nested object, opens at 8 +
    // 127 * 5 + 1 = 644.
    objects += "1" + std::string(50001, '}');
    EXPECT_EQ(parse_strict(objects).error(),
              "nesting deeper than 128 levels at line 1, column 644");
    // Brackets inside strings are text, not nesting.
    auto in_text = parse_strict("[\"" + nested(50000, '[', ']') + "\"]");
    ASSERT_TRUE(in_text) << in_text.error();
}

TEST(JsonParse, SameKeyInDifferentObjectsIsFine) {
    // The duplicate check must be kept per object: a key may return in a child, in a sibling or
    // two levels down. One set of keys for the whole text would refuse this input.
    auto j = parse_strict(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}], "c": {"a": {"a": 3}}})");
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ((*j)["c"]["a"]["a"], 3);
}

TEST(JsonRead, UnsignedIntegers) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // A fraction or an exponent makes a number a float whatever its value, so `2.0` and `1e3` are
    // refused although they are whole. `18446744073709551615` is the last value that fits in 64
    // bits.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // parsed as a float
        {"-1", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"2.5", std::nullopt},
        {"2.0", std::nullopt},
        {"1e20", std::nullopt},
        {"1e3", std::nullopt},
        {"\"3\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) {
        auto j = parse_strict(c.text);
        // Each text is valid JSON, so a refusal below comes from the integer reader and not from
        // the parser.
        ASSERT_TRUE(j) << c.text;
        auto v = read_u64(*j);
        if (c.value) {
            ASSERT_TRUE(v) << c.text << ": " << v.error();
            EXPECT_EQ(*v, *c.value);
        } else {
            ASSERT_FALSE(v) << c.text << " read as " << *v;
            EXPECT_TRUE(v.error().starts_with("expected an unsigned integer, found ")) << v.error();
        }
    }
    // Values built in code carry a signed type.
    EXPECT_EQ(read_u64(Json(7)), 7u);
    EXPECT_FALSE(read_u64(Json(-7)));
    EXPECT_FALSE(read_u64(Json(3.0)));
}

TEST(JsonRead, Messages) {
    struct Case {
        Json value;
        std::string message;
    };
    // Numbers are quoted in the message, with the shortest float form (`1e+20`), while a string is
    // named by its type alone and its text is not repeated.
    const Case cases[] = {
        {Json(-1), "expected an unsigned integer, found -1"},
        {Json(2.5), "expected an unsigned integer, found the floating-point number 2.5"},
        {Json(1e20), "expected an unsigned integer, found the floating-point number 1e+20"},
        {Json("3"), "expected an unsigned integer, found a string"},
        {Json(nullptr), "expected an unsigned integer, found null"},
    };
    for (const Case& c : cases) {
        auto v = read_u64(c.value);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), c.message);
    }
}

TEST(JsonRead, BoundedUnsignedIntegers) {
    // The bound is inclusive: 5 passes with a maximum of 5, and 0 passes with a maximum of 0. The
    // first value above `UINT32_MAX` is refused below, with both numbers in the message.
    EXPECT_EQ(read_uint(Json(5u), 5), 5u);
    EXPECT_EQ(read_uint(Json(0), 0), 0u);
    auto over = read_uint(*parse_strict("4294967296"), UINT32_MAX);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "expected an unsigned integer of at most 4294967295, found 4294967296");
    EXPECT_FALSE(read_uint(Json(-1), 10));
}

TEST(JsonRead, SignedIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // `9223372036854775808` is one above `INT64_MAX` but still fits an unsigned 64-bit integer, so
    // it reaches the reader as an integer and must be refused by range. One below `INT64_MIN` fits
    // neither integer type.
    const Case cases[] = {
        {"0", 0},
        {"-1", -1},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},  // parsed as a float
        {"1.5", std::nullopt},
        {"-1e2", std::nullopt},
        {"\"3\"", std::nullopt},
        {"false", std::nullopt},
    };
    for (const Case& c : cases) {
        auto j = parse_strict(c.text);
        ASSERT_TRUE(j) << c.text;
        auto v = read_i64(*j);
        if (c.value) {
            ASSERT_TRUE(v) << c.text << ": " << v.error();
            EXPECT_EQ(*v, *c.value);
        } else {
            ASSERT_FALSE(v) << c.text << " read as " << *v;
            EXPECT_TRUE(v.error().starts_with("expected an integer")) << v.error();
        }
    }
}

TEST(JsonDump, CompactAndPrettyForms) {
    // The keys go in out of alphabetical order, so both forms also show that writing keeps the
    // order of insertion.
    Json j = Json::object();
    j["zeta"] = "é – 中";
    j["alpha"] = Json::array({1, Json::object({{"k", nullptr}})});
    j["empty"] = Json::array();
    j["none"] = Json::object();
    j["flag"] = false;
    EXPECT_EQ(
        dump_compact(j),
        "{\"zeta\":\"é – 中\",\"alpha\":[1,{\"k\":null}],\"empty\":[],\"none\":{},\"flag\":false}");
    EXPECT_EQ(dump_pretty(j),
              "{\n"
              "  \"zeta\": \"é – 中\",\n"
              "  \"alpha\": [\n"
              "    1,\n"
              "    {\n"
              "      \"k\": null\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": {},\n"
              "  \"flag\": false\n"
              "}");
    EXPECT_EQ(dump_checked(j, Layout::Compact), dump_compact(j));
    EXPECT_EQ(dump_checked(j, Layout::Pretty), dump_pretty(j));
}

TEST(JsonDump, InvalidUtf8IsReplacedOrRefused) {
    // The literal is split after `\xff` because a hex escape takes in every hex digit that
    // follows, and `c` is one.
    const Json j = Json::object({{"path",
                                  "/a/b\xff"
                                  "c"},
                                 {"ctl", "tab\t\x01"}});
    // The bad byte becomes U+FFFD, whose UTF-8 bytes are EF BF BD. Control characters are escaped,
    // with the short form `\t` where JSON has one.
    EXPECT_EQ(dump_compact(j),
              "{\"path\":\"/a/b\xEF\xBF\xBD"
              "c\",\"ctl\":\"tab\\t\\u0001\"}");
    EXPECT_NE(dump_pretty(j).find("/a/b\xEF\xBF\xBD"
                                  "c"),
              std::string::npos);
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
        auto text = dump_checked(j, layout);
        ASSERT_FALSE(text);
        // The index counts bytes within the string value, not within the output: `/a/b` fills 0 to
        // 3, so the bad byte is at 4.
        EXPECT_EQ(text.error(), "invalid UTF-8 byte at index 4: 0xFF");
    }
}

TEST(JsonRead, TypedReaderMessagesNameWhatTheyFound) {
    const std::pair<Json, const char*> found[] = {
        {Json(), "null"},
        {Json(false), "boolean `false`"},
        {Json(3.0), "floating point `3.0`"},
        {Json(std::int64_t{-2}), "integer `-2`"},
        {Json(std::string("a\xff")),
         "string \"a\uFFFD\""},  // invalid UTF-8 is replaced, never thrown
        {Json::array(), "sequence"},
        {Json::object(), "map"},
    };
    for (const auto& [value, want] : found) EXPECT_EQ(describe_found(value), want) << want;

    struct Case {
        Json value;
        std::expected<std::uint64_t, std::string> want;
    };
    // An integer outside the range is an "invalid value", anything that is not an integer an
    // "invalid type". 255 is the inclusive limit, so 256 is the first value refused, and `1.0`
    // fails by type although it is whole.
    const Case within[] = {
        {Json(std::int64_t{7}),
         7u},  // a signed integer that is not negative is a number like any other
        {Json(255u), 255u},
        {Json(256u), std::unexpected("invalid value: integer `256`, expected u8")},
        {Json(std::int64_t{-1}), std::unexpected("invalid value: integer `-1`, expected u8")},
        {Json(1.0), std::unexpected("invalid type: floating point `1.0`, expected u8")},
        {Json("1"), std::unexpected("invalid type: string \"1\", expected u8")},
    };
    // Comparing the whole `expected` checks the number on success and the exact message on failure
    // in one step.
    for (const auto& c : within)
        EXPECT_EQ(read_unsigned_within(c.value, 255, "u8"), c.want) << c.value.dump();
}

}  // namespace
}  // namespace palvo_core::json
