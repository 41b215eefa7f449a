#include "kivra_ui/stories/capsule_stories.hpp"

#include <string>
#include <utility>

#include "kivra/el/tx.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/capture_capsule/view.hpp"

namespace tavrin::kivra_ui::capsule_stories {

namespace {

namespace cc = capture_capsule;
namespace pg = kivra::playground;
using Story = pg::Story<cc::CapsuleScene>;

// The stage: the capsule's overlay, as wide as the app's, at the stage's top left.
kivra::el::El stage(cc::CapsuleScene& scene) {
  const bool dark = kivra::theme::current() == kivra::theme::Appearance::dark;
  const auto& kit = kivra_theme_rozodedu::kit(dark);
  auto overlay = kivra::el::group()
                     .key("capsule-story-overlay")
                     .w(cc::surface::kOverlayWidth)
                     .h(120)
                     .child(cc::view::build(scene, cc::view::Context{dark, 1.0F, false}));
  return kivra::el::group().key("capsule-story").w_full().h_full().bg(kit.bg_base).child(std::move(overlay));
}

Story story(std::string path, cc::ModelPhase phase, bool recording) {
  return Story::make(std::move(path),
                     [phase = std::move(phase), recording] {
                       cc::CapsuleScene scene;
                       scene.model.phase = phase;
                       // The pointer over the capsule holds a timed phase, so a copied story stays up.
                       scene.model.hovered = true;
                       if (recording) scene.recording_since = 0.0;
                       return scene;
                     })
      .with_view(stage)
      .with_frame([](cc::CapsuleScene& scene, kivra::el::tx::Tx& tx, double now) { return cc::step(scene, tx, now); });
}

}  // namespace

std::vector<Story> stories() {
  std::vector<Story> out;
  auto choosing = story("Prototypes/Capture capsule/Choosing", cc::model_phase::Selecting{cc::kTargetArea}, false);
  for (const auto& [name, target] : {std::pair{"Area", cc::kTargetArea}, std::pair{"Window", cc::kTargetWindow},
                                     std::pair{"Screen", cc::kTargetScreen}}) {
    choosing.variants.push_back({name, [target](cc::CapsuleScene& scene) {
                                   scene.model.phase = cc::model_phase::Selecting{target};
                                 }});
  }
  out.push_back(std::move(choosing));
  out.push_back(story("Prototypes/Capture capsule/Recording", cc::model_phase::Recording{}, true));
  out.push_back(story("Prototypes/Capture capsule/Copied", cc::model_phase::Copied{}, false));
  return out;
}

}  // namespace tavrin::kivra_ui::stories::capsule_stories
