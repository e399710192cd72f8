// The entry of the palvo program.
#include "desktop/shell/run.hpp"

namespace palvo_desktop {

[[noreturn]] void main() { palvo_desktop_lib::run(); }

}  // namespace palvo_desktop

int main() { palvo_desktop::main(); }
