// Glob compilation into a small instruction program and its breadth-first matcher.
#include "core/glob.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace palvo_core::glob {

namespace {

// Turns a glob pattern into a small instruction program and runs it over a text one code point at
// a time. Compiling decodes the pattern to code points, parses it into a tree of nodes, reads off
// the literal prefix and tail kind, then emits instructions ending in Match. Matching keeps the
// set of instructions that could come next and advances them together on one code point, so it
// never goes back in the text. Pattern and text share one decoder, so invalid bytes compare as
// U+FFFD on both sides. A separate routine tidies a pattern's path components on the raw bytes and
// needs no compiled program.
constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kMaxBraceDepth = 32;

// Decodes the code point at `i` and moves past it; an invalid or truncated
// sequence yields U+FFFD and moves one byte on.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    // Needs `i` below `s.size()`. The lead byte settles the length and the range allowed for the
    // second byte; later bytes may be 0x80 to 0xBF. For E2 82 AC the value grows from 0x2 to 0x82
    // to 0x20AC.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        // The narrowed second byte keeps out overlong forms (after E0 and F0), surrogates (after
        // ED) and values above U+10FFFF (after F4).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Lands here for a stray continuation byte, for C0 and C1, which could only start overlong
        // forms, and for F5 and above.
        ++i;
        return kReplacement;
    }
    // Checked before the loop so that `s[i + k]` stays in bounds. Moving on by one byte only means
    // a cut-off E2 82 decodes to two U+FFFD, one for E2 and one for 82.
    if (i + len > s.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    i += len;
    return cp;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    // The byte count is an upper bound, since a code point takes at least one byte.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
    return out;
}

// Writes code points back as UTF-8, choosing one to four bytes by size: U+20AC becomes E2 82 AC. A
// byte that decoded to U+FFFD comes back as EF BF BD, not as the original byte.
std::string encode(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The parsed pattern before it becomes instructions.
struct Node;
using Seq = std::vector<Node>;
struct Node {
    enum class Kind { Lit, Any, Star, Set, DeepPrefix, DeepAll, Alt } kind;
    char32_t c = 0;
    std::uint32_t set = 0;
    std::vector<Seq> alts;
};

}  // namespace

// Parses a pattern and emits the program; a friend of Glob for its private types.
struct Builder {
    std::u32string p;
    // The read position in `p`, shared by all the parse methods; each leaves it just past what it
    // consumed.
    std::size_t i = 0;
    // A view of the caller's pattern, used for error messages, so the builder must not outlive
    // that text.
    std::string_view source;
    Glob glob;
    std::string error;

    bool fail(std::string what) {
        // The first failure is kept. Returning false lets a parse method report and stop in one
        // statement, and the callers pass that false up to compile.
        if (error.empty()) error = "invalid glob `" + std::string(source) + "`: " + what;
        return false;
    }

    // True when the next node would start a path component: at the start of
    // the pattern, after a literal "/", or after a "**/" (which takes its "/"
    // with it, so "a/**/**/b" is two such components and matches "a/b").
    static bool at_component_start(const Seq& seq) {
        if (seq.empty()) return true;
        const Node& last = seq.back();
        return (last.kind == Node::Kind::Lit && last.c == U'/') ||
               last.kind == Node::Kind::DeepPrefix;
    }

    // Reads one sequence: up to the end of the pattern, or, inside braces, up
    // to the "," or "}" that ends the alternative (left unread).
    bool parse_seq(Seq& seq, std::size_t depth) {
        const bool in_brace = depth > 0;
        while (i < p.size()) {
            const char32_t ch = p[i];
            // At depth 0 this test is skipped, so "," and "}" outside braces reach the default
            // case and become literals.
            if (in_brace && (ch == U',' || ch == U'}')) return true;
            switch (ch) {
                case U'\\':
                    if (i + 1 >= p.size()) return fail("a backslash at the end escapes nothing");
                    // Whatever follows the backslash becomes a plain literal, so an escaped "*"
                    // also counts towards the literal prefix.
                    seq.push_back({Node::Kind::Lit, p[i + 1], 0, {}});
                    i += 2;
                    break;
                case U'?':
                    seq.push_back({Node::Kind::Any, 0, 0, {}});
                    ++i;
                    break;
                case U'*':
                    parse_stars(seq, in_brace);
                    break;
                case U'[':
                    if (!parse_class(seq)) return false;
                    break;
                case U'{':
                    if (!parse_braces(seq, depth + 1)) return false;
                    break;
                default:
                    seq.push_back({Node::Kind::Lit, ch, 0, {}});
                    ++i;
                    break;
            }
        }
        if (in_brace) return fail("unclosed brace");
        return true;
    }

    void parse_stars(Seq& seq, bool in_brace) {
        std::size_t run = 0;
        while (i < p.size() && p[i] == U'*') {
            ++run;
            ++i;
        }
        // Only a "**" that fills a whole component of the top-level pattern
        // spans components; anything else is an ordinary star.
        const bool starts_component = !in_brace && at_component_start(seq);
        if (run == 2 && starts_component) {
            if (i == p.size()) {
                seq.push_back({Node::Kind::DeepAll, 0, 0, {}});
                return;
            }
            if (p[i] == U'/') {
                ++i;
                seq.push_back({Node::Kind::DeepPrefix, 0, 0, {}});
                return;
            }
        }
        seq.push_back({Node::Kind::Star, 0, 0, {}});
    }

    // Reads one member of a class (an escaped or plain character) at `i`.
    bool class_char(char32_t& out) {
        if (i >= p.size()) return fail("unclosed character class");
        if (p[i] == U'\\') {
            if (i + 1 >= p.size()) return fail("unclosed character class");
            out = p[i + 1];
            i += 2;
            return true;
        }
        out = p[i++];
        return true;
    }

    bool parse_class(Seq& seq) {
        ++i;
        Glob::Class cls;
        if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) {
            cls.negated = true;
            ++i;
        }
        bool first = true;
        for (;;) {
            if (i >= p.size()) return fail("unclosed character class");
            // A "]" closes the class only once a member has been read, so "[]a]" holds "]" and
            // "a", while "[]" runs on and is unclosed.
            if (p[i] == U']' && !first) {
                ++i;
                break;
            }
            first = false;
            char32_t lo = 0;
            if (!class_char(lo)) return false;
            char32_t hi = lo;
            // A "-" makes a range only when something other than "]" follows, so in "[a-]" it is a
            // plain member. A single character is stored as a range with equal ends.
            if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U']') {
                ++i;
                if (!class_char(hi)) return false;
                if (hi < lo) return fail("a class range ends below its start");
            }
            cls.ranges.push_back({lo, hi});
        }
        glob.classes_.push_back(std::move(cls));
        seq.push_back(
            {Node::Kind::Set, 0, static_cast<std::uint32_t>(glob.classes_.size() - 1), {}});
        return true;
    }

    bool parse_braces(Seq& seq, std::size_t depth) {
        // The top level is depth 0, so 32 nested levels pass and the 33rd fails. This bounds the
        // recursion here and in emit_seq, which descends through the same tree.
        if (depth > kMaxBraceDepth) return fail("braces nested too deeply");
        ++i;
        Node alt{Node::Kind::Alt, 0, 0, {}};
        for (;;) {
            Seq branch;
            if (!parse_seq(branch, depth)) return false;
            // Dropping empty branches makes "{,y}" the same as "{y}"; "{}" leaves an Alt with no
            // branches, which emits no instructions.
            if (!branch.empty()) alt.alts.push_back(std::move(branch));
            // parse_seq stops only at "," or "}" inside braces.
            const char32_t stop = p[i++];
            if (stop == U'}') break;
        }
        seq.push_back(std::move(alt));
        return true;
    }

    // The index the next emitted instruction will get, used as the target for forward jumps.
    std::uint32_t pc() const { return static_cast<std::uint32_t>(glob.program_.size()); }

    std::uint32_t emit(Glob::Op op, char32_t c = 0, std::uint32_t x = 0, std::uint32_t y = 0) {
        glob.program_.push_back({op, c, x, y});
        return pc() - 1;
    }

    void emit_star(Glob::Op any) {
        // A loop: Split either takes one more character or leaves. In "a*b" with Slash::Stops the
        // star gives 1 Split(2, 4), 2 Any, 3 Jump(1), followed by 4 Char b. The Split is patched
        // by index afterwards, because its exit is not known yet and emitting may move the
        // vector's storage.
        const auto split = emit(Glob::Op::Split);
        emit(any);
        emit(Glob::Op::Jump, 0, split);
        glob.program_[split].x = split + 1;
        glob.program_[split].y = pc();
    }

    void emit_seq(const Seq& seq) {
        const Glob::Op any = glob.slash_ == Slash::Crosses ? Glob::Op::AnyOrSlash : Glob::Op::Any;
        for (const Node& n : seq) {
            switch (n.kind) {
                case Node::Kind::Lit:
                    emit(Glob::Op::Char, n.c);
                    break;
                case Node::Kind::Any:
                    emit(any);
                    break;
                case Node::Kind::Star:
                    emit_star(any);
                    break;
                case Node::Kind::Set:
                    emit(Glob::Op::Set, 0, n.set);
                    break;
                case Node::Kind::DeepAll:
                    emit_star(Glob::Op::AnyOrSlash);
                    break;
                case Node::Kind::DeepPrefix: {
                    // Either nothing, or any text that ends in "/".
                    const auto split = emit(Glob::Op::Split);
                    emit_star(Glob::Op::AnyOrSlash);
                    emit(Glob::Op::Char, U'/');
                    glob.program_[split].x = split + 1;
                    glob.program_[split].y = pc();
                    break;
                }
                case Node::Kind::Alt: {
                    std::vector<std::uint32_t> jumps;
                    for (std::size_t k = 0; k < n.alts.size(); ++k) {
                        // The last branch needs no Split before it and no Jump after it, since it
                        // runs straight into what follows. "{a,b}" becomes 0 Split(1, 3), 1 Char
                        // a, 2 Jump(4), 3 Char b.
                        if (k + 1 == n.alts.size()) {
                            emit_seq(n.alts[k]);
                            break;
                        }
                        const auto split = emit(Glob::Op::Split);
                        emit_seq(n.alts[k]);
                        jumps.push_back(emit(Glob::Op::Jump));
                        glob.program_[split].x = split + 1;
                        glob.program_[split].y = pc();
                    }
                    // The common exit is known only after the last branch is emitted.
                    for (const auto j : jumps) glob.program_[j].x = pc();
                    break;
                }
            }
        }
    }
};

Result<Glob> Glob::compile(std::string_view pattern, Slash slash) {
    Builder b;
    b.p = decode(pattern);
    b.source = pattern;
    b.glob.pattern_ = std::string(pattern);
    b.glob.slash_ = slash;
    Seq seq;
    if (!b.parse_seq(seq, 0)) return fail(PalvoError::other(b.error));
    std::size_t plain = 0;
    std::u32string prefix;
    // Takes the leading literals with escapes already resolved. An empty pattern gives an empty
    // prefix and Tail::None, and matches only the empty text.
    while (plain < seq.size() && seq[plain].kind == Node::Kind::Lit)
        prefix.push_back(seq[plain++].c);
    b.glob.prefix_ = encode(prefix);
    if (plain == seq.size()) {
        b.glob.tail_ = Glob::Tail::None;
    } else if (plain + 1 == seq.size() && seq[plain].kind == Node::Kind::Star &&
               slash == Slash::Crosses) {
        b.glob.tail_ = Glob::Tail::Star;
    }
    b.emit_seq(seq);
    // Match must come last: exits patched to the end of the program point at this slot, and a
    // consuming instruction can then go on at `s + 1` without leaving the program.
    b.emit(Op::Match);
    return std::move(b.glob);
}

namespace {

// A set of instruction indices with constant-time insert, test and clear.
class StateSet {
  public:
    explicit StateSet(std::size_t n) : sparse_(n), dense_(n) {}
    bool contains(std::uint32_t s) const {
        // An entry counts only if both arrays agree and it lies below `size_`. Stale values left
        // in `sparse_` therefore do no harm, and clear need only reset the size.
        const auto k = sparse_[s];
        return k < size_ && dense_[k] == s;
    }
    void insert(std::uint32_t s) {
        // The caller must have checked that `s` is absent; a duplicate would take a second slot,
        // and `dense_` has room for just one per instruction.
        sparse_[s] = static_cast<std::uint32_t>(size_);
        dense_[size_++] = s;
    }
    void clear() { size_ = 0; }
    [[nodiscard]] std::size_t size() const { return size_; }
    std::uint32_t operator[](std::size_t k) const { return dense_[k]; }

  private:
    std::vector<std::uint32_t> sparse_;
    std::vector<std::uint32_t> dense_;
    std::size_t size_ = 0;
};

}  // namespace

bool Glob::matches(std::string_view text) const {
    const std::size_t n = program_.size();
    StateSet current(n);
    StateSet next(n);
    std::vector<std::uint32_t> stack;

    // Adds `start` and everything reachable from it without consuming input.
    auto add = [&](StateSet& set, std::uint32_t start) {
        stack.push_back(start);
        while (!stack.empty()) {
            const auto s = stack.back();
            stack.pop_back();
            // Skipping known states ends the walk on loops, such as a star's Jump back to its
            // Split, and keeps set.insert free of duplicates.
            if (set.contains(s)) continue;
            set.insert(s);
            const Inst& in = program_[s];
            if (in.op == Op::Split) {
                stack.push_back(in.y);
                stack.push_back(in.x);
            } else if (in.op == Op::Jump) {
                stack.push_back(in.x);
            }
        }
    };

    auto in_class = [&](const Class& cls, char32_t ch) {
        // Tested before negation, so with Slash::Stops even "[!a]" refuses "/".
        if (ch == U'/' && slash_ == Slash::Stops) return false;
        bool hit = false;
        for (const Range& r : cls.ranges) {
            if (ch >= r.lo && ch <= r.hi) {
                hit = true;
                break;
            }
        }
        return hit != cls.negated;
    };

    // The starting set already includes what needs no input, so a lone "*" holds Match before any
    // character is read and accepts the empty text.
    add(current, 0);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t ch = next_code_point(text, i);
        next.clear();
        for (std::size_t k = 0; k < current.size(); ++k) {
            const auto s = current[k];
            const Inst& in = program_[s];
            bool step = false;
            switch (in.op) {
                case Op::Char:
                    step = ch == in.c;
                    break;
                case Op::Any:
                    step = ch != U'/';
                    break;
                case Op::AnyOrSlash:
                    step = true;
                    break;
                case Op::Set:
                    step = in_class(classes_[in.x], ch);
                    break;
                case Op::Split:
                case Op::Jump:
                case Op::Match:
                    // Split and Jump were followed when they were added. Match consumes nothing,
                    // so a match reached before the end of the text is dropped at the next
                    // character.
                    break;
            }
            if (step) add(next, s + 1);
        }
        std::swap(current, next);
        // With no state left, no later character can bring one back.
        if (current.size() == 0) return false;
    }
    for (std::size_t k = 0; k < current.size(); ++k) {
        if (program_[current[k]].op == Op::Match) return true;
    }
    return false;
}

namespace {

// The index of the "]" that closes the class opened at `open`, as the parser
// reads it (a "]" first in the class is a member, a backslash escapes); none
// when the class is not closed.
std::optional<std::size_t> class_end(std::string_view pattern, std::size_t open) {
    // Scans bytes where the parser scans code points. The two agree because the characters tested
    // are ASCII, and bytes of a multi-byte UTF-8 sequence are 0x80 or above.
    std::size_t j = open + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;
    while (j < pattern.size()) {
        if (pattern[j] == '\\') {
            j += 2;
        } else if (pattern[j] == ']') {
            return j;
        } else {
            ++j;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string lexical_form(std::string_view pattern) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\\') {
            // An escaped "/" does not split the pattern. After a final backslash `i` passes the
            // end, which stops the loop.
            i += 2;
            continue;
        }
        if (c == '[') {
            // Jumping past the class keeps its slashes: "a/[x/y]/b" splits into "a", "[x/y]" and
            // "b". An unclosed "[" is passed over as an ordinary character.
            if (auto end = class_end(pattern, i)) {
                i = *end + 1;
                continue;
            }
        }
        if (c == '/') {
            pieces.push_back(pattern.substr(start, i - start));
            start = i + 1;
        }
        ++i;
    }
    pieces.push_back(pattern.substr(std::min(start, pattern.size())));
    // A path matched never holds "..": one after a plain name takes that name
    // away, as it would on the disk ("~/a/x/../b" is "~/a/b"). One after a
    // wildcard, or with nothing before it, stays: such a pattern matches
    // nothing, which the settings' warnings say.
    std::vector<std::string_view> kept;
    for (const std::string_view piece : pieces) {
        // Empty pieces come from leading, doubled or trailing slashes; an escaped dot is the same
        // component as a plain one.
        if (piece.empty() || piece == "." || piece == "\\.") continue;
        // Testing for an earlier ".." keeps "../../a" whole, since the second must not cancel the
        // first.
        if (piece == ".." && !kept.empty() && kept.back() != ".." && kept.back() != "~" &&
            kept.back().find_first_of("*?[\\") == std::string_view::npos) {
            kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    // The leading slash yielded only an empty piece, dropped above, so it is restored here. "/"
    // and "//" both give "/".
    std::string out = pattern.starts_with('/') ? "/" : "";
    for (const std::string_view piece : kept) {
        // A lone root already ends in a slash, so no separator is added after it.
        if (!out.empty() && out != "/") out += '/';
        out += piece;
    }
    return out;
}

}  // namespace palvo_core::glob
