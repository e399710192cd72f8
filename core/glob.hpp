// Shell-style glob patterns, compiled once and matched against whole texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace palvo_core::glob {

// Whether "*", "?" and character classes may match the separator "/".
enum class Slash {
    Crosses,  // "*" reaches into every depth: "/a/*" matches "/a/b/c"
    Stops,    // "*" stays within one component: "/a/*" matches "/a/b" only
};

// A compiled glob. The dialect, the same in both modes:
// - letter case is significant; the pattern matches the whole text;
// - "\x" is the character x taken literally; a backslash at the very end is an error;
// - "?" is one character, "*" any run of characters (neither matches "/" with Slash::Stops);
// - "[abc]", "[a-z]", "[!a-z]" or "[^a-z]": one character in (or not in) the class;
//   a "]" right after the opening (or after the negation) is a member; with
//   Slash::Stops no class matches "/"; an unclosed class or a range whose end
//   is below its start is an error;
// - "{a,b,c}": any of the alternatives, which may nest; empty alternatives are
//   dropped, so "x{,y}" matches only "xy" and "x{}" matches only "x";
//   an unclosed brace is an error; "}" and "," outside braces are literal;
// - "**" as a whole component ("**/x", "a/**/b", "a/**", or the pattern "**")
//   matches any number of components, none included: "a/**/b" matches "a/b"
//   and "a/x/y/b", "**/x" matches "x"; a "**" elsewhere acts as "*".
// Matching works on Unicode code points (invalid UTF-8 bytes count as one
// U+FFFD each) and takes time proportional to text length times pattern
// length, never more: there is no backtracking.
class Glob {
  public:
    // The compiled pattern; fails with PalvoError::Other naming the pattern and
    // the fault (unclosed class or brace, reversed range, trailing backslash).
    [[nodiscard]] static Result<Glob> compile(std::string_view pattern, Slash slash);

    // True when the whole text matches. Thread-safe; allocates a little.
    [[nodiscard]] bool matches(std::string_view text) const;

    [[nodiscard]] const std::string& pattern() const { return pattern_; }
    [[nodiscard]] Slash slash() const { return slash_; }

    // What follows the pattern's leading run of plain characters.
    enum class Tail : std::uint8_t {
        None,   // nothing: the pattern matches exactly its literal prefix
        Star,   // one final "*" that crosses "/": every text starting with the prefix
        Other,  // anything else
    };
    // The leading plain characters of the pattern, escapes resolved, as UTF-8;
    // every text the pattern matches starts with it.
    [[nodiscard]] const std::string& literal_prefix() const { return prefix_; }
    [[nodiscard]] Tail tail() const { return tail_; }

  private:
    struct Range {
        char32_t lo;
        char32_t hi;
    };
    struct Class {
        std::vector<Range> ranges;
        bool negated = false;
    };
    enum class Op : std::uint8_t { Char, Any, AnyOrSlash, Set, Split, Jump, Match };
    // One instruction of the matching program: Char/Any/AnyOrSlash/Set consume
    // one code point and go on at the next instruction; Split continues at both
    // `x` and `y`; Jump at `x`.
    struct Inst {
        Op op;
        char32_t c = 0;
        std::uint32_t x = 0;
        std::uint32_t y = 0;
    };

    friend struct Builder;
    Glob() = default;

    std::string pattern_;
    Slash slash_ = Slash::Stops;
    std::string prefix_;
    Tail tail_ = Tail::Other;
    std::vector<Inst> program_;
    std::vector<Class> classes_;
};

// The pattern in the one lexical form of paths (paths::lexical_form): repeated
// separators collapsed, "." components dropped, a trailing separator dropped
// (a lone root kept). Only the pattern's own separators count: a "/" inside a
// character class or after a backslash is left as it is, and so is every
// wildcard. "~/a//b/./c*/" gives "~/a/b/c*". A ".." after a plain name takes
// that name away ("~/a/x/../b" gives "~/a/b"); one after a wildcard, "~" or
// nothing stays, and matches no path.
[[nodiscard]] std::string lexical_form(std::string_view pattern);

}  // namespace palvo_core::glob
