#include "kivra_ui/headless.hpp"

#include "kivra/app/app.hpp"
#include "kivra/tooling/install.hpp"
#include "kivra_ui/app.hpp"

namespace tavrin::kivra_ui {

base::Result<void> run_headless_app(std::vector<std::string> kivra_args) {
  // A bad option ends the process here, before anything of the desktop app starts.
  static const app::AppDescription description = app::tool_app(kivra_args);
  // The scene names of the tool's app; choosing one changes nothing yet, since the preview
  // scenes register their builders elsewhere.
  std::vector<kivra::playground::NamedScene<kivra::app::SceneState>> scenes;
  for (const std::string& name : description.scenes) scenes.push_back({name, nullptr});
  kivra::tooling::install();
  auto app = app::desktop_kivra_app(true, false, true).args(std::move(kivra_args)).scenes(std::move(scenes));
  if (auto ran = std::move(app).try_run(0, nullptr); !ran) return std::unexpected(base::Report(ran.error()));
  return {};
}

}  // namespace tavrin::kivra_ui
