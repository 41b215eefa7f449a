#include "kivra_ui/app.hpp"

#include <algorithm>

#include "kivra_ui/scenes.hpp"
#include "labs/labs.hpp"

namespace tavrin::kivra_ui::app {
namespace {

AppDescription base_description() {
  AppDescription d;
  d.name = "Tavrin";
  d.window = {980, 760};
  d.min_window = Size{860, 560};
  d.fonts = {{"Inter", "Regular"}, {"Inter", "SemiBold"}, {"IBM Plex Mono", "Regular"}};
  return d;
}

void add_playground(AppDescription& d) {
  d.playground = true;
  for (const auto& scene : scenes::SCENES) d.scenes.emplace_back(scene.id);
  d.stories = StoriesWindow{"Tavrin window", {980, 760}, {"Prototypes", "Window", "Linux & Windows"}};
}

bool has(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

AppDescription desktop_app() {
  AppDescription d = base_description();
  add_playground(d);
  return d;
}

AppDescription tool_app(const std::vector<std::string>& args) {
  AppDescription d = base_description();
  d.tooling_run = has(args, "--list-scenes") || has(args, "--video") || has(args, "--snap");
  if (has(args, "--playground") && labs::playground_enabled()) {
    add_playground(d);
  } else {
    d.scenes = {"live", "portal-mouse"};
  }
  d.args = args;
  return d;
}

}  // namespace tavrin::kivra_ui::app
