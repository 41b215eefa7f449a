#include "kivra/tooling/windows.hpp"

#include <cstdio>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"

namespace kivra::tooling {

void run_headless(const HeadlessWindow& window, const windows::RunOptions& options) {
  base::json::Value line = base::json::Value::object();
  line["window"] = window.key;
  line["width"] = window.size_points.width;
  line["height"] = window.size_points.height;
  line["transparent"] = window.transparent;
  line["snap"] = options.snap.has_value();
  if (options.frames) line["frames"] = *options.frames;
  std::printf("kivra-headless %s\n", base::json::to_text(line, base::json::Style::compact).c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "kivra: this build has no offscreen renderer; nothing was drawn\n");
}

std::expected<void, WindowRunnerError> headless_window(windows::SpecList specs, const windows::RunOptions& options,
                                                       bool accessory) {
  (void)accessory;
  specs = flatten_specs(std::move(specs));
  if (options.list_windows) {
    for (const auto& spec : specs) std::printf("%s\n", spec->key().c_str());
    std::fflush(stdout);
    return {};
  }
  if (specs.empty()) return std::unexpected(WindowRunnerError{"the app created no windows"});
  if (options.desktop) args::die("the --desktop run is not available in this build of Kivra");
  std::size_t index = 0;
  if (options.window) {
    bool found = false;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i]->key() == *options.window) {
        index = i;
        found = true;
        break;
      }
    }
    if (!found) args::die("no window " + *options.window + "; use --list-windows");
  }
  run_headless(HeadlessWindow{specs[index]->key(), {}, false}, options);
  return {};
}

void finish_trace() {}

}  // namespace kivra::tooling
