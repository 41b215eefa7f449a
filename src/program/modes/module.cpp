#include "modes/modes.hpp"

// The run modes' module's one entry, which the executable looks up by name.
extern "C" __attribute__((visibility("default"))) int tavrin_run_mode(int argc, char** argv) {
  return tavrin::modes::main(argc, argv);
}
