#include "lib.hpp"

namespace lumivane {
int run(int, char**) { return 0; }
}  // namespace lumivane
