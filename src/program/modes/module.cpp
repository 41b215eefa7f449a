#include "modes/modes.hpp"

// The run modes' module's one entry, which the executable looks up by name.
extern "C" __attribute__((visibility("default"))) int tavrin_run_mode(int argc, char** argv) {
  return tavrin::modes::main(argc, argv);
}

#ifdef TAVRIN_MODES_LINKED
#include "entry/entry.hpp"

// The modes linked into the executable (the sanitizer builds): the entry calls them directly.
int tavrin::run_in_modes(int argc, char** argv) { return tavrin_run_mode(argc, argv); }
#endif
