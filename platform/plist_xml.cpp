// The XML property-list form: libxml2 reads the document and refuses what is
// not well-formed XML; the tree is then held to the property-list grammar
// (a dictionary alternates keys and values, an array holds values only, each
// scalar holds text only and reads as its type says).
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/bytes.hpp"
#include "core/unicode.hpp"
#include "platform/plist_common.hpp"
#include "platform/plist_forms.hpp"

namespace palvo_platform::plist::forms {

namespace {

using palvo_core::fail;
using palvo_core::Result;

// Deleters that let unique_ptr own the libxml2 objects, so the early returns in read_xml need no
// cleanup of their own.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// Entity declarations are refused where they stand, before anything could
// expand or fetch one: a property list has no use for them.
struct Refusal {
    // Set by the callbacks below and read by read_xml after the parse, since a stopped parse alone
    // does not tell that an entity was the cause.
    bool entity = false;
};

void refuse_entity(void* ctx, const xmlChar* /*name*/, int /*type*/, const xmlChar* /*public_id*/,
                   const xmlChar* /*system_id*/, xmlChar* /*content*/) {
    // libxml2 passes its SAX user data here, which is the parser context itself because read_xml
    // leaves that default in place. The context's _private then leads back to the Refusal on
    // read_xml's stack.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<Refusal*>(ctxt->_private)->entity = true;
    xmlStopParser(ctxt);
}

// libxml2 reports entities declared with NDATA through this separate callback, so both must be
// installed for the refusal to cover every declaration.
void refuse_unparsed_entity(void* ctx, const xmlChar* /*name*/, const xmlChar* /*public_id*/,
                            const xmlChar* /*system_id*/, const xmlChar* /*notation*/) {
    refuse_entity(ctx, nullptr, 0, nullptr, nullptr, nullptr);
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the caller's buffer, so the result lives only as long as that buffer does.
// Text of white space alone gives an empty view.
std::string_view trim_xml_space(std::string_view s) {
    while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// The encoding named by the XML declaration, lower-cased; empty when none is named.
std::string declared_encoding(std::string_view bytes) {
    // A UTF-8 byte order mark may stand before the declaration and would hide it from the next
    // test.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!bytes.starts_with("<?xml")) return {};
    const std::string_view decl = bytes.substr(0, bytes.find("?>"));
    const auto at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    // Skips the 8 letters of "encoding"; the name is then whatever stands between the next quote
    // and the one after it. For <?xml version="1.0" encoding="ISO-8859-1"?> the result is
    // "iso-8859-1".
    std::string_view rest = decl.substr(at + 8);
    const auto quote = rest.find_first_of("\"'");
    if (quote == std::string_view::npos) return {};
    rest.remove_prefix(quote + 1);
    return palvo_core::unicode::ascii_lower(rest.substr(0, rest.find_first_of("\"'")));
}

// An integer as written: an optional sign, then decimal digits or "0x" and
// hexadecimal digits. A value from 2^63 up to 2^64 - 1 keeps its bits.
std::optional<std::int64_t> integer_of(std::string_view t) {
    // The sign is taken off by hand because the digits are parsed as unsigned, which covers the
    // whole 64-bit range. A second sign, as in "+-5", is then refused by from_chars.
    t = trim_xml_space(t);
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this branch; it is read as decimal, stops at the x and is
    // refused by the check that all text was used.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    std::uint64_t v = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    // Requires that the number fills the text: "12a" stops early, empty text has no digits, and a
    // value above 2^64 - 1 gives an out-of-range error.
    if (t.empty() || error != std::errc() || end != t.data() + t.size()) return std::nullopt;
    if (negative) {
        // A magnitude of exactly 2^63 is allowed, as it is the lowest int64. Negating in unsigned
        // arithmetic avoids signed overflow: "-0x10" gives v = 16 and the result -16.
        if (v > (std::uint64_t{1} << 63)) return std::nullopt;
        return static_cast<std::int64_t>(std::uint64_t{0} - v);
    }
    // Values from 2^63 up turn negative here: "18446744073709551615" becomes -1.
    return static_cast<std::int64_t>(v);
}

std::optional<double> real_of(std::string_view t) {
    t = trim_xml_space(t);
    // from_chars takes a leading minus but no plus, so a plus is dropped first. The look at the
    // next character keeps "+-1" from being read as -1.
    if (t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
    double d = 0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (t.empty() || error != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return d;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of the year and January and
    // February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, which keeps yoe between 0 and 399. An era is 400 years,
    // or 146097 days.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. For 2001-01-01, y is 2000, era 5, yoe 0 and doy 306, so
    // the result is 730485 + 306 - 719468 = 11323.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ" (years 0001 to 9999) as seconds since 2001-01-01.
std::optional<double> date_of(std::string_view t) {
    t = trim_xml_space(t);
    // In this pattern a d stands for a digit and every other character for itself. Checking it
    // first lets field() subtract '0' without any test of its own.
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (kShape[i] == 'd' ? !digit : t[i] != kShape[i]) return std::nullopt;
    }
    auto field = [&](std::size_t at, std::size_t n) {
        unsigned v = 0;
        for (std::size_t k = 0; k < n; ++k) v = v * 10 + static_cast<unsigned>(t[at + k] - '0');
        return v;
    };
    const unsigned year = field(0, 4);
    const unsigned month = field(5, 2);
    const unsigned day = field(8, 2);
    const unsigned hour = field(11, 2);
    const unsigned minute = field(14, 2);
    const unsigned second = field(17, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays, and the order of the conditions must keep it
    // so. Second 60 is refused, so leap seconds cannot be written.
    if (year == 0 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    const std::int64_t days = days_from_civil(year, month, day) - days_from_civil(2001, 1, 1);
    // Dates before 2001 come out negative: "2000-12-31T23:59:59Z" is -1 day plus 86399 seconds,
    // which gives -1.
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// White space is removed throughout, not just at the ends, because base64 text is commonly wrapped
// and indented over several lines.
std::optional<std::string> data_of(std::string_view t) {
    std::string compact;
    for (const char c : t) {
        if (!is_xml_space(c)) compact += c;
    }
    return palvo_core::bytes::from_base64(compact);
}

// Walks the libxml2 tree recursively and builds the Value. The private readers signal failure with
// nullopt after storing the reason in error_, and document() turns that into the Result. The
// stored error is not cleared, so each document needs a new reader.
class TreeReader {
  public:
    Result<Value> document(xmlNode* root) {
        if (root == nullptr) return fail(invalid("XML form", "no root element"));
        std::optional<Value> v;
        // The <plist> wrapper is optional: any other root is read as the value itself, so a bare
        // <dict> root is accepted. Both ways start at depth 0.
        if (name_is(root, "plist")) {
            xmlNode* only = nullptr;
            for (xmlNode* c = root->children; c != nullptr; c = c->next) {
                if (!between_elements(c)) return fail(error_);
                if (c->type != XML_ELEMENT_NODE) continue;
                if (only != nullptr) return fail(at(c, "more than one value in <plist>"));
                only = c;
            }
            if (only == nullptr) return fail(at(root, "<plist> holds no value"));
            v = value(only, 0);
        } else {
            v = value(root, 0);
        }
        if (!v) return fail(error_);
        return std::move(*v);
    }

  private:
    palvo_core::PalvoError error_ = palvo_core::PalvoError::other("");
    bool has_error_ = false;

    // An element in a namespace matches no name, even when its local name is right.
    static bool name_is(const xmlNode* n, std::string_view name) {
        return n->ns == nullptr && reinterpret_cast<const char*>(n->name) == name;
    }

    palvo_core::PalvoError at(const xmlNode* n, std::string_view what) {
        // The first error is kept, so a later call cannot replace the message and line of the
        // original cause.
        if (!has_error_) {
            has_error_ = true;
            error_ = invalid("XML form, line " + std::to_string(xmlGetLineNo(n)), what);
        }
        return error_;
    }

    std::nullopt_t failed(const xmlNode* n, std::string_view what) {
        at(n, what);
        return std::nullopt;
    }

    // A node between the elements of a container or <plist>: comments and
    // processing instructions are skipped, white space too; other text is refused.
    bool between_elements(const xmlNode* c) {
        switch (c->type) {
            case XML_ELEMENT_NODE:
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                return true;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (trim_xml_space(text_of_node(c)).empty()) return true;
                at(c, "text outside any value");
                return false;
            default:
                at(c, "unexpected content");
                return false;
        }
    }

    static std::string_view text_of_node(const xmlNode* c) {
        return c->content == nullptr ? std::string_view()
                                     : reinterpret_cast<const char*>(c->content);
    }

    // The text of a scalar element; none when it holds an element or an entity reference.
    std::optional<std::string> text(const xmlNode* n) {
        // Joins the pieces around comments and processing instructions: "ab<!--x-->cd" reads as
        // "abcd". An empty element gives an empty string, not a failure.
        std::string out;
        for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
            switch (c->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    out += text_of_node(c);
                    break;
                case XML_COMMENT_NODE:
                case XML_PI_NODE:
                    break;
                default:
                    return failed(c, "<" + std::string(reinterpret_cast<const char*>(n->name)) +
                                         "> may hold text only");
            }
        }
        return out;
    }

    std::optional<Value> value(xmlNode* n, int depth) {
        // Bounds the recursion through array() and dict(), which pass depth + 1, so that deep
        // nesting cannot exhaust the stack. A value at exactly kMaxDepth is still read.
        if (depth > kMaxDepth) return failed(n, "nested too deeply");
        if (n->type != XML_ELEMENT_NODE) return failed(n, "expected an element");
        if (name_is(n, "dict")) return dict(n, depth);
        if (name_is(n, "array")) return array(n, depth);
        if (name_is(n, "true") || name_is(n, "false")) {
            const auto t = text(n);
            if (!t) return std::nullopt;
            if (!trim_xml_space(*t).empty()) return failed(n, "<true/> and <false/> hold nothing");
            return Value(name_is(n, "true"));
        }
        const std::string name = reinterpret_cast<const char*>(n->name);
        // The name is checked before the text is read, so an unknown element is reported as such
        // and not for its contents.
        if (n->ns != nullptr || (name != "string" && name != "integer" && name != "real" &&
                                 name != "date" && name != "data")) {
            return failed(n, name == "key" ? "a <key> outside a dictionary"
                                           : "unknown element <" + name + ">");
        }
        auto t = text(n);
        if (!t) return std::nullopt;
        // Strings keep their white space as written; the other scalar types trim or drop it in
        // their own parsers.
        if (name == "string") return Value(std::move(*t));
        if (name == "integer") {
            if (auto v = integer_of(*t)) return Value(*v);
            return failed(n, "not an integer: \"" + *t + "\"");
        }
        if (name == "real") {
            if (auto v = real_of(*t)) return Value(*v);
            return failed(n, "not a real number: \"" + *t + "\"");
        }
        if (name == "date") {
            if (auto v = date_of(*t)) return Value(Date{*v});
            return failed(n, "not a date: \"" + *t + "\"");
        }
        if (auto v = data_of(*t)) return Value(Data{std::move(*v)});
        return failed(n, "not base64 data");
    }

    std::optional<Value> array(xmlNode* n, int depth) {
        Array items;
        for (xmlNode* c = n->children; c != nullptr; c = c->next) {
            if (!between_elements(c)) return std::nullopt;
            if (c->type != XML_ELEMENT_NODE) continue;
            auto item = value(c, depth + 1);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }

    std::optional<Value> dict(xmlNode* n, int depth) {
        Dict entries;
        // Holds a key that waits for its value, and so tells which of the two must come next. An
        // empty <key/> still counts, since the optional is then set to an empty string.
        std::optional<std::string> key;
        const xmlNode* key_node = nullptr;
        for (xmlNode* c = n->children; c != nullptr; c = c->next) {
            if (!between_elements(c)) return std::nullopt;
            if (c->type != XML_ELEMENT_NODE) continue;
            if (!key) {
                if (!name_is(c, "key")) return failed(c, "a dictionary value without a <key>");
                key = text(c);
                if (!key) return std::nullopt;
                key_node = c;
                continue;
            }
            if (name_is(c, "key")) return failed(c, "a <key> without a value");
            auto item = value(c, depth + 1);
            if (!item) return std::nullopt;
            set_entry(entries, std::move(*key), std::move(*item));
            // Moving out of the string leaves the optional set, so without this reset the next
            // <key> would be taken for a missing value.
            key.reset();
        }
        // A key still waiting at the end had no value after it; key_node gives the line to report.
        if (key) return failed(key_node, "a <key> without a value");
        return Value(std::move(entries));
    }
};

}  // namespace

Result<Value> read_xml(std::string_view bytes) {
    static std::once_flag init;
    // Initialises libxml2 once, even when several threads make their first call together.
    std::call_once(init, [] { xmlInitParser(); });

    // UTF-16 after its mark is turned into UTF-8 here, and invalid UTF-8 in a
    // UTF-8 document is repaired, so that a lone surrogate or a bad byte
    // becomes U+FFFD as in the other forms; a document in another declared
    // encoding is converted by libxml2.
    std::string repaired;
    // Null leaves libxml2 to find the encoding from the document itself.
    const char* forced_encoding = nullptr;
    int options = 0;
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
        repaired = palvo_core::unicode::utf16_to_utf8(
            bytes.substr(2), bytes[0] == '\xFE' ? palvo_core::unicode::ByteOrder::BigEndian
                                                : palvo_core::unicode::ByteOrder::LittleEndian);
        // The view now points into repaired, which is declared outside the branches so that it
        // outlives the parse.
        bytes = repaired;
        forced_encoding = "UTF-8";
        options = XML_PARSE_IGNORE_ENC;  // the declaration still names UTF-16
    } else if (!palvo_core::unicode::is_valid_utf8(bytes)) {
        const std::string encoding = declared_encoding(bytes);
        // No declared encoding means UTF-8, the XML default. Bytes in any other named encoding are
        // left alone, since repairing them as UTF-8 would destroy valid characters.
        if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") {
            repaired = palvo_core::unicode::lossy_utf8(bytes);
            bytes = repaired;
        }
    }

    std::unique_ptr<xmlParserCtxt, ContextFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) return fail(invalid("XML form", "out of memory"));
    Refusal refusal;
    // The callbacks run inside xmlCtxtReadMemory, so the pointer and both handlers must be in
    // place before that call.
    ctxt->_private = &refusal;
    ctxt->sax->entityDecl = refuse_entity;
    ctxt->sax->unparsedEntityDecl = refuse_unparsed_entity;
    // No network, no external DTD, no entity substitution: nothing outside the bytes is read.
    options |= XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
               XML_PARSE_BIG_LINES;
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(),
                                                           static_cast<int>(bytes.size()), nullptr,
                                                           forced_encoding, options));
    // Comes before the general check because a stopped parse also fails that one, and would be
    // reported with a less useful message.
    if (refusal.entity) return fail(invalid("XML form", "entity declarations are not allowed"));
    if (!doc || ctxt->wellFormed == 0) {
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        // Copies the message, because the error belongs to the context, which is freed on return.
        std::string what = e != nullptr && e->message != nullptr ? e->message : "not well-formed";
        while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
        const int line = e != nullptr ? e->line : 0;
        return fail(invalid("XML form, line " + std::to_string(line), what));
    }
    // The reader works on views into the tree, which doc keeps alive until the result has been
    // built.
    return TreeReader().document(xmlDocGetRootElement(doc.get()));
}

}  // namespace palvo_platform::plist::forms
