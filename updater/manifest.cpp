// Strict reading of the release manifest with the JSON library's SAX reader,
// so that every fault is named with its line and column, then its checks.
#include "updater/manifest.hpp"

#include <array>
#include <limits>
#include <span>

#include "core/json.hpp"
#include "core/unicode.hpp"

namespace palvo_updater::manifest {

namespace {

namespace json = palvo_core::json;
using Json = json::Json;

// Turns the text of a release manifest into a ReleaseManifest and stops at the first fault.
// parse_manifest runs the JSON reader over ManifestReader, which keeps a stack of open records;
// the stack and the field tables together tell what the next value must be. A fitting scalar is
// stored at once, an opening bracket pushes a frame, and its end checks the record for
// completeness and pops it. The checks on version, schema, digests and file names start only once
// the whole text has been read. The reader and the parse share one offset variable, from which a
// fault's line and column are worked out.
enum class Want { Manifest, Artifact, Artifacts, U32, U64, Text, Ignore };
// What an open bracket stands for. Artifacts is the map from platform key to file, and Skip is
// anything below an unknown key or a surplus array element.
enum class Kind { Manifest, Artifact, Artifacts, Skip };

struct Field {
    std::string_view name;
    Want want;
};

// The position in this table is used three times: as the bit in Frame::seen, as the case number in
// store, and as the place of the value in the array form. Moving or inserting a row means changing
// store as well.
constexpr std::array<Field, 5> kManifestFields = {{
    {"schema", Want::U32},
    {"version", Want::Text},
    {"date", Want::Text},
    {"notes", Want::Text},
    {"artifacts", Want::Artifacts},
}};
// Bound by position to the second switch in store, in the same way as the table above.
constexpr std::array<Field, 3> kArtifactFields = {{
    {"file", Want::Text},
    {"sha256", Want::Text},
    {"size", Want::U64},
}};
// Stands for "no known field", so the value is read over. As the largest size_t it cannot collide
// with a table position.
constexpr std::size_t kNoField = std::numeric_limits<std::size_t>::max();

std::string_view record_name(Kind kind) {
    return kind == Kind::Manifest ? "ReleaseManifest" : "Artifact";
}

// Every kind but Manifest gets the artifact's fields, so callers must rule out Artifacts and Skip
// first, as key, expected_here and close do.
std::span<const Field> fields_of(Kind kind) {
    if (kind == Kind::Manifest) return kManifestFields;
    return kArtifactFields;
}

// One open object or array.
struct Frame {
    Kind kind;
    bool array = false;
    std::size_t index = 0;         // array form: elements read so far
    std::size_t field = kNoField;  // object form: the field of the current key
    // Bit i belongs to row i of the table: after "schema" and "date" it is 1 + 4 = 5, and close
    // then finds bit 1, "version", missing.
    unsigned seen = 0;             // object form: the fields given so far
};

// Builds a ReleaseManifest from the reader's events in document order, and
// stops at the first fault with its description.
class ManifestReader final : public nlohmann::json_sax<Json> {
  public:
    // Keeps a view of the text and a reference to the offset, so both must outlive the reader. The
    // offset is read only when a fault is put into words.
    ManifestReader(std::string_view text, const std::size_t& offset)
        : text_(text), offset_(offset) {}

    [[nodiscard]] const std::string& fault() const { return fault_; }
    [[nodiscard]] ReleaseManifest& manifest() { return manifest_; }

    // Each scalar event is wrapped as a Json value so that one function, scalar, does the checking
    // for all types. A false result from any event ends the parse.
    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool value) override { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t& /*text*/) override {
        return scalar(Json(value));
    }
    bool string(string_t& value) override { return scalar(Json(value)); }
    bool binary(binary_t& /*value*/) override { return fail("unexpected binary data"); }

    bool start_object(std::size_t /*elements*/) override { return open(false); }
    bool start_array(std::size_t /*elements*/) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // A key arrives only inside an object, so the stack is never empty here.
    bool key(string_t& name) override {
        Frame& top = stack_.back();
        if (top.kind == Kind::Artifacts) {
            // Kept until the artifact closes. Keys inside the artifact do not overwrite it, since
            // the top frame is then of another kind.
            map_key_ = name;
        } else if (top.kind != Kind::Skip) {
            const auto fields = fields_of(top.kind);
            // Without this reset the value of an unknown key would be stored in the field of the
            // key before it.
            top.field = kNoField;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != name) continue;
                if ((top.seen & (1U << i)) != 0) return fail("duplicate field `" + name + "`");
                top.seen |= 1U << i;
                top.field = i;
            }
        }
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& e) override {
        // A fault already recorded is more precise than the parser's own text and is kept.
        if (fault_.empty()) fault_ = json::reader_text(e.what());
        return false;
    }

  private:
    // The result is always false, so that a caller can record the fault and stop the parse in one
    // return statement.
    bool fail(const std::string& what) {
        fault_ = what + " at " + json::line_column(text_, offset_);
        return false;
    }

    // In the array form the count of finished elements is the field: after two elements of a
    // manifest, index 2 is "date". A sixth element has no field and is ignored here, but it is
    // still counted, so close can name the wrong length.
    [[nodiscard]] std::size_t current_field(const Frame& frame) const {
        if (!frame.array) return frame.field;
        return frame.index < fields_of(frame.kind).size() ? frame.index : kNoField;
    }

    [[nodiscard]] std::pair<Want, std::string_view> expected_here() const {
        // Nothing is open yet, so this is the outermost value, which must be the manifest itself.
        if (stack_.empty()) return {Want::Manifest, {}};
        const Frame& top = stack_.back();
        // Everything nested in a skipped value is skipped too, whatever its keys are called.
        if (top.kind == Kind::Skip) return {Want::Ignore, {}};
        if (top.kind == Kind::Artifacts) return {Want::Artifact, {}};
        const std::size_t field = current_field(top);
        if (field == kNoField) return {Want::Ignore, {}};
        const Field& f = fields_of(top.kind)[field];
        return {f.want, f.name};
    }

    bool wrong_kind(Want want, std::string_view found) {
        std::string expected = want == Want::Manifest   ? "struct ReleaseManifest"
                               : want == Want::Artifact ? "struct Artifact"
                                                        : "a map of platform keys to artifacts";
        if (want == Want::Artifacts) expected += " for field `artifacts`";
        return fail("invalid type: expected " + expected + ", found " + std::string(found));
    }

    // The value that just ended fills its place in the enclosing record.
    void finish_value() {
        if (stack_.empty()) return;
        Frame& top = stack_.back();
        // Only the array form of a record needs the count; objects go by their keys.
        if (top.array && top.kind != Kind::Skip) ++top.index;
    }

    // The caller has already checked the type; get would throw on a value of another type.
    void store(Kind kind, std::size_t field, const Json& value) {
        if (kind == Kind::Manifest) {
            switch (field) {
                case 0:
                    // The cast loses nothing, because scalar has read the number with the 32-bit
                    // maximum as its limit.
                    manifest_.schema = static_cast<std::uint32_t>(value.get<std::uint64_t>());
                    break;
                case 1:
                    manifest_.version = value.get<std::string>();
                    break;
                case 2:
                    manifest_.date = value.get<std::string>();
                    break;
                case 3:
                    manifest_.notes = value.get<std::string>();
                    break;
                default:
                    break;
            }
        } else {
            switch (field) {
                case 0:
                    artifact_.file = value.get<std::string>();
                    break;
                case 1:
                    artifact_.sha256 = value.get<std::string>();
                    break;
                case 2:
                    artifact_.size = value.get<std::uint64_t>();
                    break;
                default:
                    break;
            }
        }
    }

    bool scalar(const Json& value) {
        const auto [want, name] = expected_here();
        const std::string field = "invalid value for field `" + std::string(name) + "`: ";
        switch (want) {
            case Want::Ignore:
                break;
            case Want::Manifest:
            case Want::Artifact:
            case Want::Artifacts:
                return wrong_kind(want, json::describe(value));
            case Want::U32:
            case Want::U64: {
                const auto number =
                    want == Want::U32
                        ? json::read_uint(value, std::numeric_limits<std::uint32_t>::max())
                        : json::read_u64(value);
                if (!number) return fail(field + number.error());
                // Must come before finish_value, which moves the index of an array form on to the
                // next field.
                store(stack_.back().kind, current_field(stack_.back()), Json(*number));
                break;
            }
            case Want::Text:
                if (!value.is_string())
                    return fail(field + "expected a string, found " + json::describe(value));
                store(stack_.back().kind, current_field(stack_.back()), value);
                break;
        }
        finish_value();
        return true;
    }

    bool open(bool array) {
        const auto [want, name] = expected_here();
        switch (want) {
            case Want::Ignore:
                // A skipped bracket gets a frame of its own, so that its end pops that frame and
                // not the record around it.
                stack_.push_back({Kind::Skip, array});
                return true;
            case Want::Manifest:
                stack_.push_back({Kind::Manifest, array});
                return true;
            case Want::Artifact:
                // The same member serves one artifact after another, so nothing of the previous
                // one may remain.
                artifact_ = {};
                stack_.push_back({Kind::Artifact, array});
                return true;
            case Want::Artifacts:
                // An array has no keys, and without a platform key an artifact could not be filed.
                if (array) return wrong_kind(want, "an array");
                stack_.push_back({Kind::Artifacts, false});
                return true;
            case Want::U32:
            case Want::U64:
            case Want::Text:
                break;
        }
        const std::string expected = want == Want::Text ? "a string" : "an unsigned integer";
        return fail("invalid value for field `" + std::string(name) + "`: expected " + expected +
                    ", found " + (array ? "an array" : "an object"));
    }

    bool close() {
        // A copy, because the frame is still needed after pop_back has destroyed the original.
        const Frame frame = stack_.back();
        if (frame.kind == Kind::Manifest || frame.kind == Kind::Artifact) {
            const auto fields = fields_of(frame.kind);
            // Catches both directions: four elements are too few for a manifest, six too many.
            if (frame.array && frame.index != fields.size()) {
                return fail("invalid length " + std::to_string(frame.index) + ", expected struct " +
                            std::string(record_name(frame.kind)) + " with " +
                            std::to_string(fields.size()) + " elements");
            }
            // The array form skips this loop, since its length has already proved every field
            // present.
            for (std::size_t i = 0; !frame.array && i < fields.size(); ++i) {
                if ((frame.seen & (1U << i)) == 0)
                    return fail("missing field `" + std::string(fields[i].name) + "`");
            }
        }
        // The pop comes before finish_value, so that the finished record is counted in its parent
        // and not in itself.
        stack_.pop_back();
        // A platform key given twice replaces the earlier entry instead of failing, unlike a
        // repeated field.
        if (frame.kind == Kind::Artifact) manifest_.artifacts.insert_or_assign(map_key_, artifact_);
        finish_value();
        return true;
    }

    std::string_view text_;
    const std::size_t& offset_;
    std::vector<Frame> stack_;
    ReleaseManifest manifest_;
    Artifact artifact_;
    std::string map_key_;
    std::string fault_;
};

bool is_hex_digest(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (const char c : digest) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string>& artifact_keys_for() {
    static const std::vector<std::string> keys = {"macos"};
    return keys;
}

bool is_installable_file_name(std::string_view name) {
    auto ends_with = [name](std::string_view suffix) {
        // The strict comparison demands a character before the suffix: ".dmg" has 4 characters,
        // not more than 4, and is refused, while "a.dmg" passes.
        return name.size() > suffix.size() && palvo_core::unicode::ascii_equal_ignoring_case(
                                                  name.substr(name.size() - suffix.size()), suffix);
    };
    return ends_with(".dmg") || ends_with(".zip");
}

std::string not_installable(std::string_view file) {
    return std::string(file) +
           " is neither a disk image (.dmg) nor a zip archive (.zip); Palvo installs only those.";
}

std::optional<std::pair<std::string, Artifact>> listed_artifact(const ReleaseManifest& manifest) {
    for (const std::string& key : artifact_keys_for()) {
        const auto it = manifest.artifacts.find(key);
        if (it != manifest.artifacts.end()) return *it;
    }
    return std::nullopt;
}

// A manifest without a file for this platform is no error: the result is then a success that holds
// nothing.
std::expected<std::optional<std::pair<std::string, Artifact>>, std::string> artifact_for(
    const ReleaseManifest& manifest) {
    auto listed = listed_artifact(manifest);
    if (listed && !is_installable_file_name(listed->second.file))
        return std::unexpected(not_installable(listed->second.file));
    return listed;
}

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Bytes of non-ASCII letters fall outside every range listed, whether char is signed or not,
    // so such names are refused.
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '_' ||
                             c == '+' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::expected<ReleaseManifest, std::string> parse_manifest(std::string_view text) {
    std::size_t offset = 0;
    ManifestReader reader(text, offset);
    if (!json::sax_parse(text, reader, offset))
        return std::unexpected("Malformed manifest: " + reader.fault());
    ReleaseManifest& manifest = reader.manifest();

    // The trimmed text serves only this test; the version itself stays as written.
    if (palvo_core::unicode::trim(manifest.version).empty()) {
        return std::unexpected(std::string("The manifest carries no version."));
    }
    if (manifest.schema > 1) {
        return std::unexpected("Manifest schema " + std::to_string(manifest.schema) +
                               " is newer than this build understands.");
    }
    // The map is ordered by key and every platform's entry is checked, so a bad "linux" digest
    // refuses the manifest even when "macos" is in order.
    for (const auto& [key, artifact] : manifest.artifacts) {
        if (!is_hex_digest(artifact.sha256))
            return std::unexpected(artifact.file + " has no usable SHA256.");
        if (!is_safe_file_name(artifact.file)) {
            return std::unexpected(artifact.file + " is not a safe artifact file name.");
        }
    }
    // Only this platform's file is ever opened, so only its type matters.
    if (auto chosen = artifact_for(manifest); !chosen) return std::unexpected(chosen.error());
    // The name is a reference to the reader's member, so without the explicit move the whole
    // manifest would be copied.
    return std::move(manifest);
}

}  // namespace palvo_updater::manifest
