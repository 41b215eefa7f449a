#include "marvex_helper/sck_probe.hpp"

namespace marvex_helper {

int sck_probe(const Arguments&) { return fail("sck-probe is not supported on Linux"); }

}  // namespace marvex_helper
