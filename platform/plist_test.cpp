// Reading property lists in the XML, binary and text forms, and their faults.
#include "platform/plist.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "testing/fixture.hpp"

namespace palvo_platform::plist {

// Readable failures: the tree in a compact text form.
void PrintTo(const Value& v, std::ostream* os) {
    std::visit(
        [os](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                *os << '"' << x << '"';
            } else if constexpr (std::is_same_v<T, bool>) {
                *os << (x ? "true" : "false");
            } else if constexpr (std::is_same_v<T, Date>) {
                *os << "date:" << x.seconds;
            } else if constexpr (std::is_same_v<T, Data>) {
                *os << "data:" << x.bytes.size() << "b";
            } else if constexpr (std::is_same_v<T, Array>) {
                *os << '(';
                for (const auto& e : x) {
                    PrintTo(e, os);
                    *os << ',';
                }
                *os << ')';
            } else if constexpr (std::is_same_v<T, Dict>) {
                *os << '{';
                for (const auto& [k, e] : x) {
                    *os << k << '=';
                    PrintTo(e, os);
                    *os << ';';
                }
                *os << '}';
            } else {
                *os << x;
            }
        },
        v.storage());
}

namespace {

Value S(std::string s) { return Value(std::move(s)); }
Value A(std::initializer_list<Value> items) { return Value(Array(items)); }
Value D(std::initializer_list<std::pair<std::string, Value>> items) { return Value(Dict(items)); }
Value B(std::string bytes) { return Value(Data{std::move(bytes)}); }

TEST(PlistDetect, PicksTheFormFromTheFirstBytes) {
    const std::pair<std::string_view, Format> cases[] = {
        {"bplist00\x01", Format::Binary},
        {"<?xml version=\"1.0\"?><plist/>", Format::Xml},
        {"\xEF\xBB\xBF  \n<!DOCTYPE plist>", Format::Xml},
        {"<plist version=\"1.0\"><dict/></plist>", Format::Xml},
        {"<0fbd>", Format::Text},
        {"{ a = b; }", Format::Text},
        {"", Format::Text},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(detect(bytes), want) << bytes;
}

TEST(PlistXml, ReadsEveryKindOfValue) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleName</key><string>Caf&#233; &amp; Co</string>
  <key>Count</key><integer>-3</integer>
  <key>Ratio</key><real>0.5</real>
  <key>On</key><true/>
  <key>Types</key><array><string>a</string><dict><key>x</key><false/></dict></array>
  <key>Blob</key><data>AAEC</data>
</dict>
</plist>)";
    auto v = parse(xml);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, D({{"CFBundleName", S("Caf\u00e9 & Co")},
                     {"Count", Value(std::int64_t{-3})},
                     {"Ratio", Value(0.5)},
                     {"On", Value(true)},
                     {"Types", A({S("a"), D({{"x", Value(false)}})})},
                     {"Blob", B(std::string("\x00\x01\x02", 3))}}));
    ASSERT_NE(v->find("CFBundleName"), nullptr);
    EXPECT_EQ(v->find("Missing"), nullptr);
    EXPECT_EQ(v->find("Types")->find("x"), nullptr);  // not a dictionary
}

TEST(PlistXml, BrokenDocumentsFail) {
    const std::string_view cases[] = {
        "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>b</dict></plist>",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        "<?xml version=\"1.0\"?><plist><dict><string>no key</string></dict></plist>",
        "<?xml version=\"1.0\"?><plist><foo/></plist>",
        "<?xml",
    };
    for (auto xml : cases) {
        auto v = parse(xml);
        EXPECT_FALSE(v) << xml;
        if (!v) {
            EXPECT_NE(v.error().message().find("XML"), std::string::npos) << v.error().message();
        }
    }
}

TEST(PlistXml, InvalidUtf8BecomesReplacementCharacters) {
    auto v = parse(
        "<?xml version=\"1.0\"?><plist><dict><key>k\xff</key><string>a\xfe"
        "b</string></dict></plist>");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, D({{"k\uFFFD", S("a\uFFFDb")}}));
}

// Bytes of a binary property list made by libplist's own writer.
std::string binary_of(plist_t root) {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    std::string bytes(out, length);
    std::free(out);  // NOLINT(cppcoreguidelines-no-malloc)
    plist_free(root);
    return bytes;
}

std::string sample_binary() {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.Binary"));
    plist_dict_set_item(dict, "Size", plist_new_uint(70000));
    plist_t arr = plist_new_array();
    plist_array_append_item(arr, plist_new_string("x"));
    plist_array_append_item(arr, plist_new_bool(1));
    plist_dict_set_item(dict, "List", arr);
    plist_dict_set_item(dict, "Blob", plist_new_data("\x07\x08", 2));
    return binary_of(dict);
}

TEST(PlistBinary, ReadsWhatLibplistWrote) {
    auto v = parse(sample_binary());
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v->find("CFBundleIdentifier"), S("com.example.Binary"));
    EXPECT_EQ(*v->find("Size"), Value(std::int64_t{70000}));
    EXPECT_EQ(*v->find("List"), A({S("x"), Value(true)}));
    EXPECT_EQ(*v->find("Blob"), B("\x07\x08"));
}

TEST(PlistBinary, EveryTruncationFailsCleanly) {
    // The trailer sits at the end, so no cut-off copy may parse, and none may
    // read out of bounds (the sanitizers watch this loop).
    const std::string full = sample_binary();
    for (std::size_t n = std::string_view("bplist").size(); n < full.size(); ++n) {
        auto v = parse(std::string_view(full).substr(0, n));
        EXPECT_FALSE(v) << "cut at " << n;
    }
}

// A binary property list of hand-made objects (object 0 on top), with 4-byte
// offsets and 4-byte object references.
std::string binary_from_objects(const std::vector<std::string>& objects) {
    auto be32 = [](std::uint64_t v) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    };
    std::string out = "bplist00";
    std::string table;
    for (const auto& o : objects) {
        table += be32(out.size());
        out += o;
    }
    const std::size_t table_at = out.size();
    out += table;
    out += std::string(6, '\0') + '\x04' + '\x04';
    out += std::string(4, '\0') + be32(objects.size());
    out += std::string(8, '\0');  // the top object: 0
    out += std::string(4, '\0') + be32(table_at);
    return out;
}

// An array object (marker 0xA, fewer than 15 elements) of references.
std::string array_of(std::initializer_list<std::uint32_t> refs) {
    std::string out(1, static_cast<char>(0xA0 | refs.size()));
    for (auto r : refs) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((r >> shift) & 0xFF);
    }
    return out;
}

std::vector<std::string> chain_of_arrays(std::uint32_t levels, bool twice) {
    std::vector<std::string> objects;
    for (std::uint32_t i = 0; i < levels; ++i)
        objects.push_back(twice ? array_of({i + 1, i + 1}) : array_of({i + 1}));
    objects.emplace_back("\x08");  // false
    return objects;
}

TEST(PlistBinary, HostileObjectGraphsAreRefusedBeforeParsing) {
    // libplist recurses per level and copies shared objects, so these would
    // crash it or expand without bound; each must fail fast instead.
    const std::pair<const char*, std::vector<std::string>> refused[] = {
        {"nested 5000 deep", chain_of_arrays(5000, false)},
        {"shared 60 times over", chain_of_arrays(60, true)},
        {"a cycle", {array_of({0})}},
        {"a reference out of range", {array_of({5}), "\x08"}},
        {"a dictionary running past the end", {"\xD4", "\x08"}},
    };
    for (const auto& [what, objects] : refused) {
        auto v = parse(binary_from_objects(objects));
        ASSERT_FALSE(v) << what;
        EXPECT_NE(v.error().message().find("malformed, too deeply nested or too large"),
                  std::string::npos)
            << what << ": " << v.error().message();
    }

    auto shallow = parse(binary_from_objects(chain_of_arrays(200, false)));
    ASSERT_TRUE(shallow) << shallow.error().message();
    auto shared = parse(binary_from_objects(chain_of_arrays(10, true)));
    ASSERT_TRUE(shared) << shared.error().message();
    EXPECT_EQ(shared->as_array()->size(), 2U);
}

TEST(PlistText, ReadsValues) {
    const std::pair<std::string_view, Value> cases[] = {
        {"plain", S("plain")},
        {"com.example-app/x:1_$", S("com.example-app/x:1_$")},
        {"\"two words\"", S("two words")},
        {"'single'", S("single")},
        {R"("q\"b\\s\'\n\t\a")", S("q\"b\\s'\n\t\a")},
        {R"("\101\102\7")", S("AB\a")},
        {R"("\303\251")", S("\u00e9")},  // octal escapes are raw bytes: UTF-8 here
        {R"("\U00e9\u20AC")", S("\u00e9\u20ac")},
        {R"("\UD83D\UDE00")", S("\U0001F600")},  // a surrogate pair
        {R"("\UD83Dx")", S("\uFFFDx")},          // a lone surrogate
        {R"("\q")", S("q")},
        {"\"line\nbreak\"", S("line\nbreak")},
        {"\"bad \xff byte\"", S("bad \uFFFD byte")},
        {"<0fBD 77\n 01>", B("\x0f\xbd\x77\x01")},
        {"<>", B("")},
        {"()", A({})},
        {"(a, \"b c\", (d),)", A({S("a"), S("b c"), A({S("d")})})},
        {"{}", D({})},
        {"{ CFBundleName = Foo; \"Key 2\" = (1, 2); n = { x = <00>; }; }",
         D({{"CFBundleName", S("Foo")},
            {"Key 2", A({S("1"), S("2")})},
            {"n", D({{"x", B(std::string(1, '\0'))}})}})},
        {"{ a = 1; a = 2; }", D({{"a", S("2")}})},
        {"{ a = 1 }", D({{"a", S("1")}})},  // the last ';' may be left out
        {"// lead\n{ /* inner\n comment */ a = b; // tail\n}\n", D({{"a", S("b")}})},
        {"\xEF\xBB\xBF{ a = b; }", D({{"a", S("b")}})},
        // A strings file: pairs without braces.
        {"\"Title\" = \"Hello\";\nName = World;\n",
         D({{"Title", S("Hello")}, {"Name", S("World")}})},
    };
    for (const auto& [text, want] : cases) {
        auto v = parse_text(text);
        ASSERT_TRUE(v) << text << ": " << v.error().message();
        EXPECT_EQ(*v, want) << text;
    }
    // The detector sends text here too.
    EXPECT_EQ(*parse("{ CFBundleIdentifier = com.example.Text; }")->find("CFBundleIdentifier"),
              S("com.example.Text"));
}

TEST(PlistText, FaultsNameTheirLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "line 1): empty property list"},
        {"  // only a comment\n", "line 2): empty property list"},
        {"{ a = b;\n c = d\n e = f; }", "line 3): missing ';'"},
        {"{ a b; }", "line 1): missing '='"},
        {"{ a = b;", "unterminated dictionary"},
        {"{ (x) = y; }", "expected a string as dictionary key"},
        {"(a b)", "missing ','"},
        {"(a,", "unterminated array"},
        {"\"abc", "unterminated quoted string"},
        {"\"abc\\", "unterminated quoted string"},
        {"<0fb>", "odd number"},
        {"<0fzz>", "invalid character 'z' in data"},
        {"<0f", "unterminated data"},
        {"/* open", "unterminated comment"},
        {"{ a = ; }", "unexpected character ';'"},
        {"a b", "unexpected text after"},
        {"\"\\U\"", "\\U escape without"},
        {"\"\\777\"", "octal escape out of range"},
        {"{ a = \xc3\xa9; }", "unexpected character '\\xc3'"},
    };
    for (const auto& [text, want] : cases) {
        auto v = parse_text(text);
        ASSERT_FALSE(v) << text;
        EXPECT_EQ(v.error().kind(), palvo_core::error::ErrorKind::Other);
        EXPECT_NE(v.error().message().find(want), std::string::npos)
            << text << " -> " << v.error().message();
    }
}

TEST(PlistNesting, DeepNestingIsRefusedNotACrash) {
    auto text = parse_text(std::string(100000, '('));
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message().find("nested too deeply"), std::string::npos);

    std::string xml = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < 2000; ++i) xml += "<array>";
    for (int i = 0; i < 2000; ++i) xml += "</array>";
    xml += "</plist>";
    auto deep_xml = parse(xml);
    ASSERT_FALSE(deep_xml);
    EXPECT_NE(deep_xml.error().message().find("too deeply nested"), std::string::npos);

    // Moderate nesting still reads, and comments or self-closing tags do not count.
    EXPECT_TRUE(parse_text(std::string(100, '(') + std::string(100, ')')));
    std::string ok_xml = "<?xml version=\"1.0\"?><!-- <array><array> --><plist><array>";
    for (int i = 0; i < 300; ++i) ok_xml += "<true/>";
    ok_xml += "</array></plist>";
    EXPECT_TRUE(parse(ok_xml));
}

TEST(PlistReadFile, ReadsFilesAndRefusesWhatIsNotOne) {
    palvo_testing::TempHome home;
    const auto text = home.text_file("Info.plist", "{ CFBundleName = T; }");
    auto v = read_file(text);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, D({{"CFBundleName", S("T")}}));

    auto missing = read_file(home.resolve("none.plist"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), palvo_core::error::ErrorKind::Io);
    EXPECT_TRUE(missing.error().io_error().is_not_found());

    EXPECT_FALSE(read_file(home.dir("folder.plist")));

    // A named pipe must neither be read nor block the caller.
    const auto fifo = home.resolve("pipe.plist");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto p = read_file(fifo);
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().message().find("not a regular file"), std::string::npos)
        << p.error().message();

    const auto bin = home.resolve("bin.plist");
    {
        const std::string bytes = sample_binary();
        home.text_file(bin, bytes);
    }
    EXPECT_TRUE(read_file(bin));
}

}  // namespace
}  // namespace palvo_platform::plist
