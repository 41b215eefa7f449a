// capture-run: drives the capture libraries without the app, for tests and for looking at what
// a capture would become. Each subcommand reads its input from files and prints its results.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "capture_run/core_run.hpp"
#include "capture_run/handoff_run.hpp"
#include "capture_run/helper_run.hpp"
#include "capture_run/keyframes_run.hpp"
#include "capture_run/record_run.hpp"
#include "capture_run/render_run.hpp"
#include "capture_run/targets_run.hpp"

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "keyframes" && argc == 3) return capture_run::run_keyframes(argv[2]);
  if (command == "render" && argc == 4) return capture_run::run_render(argv[2], argv[3]);
  if (command == "record") return capture_run::run_record(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "core") return capture_run::run_core(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "helper") return capture_run::run_helper(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "targets") {
    if (const int status = capture_run::run_targets(std::vector<std::string>(argv + 2, argv + argc)); status != 2)
      return status;
  }
  if (command == "handoff") {
    if (const int status = capture_run::run_handoff(std::vector<std::string>(argv + 2, argv + argc)); status != 2)
      return status;
  }
  std::fputs("usage: capture-run keyframes FIXTURE.json\n"
             "       capture-run render FIXTURE.json FOLDER\n"
             "       capture-run record --screen fake:FILE --recorder fake | --screen x11 [options]\n"
             "       capture-run core --out DIR [--duration MS] [--system-audio FILE] [--microphone SOURCE] [--clicks yes] [--frames MS]\n"
             "       capture-run helper permissions|probe MOVIE|frames MOVIE (--every MS | --at MS,MS...) [--max-edge N]\n"
             "       capture-run handoff copy REF | paste REF | open PATH\n"
             "       capture-run targets displays | windows | resolve window:ID|region:X,Y,W,H|point:X,Y\n",
             stderr);
  return 2;
}
