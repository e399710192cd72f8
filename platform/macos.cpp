// The macOS implementation: starting system programs, the machine's identity,
// protected prefixes, running programs, path remarks, the Trash and volumes.
#include "platform/macos.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace palvo_platform::macos {

namespace rn = palvo_core::runner;

// A program that succeeds without printing gives an empty string, not an empty optional. Callers
// rely on that difference, for example to see whether a bootout worked.
std::optional<std::string> run(rn::Runner& runner, std::string_view program,
                               const std::vector<std::string>& args) {
    rn::Command command;
    command.program = std::string(program);
    command.args = args;
    auto output = runner.run(command);
    if (!output || !output->success()) return std::nullopt;
    // The result is an owned string, so nothing returned points into the decoded temporary.
    return std::string(palvo_core::unicode::trim(palvo_core::unicode::lossy_utf8(output->out)));
}

void quiet(rn::Runner& runner, std::string_view program, const std::vector<std::string>& args) {
    rn::Command command;
    command.program = std::string(program);
    command.args = args;
    (void)runner.run(command);
}

// Delegates, so that the defaults are filled in at one place.
MacOs::MacOs() : MacOs(Seams{}) {}

// Each empty seam is filled on its own, so a test may replace just some of them. Afterwards none
// is empty, and the methods use them without checking. The runner is not owned and must outlive
// this object.
MacOs::MacOs(Seams seams) : seams_(std::move(seams)) {
    if (seams_.runner == nullptr) seams_.runner = &rn::system_runner();
    if (!seams_.mount_table) seams_.mount_table = volumes::read_mount_table;
    if (!seams_.capacity) seams_.capacity = volumes::statvfs_for;
    if (!seams_.home) seams_.home = palvo_core::paths::home_dir;
}

std::optional<std::string> MacOs::run(std::string_view program,
                                      const std::vector<std::string>& args) const {
    // The namespace has to be spelled out: inside the class, plain `run` finds the member, which
    // hides the free function. The same holds for `quiet`.
    return macos::run(*seams_.runner, program, args);
}

void MacOs::quiet(std::string_view program, const std::vector<std::string>& args) const {
    macos::quiet(*seams_.runner, program, args);
}

std::string MacOs::os_version() const {
    std::string product = run(tools().sw_vers, {"-productVersion"}).value_or("");
    std::optional<std::string> build = run(tools().sw_vers, {"-buildVersion"});
    // With "14.5" and "23F79" the result is "macOS 14.5 (23F79)". If the build is unavailable or
    // empty, the parentheses are left out.
    if (build && !build->empty()) return "macOS " + product + " (" + *build + ")";
    return "macOS " + product;
}

std::string MacOs::hardware_model() const {
    // With -n, sysctl prints the value without its name, so the output can be used as it is.
    auto read = [&](const char* name) { return run(tools().sysctl, {"-n", name}); };
    std::string model = read("hw.model").value_or("");
    std::string processor = read("machdep.cpu.brand_string").value_or("");
    std::optional<std::string> split;
    // The core split needs both counts. If the first query fails, the second is not made and the
    // split is left out.
    if (auto performance = read("hw.perflevel0.physicalcpu")) {
        if (auto efficiency = read("hw.perflevel1.physicalcpu")) {
            split = *performance + "P+" + *efficiency + "E";
        }
    }
    std::string result = model;
    // The processor is added only if the model text does not already contain it. For example,
    // "Mac14,2", "Apple M2" and four cores of each kind give "Mac14,2 · Apple M2 · 4P+4E".
    if (!processor.empty() && model.find(processor) == std::string::npos) {
        result += " · " + processor;
    }
    if (split && !split->empty()) result += " · " + *split;
    return result;
}

std::vector<AppSource> MacOs::app_sources() const { return apps::app_sources(layout(), home()); }

Result<std::vector<AppInfo>> MacOs::list_apps(const CancelToken& cancel, Measure measure) const {
    return apps::list_apps(*this, layout().applications, cancel, measure);
}

std::vector<LeftoverRoot> MacOs::leftover_roots() const {
    return leftovers::leftover_roots(layout(), home());
}

Result<std::vector<Volume>> MacOs::volumes() const {
    // The mount table is read anew on each call, so volumes mounted since the last one are seen.
    auto list =
        volumes::volumes_from_mounts(volumes::mount_entries(seams_.mount_table()), seams_.capacity);
    // An empty list is reported as an error, so callers never receive success without volumes.
    if (list.empty()) return palvo_core::fail(PalvoError::other("could not read the mount table"));
    return list;
}

std::vector<std::filesystem::path> MacOs::mount_points() const {
    return volumes::mount_points(seams_.mount_table());
}

std::vector<std::filesystem::path> MacOs::protected_prefixes() const {
    // This is the Library in the user's home; layout().library is the machine's. The paths are
    // only put together here, without checking that they exist.
    std::filesystem::path library = home() / "Library";
    return {
        layout().system,
        layout().library / "Apple",
        library / "Keychains",
        library / "Mail",
        library / "Messages",
        library / "Photos",
        library / "Application Support/MobileSync",
        library / "Application Support/CloudDocs",
        library / "Containers/com.apple.Safari",
    };
}

std::vector<std::string> MacOs::running_executables() const {
    // The "=" after comm gives the column an empty heading, so ps prints no header line that could
    // be mistaken for a program.
    std::optional<std::string> listing = run(tools().ps, {"-axo", "comm="});
    std::vector<std::string> out;
    // A failed ps gives the same empty list as no programs, so callers can't tell the two apart.
    if (!listing) return out;
    for (std::string_view line : palvo_core::unicode::lines(*listing)) {
        out.emplace_back(palvo_core::unicode::trim(line));
    }
    return out;
}

std::optional<std::string> MacOs::inspect_path(const std::filesystem::path& path) const {
    std::error_code ec;
    // Tested first, because a container's own folder also lies inside Library/Containers and would
    // otherwise get the more general remark. The error_code overload reports a failed check as
    // false instead of throwing.
    if (std::filesystem::exists(path / ".com.apple.containermanagerd.metadata.plist", ec)) {
        return "sandboxed container (removing the whole folder is safe)";
    }
    if (palvo_core::paths::is_at_or_inside(home() / "Library/Containers", path,
                                           palvo_core::paths::CaseRule::Sensitive))
        return "inside a sandboxed container";
    return std::nullopt;
}

void MacOs::reveal_trash() const {
    // The outcome of `open` is ignored, so the caller does not learn whether a window appeared.
    quiet(tools().open, {palvo_core::unicode::lossy_utf8((home() / ".Trash").native())});
}

Result<std::filesystem::path> MacOs::trash_target() const {
    std::filesystem::path trash = home() / ".Trash";
    std::error_code ec;
    // A missing Trash folder, or one that can't be examined, ends as "nothing to do". The folder
    // is not created here.
    if (std::filesystem::is_directory(trash, ec)) return trash;
    return palvo_core::fail(PalvoError::nothing_to_do());
}

}  // namespace palvo_platform::macos
