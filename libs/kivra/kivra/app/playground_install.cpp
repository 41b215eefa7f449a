#include "kivra/app/playground_install.hpp"

#include <cstdio>
#include <cstdlib>

#include "kivra/platform/prefs.hpp"

namespace kivra::app {

namespace {
playground::Held held_of(SceneState state) { return playground::Held{state.owner(), state.states().app()}; }
}  // namespace

playground::WindowParts window_parts(const MainWindow& description, const std::function<SceneState()>& maker,
                                     const std::vector<playground::NamedScene<SceneState>>& scenes) {
  playground::WindowParts parts;
  for (const auto& scene : scenes) {
    auto apply = scene.apply;
    parts.scenes.push_back(playground::Scene{std::string(scene.name), [apply](playground::Held& held) {
                                               if (apply == nullptr) return;
                                               SceneState state = SceneState::adopt(held.owner, held.states());
                                               apply(state);
                                               held = held_of(std::move(state));
                                             }});
  }
  auto initial = description.initial_state;
  parts.app_state = [maker, initial] {
    if (maker) return held_of(maker());
    return initial != nullptr ? held_of(initial()) : playground::Held{};
  };
  parts.scene_tick = description.tick;
  auto view = description.view;
  if (view != nullptr) {
    parts.view = [view](states::States& staged) {
      SceneState state = SceneState::adopt(nullptr, staged);
      return view(state);
    };
  }
  return parts;
}

playground::widths::Widths prefs_widths(std::string app_id) {
  playground::widths::Widths out;
  out.load = [app_id] {
    const prefs::PanelWidths w = prefs::read_panel_widths(app_id);
    return std::pair{w.sidebar, w.side};
  };
  out.save = std::make_shared<const std::function<void(float, float)>>(
      [app_id](float sidebar, float side) { prefs::store_panel_widths(app_id, prefs::PanelWidths{sidebar, side}); });
  return out;
}

void install_playground(runtime::RuntimeCore& rt, std::optional<playground::PlaygroundSpec> spec, playground::WindowParts parts,
                        std::string_view app_id, const std::optional<windows::Playground>& option,
                        const std::optional<std::string>& variant, bool desktop) {
  if (spec && desktop && !spec->widths.load && !spec->widths.save) spec->widths = prefs_widths(std::string(app_id));
  std::unique_ptr<playground::Playground> installed;
  auto made = playground::open_for_run(installed, std::move(spec), std::move(parts), desktop, option.has_value(),
                                       option ? option->story : std::nullopt, variant);
  if (!made) {
    const std::string line = made.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::exit(2);
  }
  if (installed) rt.install_playground(std::move(installed));
  rt.retarget_states();
}

}  // namespace kivra::app
