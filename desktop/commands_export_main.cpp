// Prints the names of the dispatcher's commands as JSON, from its own table;
// with --check FILE, compares them with the commands that file calls instead
// (the interface's command wrappers, each `invoke<...>('name', ...)`) and fails
// when the two sets differ, naming what each side lacks.
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "core/export_check.hpp"
#include "core/json.hpp"
#include "desktop/app.hpp"

namespace {

using palvo_core::export_check::Verdict;
using palvo_core::json::Json;

// The first argument of every invoke call: a quoted name after `invoke`, its
// optional type arguments and the opening parenthesis.
std::set<std::string> invoked_names(const std::string& source) {
    static const std::regex call(R"re(\binvoke\s*(?:<[^()]*>)?\s*\(\s*(['"`])([^'"`]*)\1)re");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[2].str());
    }
    return names;
}

// The names in `from` that `in` lacks, as a JSON list.
Json missing(const std::set<std::string>& from, const std::set<std::string>& in) {
    Json list = Json::array();
    for (const std::string& name : from) {
        if (!in.contains(name)) list.push_back(name);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const auto table = palvo_desktop_lib::app::command_names();
    Json names = Json::array();
    for (const std::string_view name : table) names.push_back(std::string(name));
    const std::set<std::string> native(table.begin(), table.end());
    return palvo_core::export_check::run(
        argc, argv, names, [&](const std::string& file, const std::string& text) -> Verdict {
            const std::set<std::string> called = invoked_names(text);
            if (called != native) {
                const Json differences = {{"notCalledByTheInterface", missing(native, called)},
                                          {"unknownToTheDispatcher", missing(called, native)}};
                return std::unexpected(file + " differs from the dispatcher's commands:\n" +
                                       palvo_core::json::dump_pretty(differences));
            }
            return file + " calls exactly the dispatcher's " + std::to_string(native.size()) +
                   " commands";
        });
}
