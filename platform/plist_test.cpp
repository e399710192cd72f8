// Reading property lists in the XML, binary and text forms, and their faults.
#include "platform/plist.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "testing/fixture.hpp"

namespace palvo_platform::plist {

// Readable failures: the tree in a compact text form.
void PrintTo(const Value& v, std::ostream* os) {
    // The lambda is instantiated once per alternative of Value::Storage. Because x arrives as a
    // const reference, T is decayed first; comparing the undecayed type with std::string would
    // match nothing.
    std::visit(
        [os](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // if constexpr discards the branches that don't fit T, which is what lets x.seconds
            // and x.bytes compile at all. The final else takes what is left, std::int64_t and
            // double, so the integer 1 and the real 1.0 print alike and a mismatch between them
            // shows only in the comparison, not in the text.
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
                // Recurses for nested values and writes a comma after each element, the last
                // included: an array of "a" and true prints as ("a",true,).
                for (const auto& e : x) {
                    PrintTo(e, os);
                    *os << ',';
                }
                *os << ')';
            } else if constexpr (std::is_same_v<T, Dict>) {
                *os << '{';
                // Entries come out in stored order. Dict is a vector of pairs, so two dictionaries
                // with the same entries in another order compare unequal, and this output makes
                // that visible.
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

// These four builders keep the expected trees short: string, array, dictionary and data.
Value S(std::string s) { return Value(std::move(s)); }
Value A(std::initializer_list<Value> items) { return Value(Array(items)); }
// Copies the pairs exactly as listed and merges nothing, unlike set_entry in the readers. An
// expected tree must therefore already hold a repeated key once, in its first place and with its
// last value.
Value D(std::initializer_list<std::pair<std::string, Value>> items) { return Value(Dict(items)); }
// A plain literal converts to std::string only up to its first zero byte, so callers whose data
// contains 0x00 pass a string built with an explicit length.
Value B(std::string bytes) { return Value(Data{std::move(bytes)}); }

// The near misses matter most here: "<0fbd>" starts with '<' like XML but is text-form data, and
// empty input falls through to text.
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
    // Only the form is checked. The first case is no complete binary document, yet it must still
    // be classed as binary so that the binary reader gets to report its fault.
    for (const auto& [bytes, want] : cases) EXPECT_EQ(detect(bytes), want) << bytes;
}

// Covers each scalar element plus nesting in one document, through parse, so form detection is
// exercised as well.
TEST(PlistXml, ReadsEveryKindOfValue) {
    // The literal opens directly with the XML declaration, since XML allows nothing before it, not
    // even a line break. The name value mixes a numeric character reference with a predefined
    // entity; neither needs an entity declaration, so both must be accepted.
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
    // Compares whole trees, so the entry order is checked too. The base64 text AAEC decodes to the
    // bytes 00 01 02, hence the explicit length of 3.
    EXPECT_EQ(*v, D({{"CFBundleName", S("Caf\u00e9 & Co")},
                     {"Count", Value(std::int64_t{-3})},
                     {"Ratio", Value(0.5)},
                     {"On", Value(true)},
                     {"Types", A({S("a"), D({{"x", Value(false)}})})},
                     {"Blob", B(std::string("\x00\x01\x02", 3))}}));
    // find answers null both for an absent key and for a value that is no dictionary; the next
    // checks cover one case each. It does not descend either: the array under "Types" does contain
    // a dictionary with the key "x".
    ASSERT_NE(v->find("CFBundleName"), nullptr);
    EXPECT_EQ(v->find("Missing"), nullptr);
    EXPECT_EQ(v->find("Types")->find("x"), nullptr);  // not a dictionary
}

// Each case pairs a document with a fragment its message must contain. The integer cases sit just
// outside the range: 18446744073709551616 is 2^64, and -9223372036854775809 is one below the
// smallest signed 64-bit value. AAE fails as base64 because it has three characters where groups
// of four are needed.
TEST(PlistXml, BrokenDocumentsFail) {
    // document, a part of the message
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<?xml version=\"1.0\"?><plist><dict><key>a</key><string>b</dict></plist>", "line 1"},
        {"<?xml version=\"1.0\"?><plist><dict><key>a</key>", "XML form"},
        {"<?xml version=\"1.0\"?><plist><dict><string>no key</string></dict></plist>",
         "a dictionary value without a <key>"},
        {"<?xml version=\"1.0\"?><plist><foo/></plist>", "unknown element <foo>"},
        {"<?xml", "XML form"},
        // The property-list grammar over well-formed XML.
        {"<plist><array><key>k</key></array></plist>", "a <key> outside a dictionary"},
        {"<plist><array><true/><key>k</key></array></plist>", "a <key> outside a dictionary"},
        {"<plist><dict><key>single key</key></dict></plist>", "a <key> without a value"},
        {"<plist><dict><key>a</key><key>b</key><string>v</string></dict></plist>",
         "a <key> without a value"},
        {"<plist><dict><key><true/>k</key><string>v</string></dict></plist>",
         "<key> may hold text only"},
        {"<plist><integer>not a number</integer></plist>", "not an integer: \"not a number\""},
        {"<plist><integer></integer></plist>", "not an integer"},
        {"<plist><integer>0x</integer></plist>", "not an integer"},
        {"<plist><integer>1.5</integer></plist>", "not an integer"},
        {"<plist><integer>18446744073709551616</integer></plist>", "not an integer"},
        {"<plist><integer>-9223372036854775809</integer></plist>", "not an integer"},
        {"<plist><real>fast</real></plist>", "not a real number"},
        {"<plist><date>2020-02-30T00:00:00Z</date></plist>", "not a date"},
        {"<plist><date>0000-01-01T00:00:00Z</date></plist>", "not a date"},
        {"<plist><date>2020-01-01 00:00:00</date></plist>", "not a date"},
        {"<plist><data>AAE</data></plist>", "not base64 data"},
        {"<plist><true>yes</true></plist>", "hold nothing"},
        {"<plist><string>a</string><string>b</string></plist>", "more than one value"},
        {"<plist></plist>", "holds no value"},
        {"<plist><array>loose<true/></array></plist>", "text outside any value"},
        {"<plist><p:string xmlns:p=\"urn:x\">a</p:string></plist>", "unknown element"},
        // Entities are refused where they are declared, never expanded or fetched.
        {"<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e "
         "\"x\">]><plist><string>&e;</string></plist>",
         "entity declarations are not allowed"},
        {"<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY e SYSTEM \"/etc/passwd\">]>"
         "<plist><string>&e;</string></plist>",
         "entity declarations are not allowed"},
    };
    // Three things are required of each failure: the error kind, the name of the form and the
    // specific reason. The ASSERT ends the whole test at the first document that parses, because
    // v.error() has no meaning on a success.
    for (const auto& [xml, want] : cases) {
        auto v = parse(xml);
        ASSERT_FALSE(v) << xml;
        EXPECT_EQ(v.error().kind(), palvo_core::error::ErrorKind::Other);
        EXPECT_NE(v.error().message().find("XML form"), std::string::npos) << v.error().message();
        EXPECT_NE(v.error().message().find(want), std::string::npos)
            << xml << " -> " << v.error().message();
    }
}

// Pins the edges of each scalar. 18446744073709551615 is 2^64 - 1, whose 64 set bits read back as
// -1 in a signed integer. The last date, 252423993599, is one second below the exclusive limit
// kEndOfDates that the binary reader applies, so both forms agree on the range.
TEST(PlistXml, ScalarsReadAsWritten) {
    // element text, the value
    const std::pair<std::string_view, Value> cases[] = {
        {"<integer>0123</integer>", Value(std::int64_t{123})},  // decimal, not octal
        {"<integer> -42\n</integer>", Value(std::int64_t{-42})},
        {"<integer>+7</integer>", Value(std::int64_t{7})},
        {"<integer>0x1F</integer>", Value(std::int64_t{31})},
        {"<integer>-9223372036854775808</integer>", Value(INT64_MIN)},
        {"<integer>18446744073709551615</integer>", Value(std::int64_t{-1})},  // keeps its bits
        {"<real>1e4</real>", Value(1e4)},
        {"<real>-0.25</real>", Value(-0.25)},
        {"<string>a<!-- c --> &lt;b&gt; <![CDATA[<c>]]></string>", S("a <b> <c>")},
        {"<string/>", S("")},
        // Dates as 64-bit seconds since 2001, far outside the 32-bit range too.
        {"<date>2001-01-01T00:00:00Z</date>", Value(Date{0})},
        {"<date>1970-01-01T00:00:00Z</date>", Value(Date{-978307200})},
        {"<date>1869-01-03T08:16:32Z</date>", Value(Date{-4165314208})},
        {"<date>2199-08-20T01:10:11Z</date>", Value(Date{6268237811})},
        {"<date>0001-01-01T00:00:00Z</date>", Value(Date{-63113904000})},
        {"<date>9999-12-31T23:59:59Z</date>", Value(Date{252423993599})},
        {"<data>\n\tAAEC\n\tAw==\n</data>", B(std::string("\x00\x01\x02\x03", 4))},
    };
    for (const auto& [element, want] : cases) {
        // The wrapper has no XML declaration, so each case also relies on detect recognising a
        // document that opens with "<plist".
        const std::string xml = "<plist version=\"1.0\">" + std::string(element) + "</plist>";
        auto v = parse(xml);
        ASSERT_TRUE(v) << element << ": " << v.error().message();
        EXPECT_EQ(*v, want) << element;
    }
}

// Text as UTF-16 of the given byte order, after its byte-order mark.
std::string utf16_with_mark(std::u16string_view text, bool big_endian) {
    // The mark itself shows the order: U+FEFF is written FE FF in big-endian and FF FE in
    // little-endian.
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t u : text) {
        // Splits the 16-bit unit into bytes; U+00E9 becomes 00 and E9. The braced std::string{hi,
        // lo} below is a list of two characters, so a zero byte is kept, where a C string would
        // end at it.
        const auto hi = static_cast<char>(u >> 8);
        const auto lo = static_cast<char>(u & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// One text document and one XML document must give the same tree in either byte order. U+1F600
// lies above U+FFFF, so it takes two units (D83D DE00) and checks that pairs are joined into one
// character.
TEST(PlistUtf16, TextAndXmlWithAMarkReadInBothByteOrders) {
    const std::u16string text =
        u"/* \u00e9 */ { CFBundleIdentifier = \"com.example.\u00e9\U0001F600\"; }";
    const std::u16string xml =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<plist version=\"1.0\"><dict>"
        u"<key>CFBundleIdentifier</key><string>com.example.\u00e9\U0001F600</string></dict></"
        u"plist>";
    const Value want = D({{"CFBundleIdentifier", S("com.example.\u00e9\U0001F600")}});
    for (const bool big_endian : {false, true}) {
        const std::string t = utf16_with_mark(text, big_endian);
        // The mark alone doesn't decide the form: both documents start with the same two bytes,
        // and detect has to look at the decoded characters behind them.
        EXPECT_EQ(detect(t), Format::Text);
        auto tv = parse(t);
        ASSERT_TRUE(tv) << big_endian << ": " << tv.error().message();
        EXPECT_EQ(*tv, want);

        const std::string x = utf16_with_mark(xml, big_endian);
        EXPECT_EQ(detect(x), Format::Xml);
        auto xv = parse(x);
        ASSERT_TRUE(xv) << big_endian << ": " << xv.error().message();
        EXPECT_EQ(*xv, want);
    }
    // A strings file, and a lone surrogate in UTF-16 text and XML.
    auto strings = parse_text(utf16_with_mark(u"\"a\" = \"x\xD800y\";\n", false));
    ASSERT_TRUE(strings) << strings.error().message();
    // D800 is the first half of a pair and is followed by 'y', so it alone becomes U+FFFD while
    // the letters on both sides survive.
    EXPECT_EQ(*strings, D({{"a", S("x\uFFFDy")}}));
    // The mirror case: a second half (DC00) with no first half before it, in big-endian order and
    // through the XML reader.
    auto lone = parse(utf16_with_mark(u"<plist><string>x\xDC00y</string></plist>", true));
    ASSERT_TRUE(lone) << lone.error().message();
    EXPECT_EQ(*lone, S("x\uFFFDy"));
}

TEST(PlistXml, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split after \xfe because a hex escape takes every hex digit that follows, and
    // the 'b' would be swallowed. No encoding is declared, so the bytes count as UTF-8, where FF
    // and FE can't occur; the key and the string are both repaired.
    auto v = parse(
        "<?xml version=\"1.0\"?><plist><dict><key>k\xff</key><string>a\xfe"
        "b</string></dict></plist>");
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, D({{"k\uFFFD", S("a\uFFFDb")}}));
    // A document that declares another encoding is converted, not repaired.
    auto latin1 = parse(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xe9</string></plist>");
    ASSERT_TRUE(latin1) << latin1.error().message();
    // E9 is é in ISO-8859-1 but invalid here as UTF-8, so a reader that ignored the declared
    // encoding would give U+FFFD instead.
    EXPECT_EQ(*latin1, S("caf\u00e9"));
}

// Bytes of a binary property list made by libplist's own writer.
std::string binary_of(plist_t root) {
    // Takes over root and frees it, so the caller must not use the node afterwards. plist_to_bin
    // allocates the buffer, which is copied by length, since binary output contains zero bytes,
    // and then released.
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &out, &length);
    std::string bytes(out, length);
    std::free(out);  // NOLINT(cppcoreguidelines-no-malloc)
    plist_free(root);
    return bytes;
}

// The dictionary owns each node set into it, and the array the nodes appended to it, so freeing
// the dictionary in binary_of releases the whole tree. "CFBundleIdentifier" has 18 characters,
// more than a marker's low half can count, so reading it takes the path in count_of where an
// integer object holds the length.
std::string sample_binary() {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.Binary"));
    // 70000 is more than 65535, so the integer needs more than two bytes and its byte order
    // matters.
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
    // Looks entries up by key instead of comparing whole trees, so the test doesn't depend on the
    // order in which the library writes them.
    EXPECT_EQ(*v->find("CFBundleIdentifier"), S("com.example.Binary"));
    EXPECT_EQ(*v->find("Size"), Value(std::int64_t{70000}));
    EXPECT_EQ(*v->find("List"), A({S("x"), Value(true)}));
    EXPECT_EQ(*v->find("Blob"), B("\x07\x08"));
}

// Cuts a valid document at each length from the bare "bplist" up to one byte short.
TEST(PlistBinary, EveryTruncationFailsCleanly) {
    // The trailer sits at the end, so no cut-off copy may parse, and none may
    // read out of bounds (the sanitizers watch this loop).
    const std::string full = sample_binary();
    // Starts at the six bytes that detect needs. A shorter prefix such as "bplis" would go to the
    // text reader, where it is a valid unquoted string and would parse.
    for (std::size_t n = std::string_view("bplist").size(); n < full.size(); ++n) {
        auto v = parse(std::string_view(full).substr(0, n));
        EXPECT_FALSE(v) << "cut at " << n;
    }
}

// A binary property list of hand-made objects (object 0 on top), with 4-byte
// offsets and 4-byte object references.
std::string binary_from_objects(const std::vector<std::string>& objects) {
    // Writes the low 32 bits, most significant byte first, as the reader's be() expects.
    auto be32 = [](std::uint64_t v) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    };
    std::string out = "bplist00";
    std::string table;
    for (const auto& o : objects) {
        // The offset is taken before the object is appended, so it points at the marker. The first
        // object is at 8, right behind the header, which is also the lowest offset head() accepts.
        table += be32(out.size());
        out += o;
    }
    const std::size_t table_at = out.size();
    out += table;
    // From here on the 32-byte trailer is built: six zero bytes, the offset size, the reference
    // size, then three 8-byte big-endian numbers for object count, top object and table position.
    // Four zero bytes in front widen a 32-bit number to 64. With the single object 0x08, the count
    // is 1 and the table starts at 9.
    out += std::string(6, '\0') + '\x04' + '\x04';
    out += std::string(4, '\0') + be32(objects.size());
    out += std::string(8, '\0');  // the top object: 0
    out += std::string(4, '\0') + be32(table_at);
    return out;
}

// An array object (marker 0xA, fewer than 15 elements) of references.
std::string array_of(std::initializer_list<std::uint32_t> refs) {
    // The low half of the marker holds the count directly; 15 would mean that an integer object
    // with the real count follows. A single reference to object 5 gives A1 00 00 00 05.
    std::string out(1, static_cast<char>(0xA0 | refs.size()));
    for (auto r : refs) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((r >> shift) & 0xFF);
    }
    return out;
}

// Builds arrays where object i refers to object i + 1, ending in a false at index `levels`. With
// `twice`, each array names its successor two times, so the file grows by one object per level
// while the tree doubles: 10 levels expand into 2^11 - 1 = 2047 nodes.
std::vector<std::string> chain_of_arrays(std::uint32_t levels, bool twice) {
    std::vector<std::string> objects;
    for (std::uint32_t i = 0; i < levels; ++i)
        objects.push_back(twice ? array_of({i + 1, i + 1}) : array_of({i + 1}));
    objects.emplace_back("\x08");  // false
    return objects;
}

// Each graph has a trailer that fits, so the refusal must come from measuring the objects. 60
// doubled levels would make 2^61 - 1 nodes, far over the limit of 2^20. The marker D4 claims four
// pairs, thus 32 bytes of references, which don't fit before the trailer.
TEST(PlistBinary, HostileObjectGraphsAreRefusedBeforeParsing) {
    // libplist recurses per level and copies shared objects, so these would
    // crash it or expand without bound; each must fail fast instead.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {chain_of_arrays(5000, false), "nested too deeply"},
        {chain_of_arrays(60, true), "expands into too many objects"},
        {{array_of({0})}, "an object contains itself"},
        {{array_of({5}), "\x08"}, "an object reference is out of range"},
        {{"\xD4", "\x08"}, "an object runs past the end"},
    };
    for (const auto& [objects, what] : refused) {
        auto v = parse(binary_from_objects(objects));
        ASSERT_FALSE(v) << what;
        // Matching from the form's name onwards pins the start of the reason, so that the expected
        // text can't merely turn up later in some other message.
        EXPECT_NE(v.error().message().find(std::string("(binary form): ") + what),
                  std::string::npos)
            << what << ": " << v.error().message();
    }

    // The counterparts that must still be read: 200 levels stay under kMaxDepth, which is 256, and
    // 2047 nodes stay under the node limit.
    auto shallow = parse(binary_from_objects(chain_of_arrays(200, false)));
    ASSERT_TRUE(shallow) << shallow.error().message();
    auto shared = parse(binary_from_objects(chain_of_arrays(10, true)));
    ASSERT_TRUE(shared) << shared.error().message();
    // Both elements refer to object 1. Sharing is allowed and yields two copies, unlike a cycle,
    // because expanded() marks an object as open only while it is being measured.
    EXPECT_EQ(shared->as_array()->size(), 2U);
}

// A date object: marker 0x33 and the seconds as a big-endian double.
std::string date_object(double seconds) {
    // Copies the bit pattern instead of converting the number, so NaN and the infinities reach the
    // reader unchanged.
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    std::string out = "\x33";
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((bits >> shift) & 0xFF);
    return out;
}

// A UTF-16 string object (fewer than 15 units), big-endian as the form has it.
std::string utf16_object(std::u16string_view units) {
    // The count is in 16-bit units, not bytes: two units give the marker 0x62 followed by four
    // bytes.
    std::string out(1, static_cast<char>(0x60 | units.size()));
    for (const char16_t u : units) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

TEST(PlistBinary, DatesAreSixtyFourBitSecondsAndMustBeFinite) {
    // -2147483649 and 2147483648 lie one step outside the signed 32-bit range, the half second
    // shows that fractions survive, and -63113904000 is the first second of the year 1, which is
    // still allowed.
    for (const double seconds : {0.0, -2147483649.0, 2147483648.0, 6268237811.5, -63113904000.0}) {
        auto v = parse(binary_from_objects({date_object(seconds)}));
        ASSERT_TRUE(v) << seconds << ": " << v.error().message();
        EXPECT_EQ(*v, Value(Date{seconds}));
    }
    // 1e300 is finite but far past the year 9999, and -63113904001 is one second too early, so a
    // check for finiteness alone would let both through.
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e300, -63113904001.0}) {
        auto v = parse(binary_from_objects({date_object(bad)}));
        ASSERT_FALSE(v) << bad;
        EXPECT_NE(v.error().message().find("a date is not a finite time"), std::string::npos)
            << v.error().message();
    }
}

// In the last case the first D800 is followed by another D800 and stands alone, while the second
// pairs with DC00 to make U+10000; a replaced unit must not consume its neighbour. The literal
// with DC00 is split because 'b' would otherwise count as a hex digit of the escape.
TEST(PlistBinary, Utf16StringsKeepPairsAndReplaceLoneSurrogates) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"caf\u00e9", "caf\u00e9"},
        {u"\xD83D\xDE00", "\U0001F600"},
        {u"a\xD800", "a\uFFFD"},
        {u"\xDC00"
         u"b",
         "\uFFFDb"},
        {u"\xD800\xD800\xDC00", "\uFFFD\U00010000"},
    };
    for (const auto& [units, want] : cases) {
        auto v = parse(binary_from_objects({utf16_object(units)}));
        ASSERT_TRUE(v) << want << ": " << v.error().message();
        EXPECT_EQ(*v, S(want));
    }
}

TEST(PlistBinary, ObjectsOutsideTheFormAreRefused) {
    using namespace std::string_literals;
    // The s suffix keeps zero bytes inside a literal, which a conversion from a C string would cut
    // off. Marker 0x15 asks for 2^5 = 32 bytes, past the 16 that integer() accepts. In the
    // dictionary case both references name object 1, an empty array, so the key is no string. The
    // last integer has a high half of 1 and is therefore 2^64.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"\x00"s}, "unsupported object (null or fill)"},
        {{"\x0F"}, "unsupported object (null or fill)"},
        {{"\xC1", "\x08"}, "unsupported object type 0xc1"},  // a set
        {{"\x70"}, "unsupported object type 0x70"},
        {{"\x15" + std::string(32, '\0')}, "bad integer width"},
        {{"\x21\x00\x00"s}, "bad real number"},
        {{"\xD1\x00\x00\x00\x01\x00\x00\x00\x01"s, "\xA0"}, "a dictionary key is not a string"},
        {{"\x14\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"s},
         "an integer does not fit in 64 bits"},
    };
    for (const auto& [objects, what] : refused) {
        // The scalars and unsupported types pass the measuring step, where refs_of finds no
        // references and counts one node each; it is object() that refuses them.
        auto v = parse(binary_from_objects(objects));
        ASSERT_FALSE(v) << what;
        EXPECT_NE(v.error().message().find(what), std::string::npos)
            << what << ": " << v.error().message();
    }
    // A 16-byte integer that fits: an unsigned value keeps its bits, a negative one its value.
    auto big = parse(binary_from_objects({"\x14" + std::string(8, '\0') + std::string(8, '\xFF')}));
    ASSERT_TRUE(big) << big.error().message();
    // The high half is zero and the low half all ones, which is 2^64 - 1 unsigned; its bits are
    // those of -1.
    EXPECT_EQ(*big, Value(std::int64_t{-1}));
    auto negative = parse(binary_from_objects({"\x14" + std::string(16, '\xFF')}));
    ASSERT_TRUE(negative) << negative.error().message();
    // Here all 128 bits are set, a true -1. It fits because the high half is pure sign extension
    // and the top bit of the low half is set as well.
    EXPECT_EQ(*negative, Value(std::int64_t{-1}));
}

// Unquoted numbers stay strings in this form: (1, 2) reads as "1" and "2". The octal escapes 101
// and 102 are 65 and 66, the letters A and B, and 303 251 are the bytes C3 A9, which only together
// form one character.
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
        // Calls the text reader directly, so a failure here points at the grammar and not at form
        // detection.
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
    // None of the 100000 brackets is closed, yet the message must speak of nesting and not of an
    // unterminated array, so the limit has to act on the way down, before the input runs out.
    auto text = parse_text(std::string(100000, '('));
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message().find("nested too deeply"), std::string::npos);

    // The tags balance, which leaves the depth of 2000 as the only reason to refuse the document.
    std::string xml = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < 2000; ++i) xml += "<array>";
    for (int i = 0; i < 2000; ++i) xml += "</array>";
    xml += "</plist>";
    auto deep_xml = parse(xml);
    ASSERT_FALSE(deep_xml);
    EXPECT_NE(deep_xml.error().message().find("depth"), std::string::npos)
        << deep_xml.error().message();

    // Moderate nesting still reads, and comments or self-closing tags do not count.
    EXPECT_TRUE(parse_text(std::string(100, '(') + std::string(100, ')')));
    // The 300 elements outnumber the 256 levels of kMaxDepth but are siblings, so the depth stays
    // constant. The unclosed array tags inside the comment would upset a check that merely counted
    // tags in the raw text.
    std::string ok_xml = "<?xml version=\"1.0\"?><!-- <array><array> --><plist><array>";
    for (int i = 0; i < 300; ++i) ok_xml += "<true/>";
    ok_xml += "</array></plist>";
    EXPECT_TRUE(parse(ok_xml));
}

// Goes through the file system: a readable text file, a missing one, a directory, a named pipe and
// a binary file.
TEST(PlistReadFile, ReadsFilesAndRefusesWhatIsNotOne) {
    palvo_testing::TempHome home;
    const auto text = home.text_file("Info.plist", "{ CFBundleName = T; }");
    auto v = read_file(text);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(*v, D({{"CFBundleName", S("T")}}));

    auto missing = read_file(home.resolve("none.plist"));
    ASSERT_FALSE(missing);
    // A missing file must stay distinguishable from a malformed one: the kind is Io, with the
    // system's reason kept, where bad contents give Other.
    EXPECT_EQ(missing.error().kind(), palvo_core::error::ErrorKind::Io);
    EXPECT_TRUE(missing.error().io_error().is_not_found());

    EXPECT_FALSE(read_file(home.dir("folder.plist")));

    // A named pipe must neither be read nor block the caller.
    const auto fifo = home.resolve("pipe.plist");
    // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would
    // wait forever and hang the test. The mode lets the owner read it, which rules out permissions
    // as the reason for the refusal.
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
    // Succeeds only when the whole file is read, zero bytes included, because the trailer that
    // leads to everything else sits in the last 32 bytes.
    EXPECT_TRUE(read_file(bin));
}

}  // namespace
}  // namespace palvo_platform::plist
