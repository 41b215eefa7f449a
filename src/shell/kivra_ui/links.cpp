#include "kivra_ui/links.hpp"

#include "base/log.hpp"
#include "kivra_ui/window/deep_link.hpp"

namespace tavrin::kivra_ui {

namespace {
constexpr const char* kTarget = "tavrin::kivra_ui";
}

void open_link(DesktopWindowState& state, std::string_view link, kivra::el::tx::Tx& tx, const LinkReach& reach) {
  const auto settings_link = deep_link::parse(link);
  if (std::holds_alternative<deep_link::NotSettingsLink>(settings_link)) {
    if (auto story = story_link::parse(link)) {
      if (auto why = story_link::open(*story, tx, reach.playground)) {
        BASE_WARN(kTarget, "a story link opened only the window", {"story", story->story}, {"error", *why});
      }
    } else {
      BASE_WARN(kTarget, "ignored a link opened with Tavrin", {"error", story.error()});
    }
  } else if (const auto* invalid = std::get_if<deep_link::InvalidLink>(&settings_link)) {
    BASE_WARN(kTarget, "ignored a link opened with Tavrin", {"error", invalid->error});
  } else {
    deep_link::apply(state, settings_link, tx);
  }
  if (reach.show_app) reach.show_app();
}

}  // namespace tavrin::kivra_ui
