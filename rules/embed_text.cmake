# Writes OUTPUT, a C++ source that defines palvo_rules::builtin_rule_text()
# over the bytes of INPUT. Run as: cmake -DINPUT=... -DOUTPUT=... -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line of output per line of the text keeps the generated file readable.
string(REPLACE "0x0a," "0x0a,\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} at build time; do not edit.
#include \"rules/builtin.hpp\"

namespace palvo_rules {
namespace {
constexpr unsigned char kText[] = {
    ${bytes}
};
}  // namespace

std::string_view builtin_rule_text() {
    return {reinterpret_cast<const char*>(kText), ${byte_count}};
}

}  // namespace palvo_rules
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
