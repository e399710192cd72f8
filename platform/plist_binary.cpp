// The binary property-list form ("bplist00"): a trailer at the end names an
// offset table, the table gives each object's place, and containers refer to
// objects by their index. Every offset, length and reference is checked before
// it is used; cycles, deep nesting and shared objects that would expand without
// bound are refused.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "core/unicode.hpp"
#include "platform/plist_common.hpp"
#include "platform/plist_forms.hpp"

namespace palvo_platform::plist::forms {

namespace {

using palvo_core::fail;
using palvo_core::Result;

constexpr std::string_view kForm = "binary form";
constexpr std::size_t kHeader = 8;
constexpr std::size_t kTrailer = 32;
// Objects a document may expand into once shared objects are copied, and the
// bytes of strings and data it may produce.
constexpr std::uint64_t kMaxNodes = 1U << 20;
constexpr std::uint64_t kMaxPayload = 256U << 20;
// Dates from 0001-01-01 up to (not including) 10000-01-01, in seconds since
// 2001-01-01: the years the XML form can write.
constexpr double kFirstDate = -63113904000.0;
constexpr double kEndOfDates = 252423993600.0;

class BinaryReader {
  public:
    explicit BinaryReader(std::string_view bytes) : b_(bytes) {}

    Result<Value> document() {
        if (!b_.starts_with("bplist00")) return fail(invalid(kForm, "not a bplist00 document"));
        if (b_.size() < kHeader + 1 + kTrailer) return fail(invalid(kForm, "too short"));
        end_ = b_.size() - kTrailer;
        offset_size_ = byte(end_ + 6);
        ref_size_ = byte(end_ + 7);
        count_ = be(end_ + 8, 8);
        const std::uint64_t top = be(end_ + 16, 8);
        table_ = be(end_ + 24, 8);
        if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8)
            return fail(invalid(kForm, "bad offset or reference size in the trailer"));
        if (count_ == 0 || top >= count_ || table_ < kHeader || table_ > end_ ||
            count_ > (end_ - table_) / offset_size_)
            return fail(invalid(kForm, "the trailer does not fit the document"));
        // First what the document expands into, without building anything, so
        // that a small file of shared objects is refused at once; then the tree.
        open_.assign(static_cast<std::size_t>(count_), false);
        expanded_.assign(static_cast<std::size_t>(count_), 0);
        const auto nodes = expanded(top, 0);
        if (!nodes) return fail(invalid(kForm, error_));
        if (*nodes > kMaxNodes) return fail(invalid(kForm, "expands into too many objects"));
        auto root = object(top, 0);
        if (!root) return fail(invalid(kForm, error_));
        return std::move(*root);
    }

  private:
    std::string_view b_;
    std::size_t end_ = 0;  // where the trailer starts
    std::size_t offset_size_ = 0;
    std::size_t ref_size_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t table_ = 0;
    std::vector<bool> open_;               // objects being measured: meeting one again is a cycle
    std::vector<std::uint64_t> expanded_;  // per object, what expanded() found; 0 while unknown
    std::uint64_t payload_ = 0;
    std::string error_;

    [[nodiscard]] std::size_t byte(std::size_t at) const {
        return static_cast<unsigned char>(b_[at]);
    }

    [[nodiscard]] std::uint64_t be(std::size_t at, std::size_t width) const {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < width; ++k) v = (v << 8) | byte(at + k);
        return v;
    }

    std::nullopt_t failed(std::string what) {
        if (error_.empty()) error_ = std::move(what);
        return std::nullopt;
    }

    // True when `n` bytes starting at `pos` lie before the trailer.
    [[nodiscard]] bool fits(std::size_t pos, std::uint64_t n) const {
        return pos <= end_ && n <= end_ - pos;
    }

    // The element count of a string, data or container object whose marker
    // is at pos - 1: the marker's low half, or an integer object after it when
    // that is 0xF. Moves `pos` past the count.
    std::optional<std::uint64_t> count_of(unsigned low, std::size_t& pos) {
        if (low != 0xF) return low;
        if (!fits(pos, 1) || (byte(pos) >> 4) != 0x1) return failed("bad length of an object");
        const std::size_t width = std::size_t{1} << (byte(pos) & 0x0F);
        ++pos;
        if (width > 8 || !fits(pos, width)) return failed("bad length of an object");
        const std::uint64_t n = be(pos, width);
        pos += width;
        return n;
    }

    std::optional<std::uint64_t> reference(std::size_t at) {
        const std::uint64_t index = be(at, ref_size_);
        if (index >= count_) return failed("an object reference is out of range");
        return index;
    }

    // The object's marker and where its content starts.
    struct Head {
        unsigned type;
        unsigned low;
        std::size_t pos;
    };
    std::optional<Head> head(std::uint64_t index) {
        const std::uint64_t off =
            be(static_cast<std::size_t>(table_ + index * offset_size_), offset_size_);
        if (off < kHeader || off >= end_) return failed("an object offset is out of range");
        const auto marker = static_cast<unsigned>(byte(static_cast<std::size_t>(off)));
        return Head{marker >> 4, marker & 0x0F, static_cast<std::size_t>(off) + 1};
    }

    // The references of an array or dictionary (a dictionary's keys, then its
    // values), checked to lie within the document; none for any other object.
    struct Refs {
        std::size_t pos = 0;
        std::uint64_t n = 0;
    };
    std::optional<Refs> refs_of(const Head& h) {
        if (h.type != 0xA && h.type != 0xD) return Refs{};
        std::size_t pos = h.pos;
        const auto n = count_of(h.low, pos);
        if (!n) return std::nullopt;
        const std::uint64_t refs = h.type == 0xD ? *n * 2 : *n;
        if (*n > end_ || !fits(pos, refs * ref_size_)) return failed("an object runs past the end");
        return Refs{pos, refs};
    }

    // How many nodes the object becomes once every shared object is copied,
    // at most kMaxNodes + 1. Each object is measured once, so this stays
    // linear in the document whatever it expands into. Refuses a cycle.
    std::optional<std::uint64_t> expanded(std::uint64_t index, int depth) {
        if (expanded_[index] != 0) return expanded_[index];
        if (open_[index]) return failed("an object contains itself");
        if (depth > kMaxDepth) return failed("nested too deeply");
        const auto h = head(index);
        if (!h) return std::nullopt;
        const auto refs = refs_of(*h);
        if (!refs) return std::nullopt;
        open_[index] = true;
        std::uint64_t total = 1;
        for (std::uint64_t k = 0; k < refs->n; ++k) {
            const auto child = reference(refs->pos + k * ref_size_);
            if (!child) return std::nullopt;
            const auto n = expanded(*child, depth + 1);
            if (!n) return std::nullopt;
            total = std::min(total + *n, kMaxNodes + 1);
        }
        open_[index] = false;
        expanded_[index] = total;
        return total;
    }

    std::optional<std::string> payload(std::size_t pos, std::uint64_t n) {
        if (!fits(pos, n)) return failed("an object runs past the end");
        payload_ += n;
        if (payload_ > kMaxPayload) return failed("expands into too much data");
        return std::string(b_.substr(pos, static_cast<std::size_t>(n)));
    }

    // The object as a value; expanded() has measured it and found no cycle.
    std::optional<Value> object(std::uint64_t index, int depth) {
        if (depth > kMaxDepth) return failed("nested too deeply");
        const auto h = head(index);
        if (!h) return std::nullopt;
        const unsigned type = h->type;
        const unsigned low = h->low;
        const unsigned marker = (type << 4) | low;
        std::size_t pos = h->pos;
        switch (type) {
            case 0x0:
                if (marker == 0x08) return Value(false);
                if (marker == 0x09) return Value(true);
                return failed("unsupported object (null or fill)");
            case 0x1:
                return integer(low, pos);
            case 0x2:
                return real(low, pos);
            case 0x3:
                if (marker != 0x33) break;
                return date(pos);
            case 0x4:
            case 0x5:
            case 0x6: {
                const auto n = count_of(low, pos);
                if (!n) return std::nullopt;
                if (type == 0x6) {
                    if (*n > end_ / 2) return failed("an object runs past the end");
                    auto units = payload(pos, *n * 2);
                    if (!units) return std::nullopt;
                    return Value(palvo_core::unicode::utf16_to_utf8(
                        *units, palvo_core::unicode::ByteOrder::BigEndian));
                }
                auto bytes = payload(pos, *n);
                if (!bytes) return std::nullopt;
                if (type == 0x4) return Value(Data{std::move(*bytes)});
                return Value(palvo_core::unicode::lossy_utf8(*bytes));
            }
            case 0x8: {
                const std::size_t width = low + 1;
                if (width > 8 || !fits(pos, width)) return failed("bad UID object");
                return Value(static_cast<std::int64_t>(be(pos, width)));
            }
            case 0xA:
            case 0xD:
                return container(*h, depth);
            default:
                break;
        }
        return failed("unsupported object type 0x" + hex(marker));
    }

    static std::string hex(std::size_t v) {
        constexpr const char* kHex = "0123456789abcdef";
        return {kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
    }

    std::optional<Value> integer(unsigned low, std::size_t pos) {
        if (low > 4) return failed("bad integer width");
        const std::size_t width = std::size_t{1} << low;
        if (!fits(pos, width)) return failed("an object runs past the end");
        if (width <= 8) return Value(static_cast<std::int64_t>(be(pos, width)));
        // 16 bytes, signed: kept only when it fits in 64 bits (an unsigned value
        // of 2^63 or more keeps its bits, as in the other forms).
        const std::uint64_t high = be(pos, 8);
        const std::uint64_t value = be(pos + 8, 8);
        const bool negative_fits = high == ~std::uint64_t{0} && (value >> 63) != 0;
        if (high != 0 && !negative_fits) return failed("an integer does not fit in 64 bits");
        return Value(static_cast<std::int64_t>(value));
    }

    std::optional<double> float_at(unsigned low, std::size_t pos) {
        if (low == 2 && fits(pos, 4))
            return static_cast<double>(
                std::bit_cast<float>(static_cast<std::uint32_t>(be(pos, 4))));
        if (low == 3 && fits(pos, 8)) return std::bit_cast<double>(be(pos, 8));
        return failed("bad real number");
    }

    std::optional<Value> real(unsigned low, std::size_t pos) {
        const auto d = float_at(low, pos);
        if (!d) return std::nullopt;
        return Value(*d);
    }

    std::optional<Value> date(std::size_t pos) {
        const auto d = float_at(3, pos);
        if (!d) return std::nullopt;
        if (!std::isfinite(*d) || *d < kFirstDate || *d >= kEndOfDates)
            return failed("a date is not a finite time between the years 1 and 9999");
        return Value(Date{*d});
    }

    std::optional<Value> container(const Head& h, int depth) {
        const auto refs = refs_of(h);
        if (!refs) return std::nullopt;
        auto child = [&](std::uint64_t k) -> std::optional<Value> {
            const auto ref = reference(refs->pos + k * ref_size_);
            if (!ref) return std::nullopt;
            return object(*ref, depth + 1);
        };
        if (h.type == 0xA) {
            Array items;
            for (std::uint64_t k = 0; k < refs->n; ++k) {
                auto item = child(k);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
            }
            return Value(std::move(items));
        }
        Dict entries;
        const std::uint64_t n = refs->n / 2;
        for (std::uint64_t k = 0; k < n; ++k) {
            auto key = child(k);
            if (!key) return std::nullopt;
            if (key->as_string() == nullptr) return failed("a dictionary key is not a string");
            auto item = child(n + k);
            if (!item) return std::nullopt;
            set_entry(entries, *key->as_string(), std::move(*item));
        }
        return Value(std::move(entries));
    }
};

}  // namespace

Result<Value> read_binary(std::string_view bytes) { return BinaryReader(bytes).document(); }

}  // namespace palvo_platform::plist::forms
