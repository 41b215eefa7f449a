#pragma once
// "sck-probe": a check of the screen capture framework of another system; there is nothing on
// Linux for it to look at.

#include "marvex_helper/command_line.hpp"

namespace marvex_helper {

int sck_probe(const Arguments& arguments);

}  // namespace marvex_helper
