#include "kivra_kit/overlay.hpp"

#include "kivra/theme/theme.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/scroll_bar.hpp"

namespace kivra_kit {

namespace overlay {

kivra::el::El raised(const kit::Kit& kit, kivra::el::El element, float radius) {
  kit::Color border = kit.border_line;
  border.a = 0.5F;
  if (kit.blend_base) border = kivra::theme::for_blend(border, *kit.blend_base);
  std::move(element).radius(radius).bg(kit.surface_raised_stronger).border(border, 1);
  actions::add_shadows(element, kit, kit.shadow_md);
  return element;
}

}  // namespace overlay

namespace popover {

kivra::el::El fit_scroll(kivra::el::El element) {
  return kivra::el::group().key("scroll").column().w_full().shrink().min_h(0).scroll_y().child(std::move(element));
}

kivra::el::El anchored(const kit::Kit& kit, kivra::el::El element, const std::string& anchor, std::uint8_t placement,
                       float gap) {
  // Side: 0 above, 1 below, 2 left, 3 right; alignment: 0 start, 1 centre, 2 end.
  static constexpr std::uint8_t SIDE[9] = {0, 0, 0, 1, 1, 1, 2, 3, 3};
  static constexpr std::uint8_t ALIGN[9] = {1, 0, 2, 1, 0, 2, 1, 1, 0};
  const std::uint8_t p = placement > 8 ? 8 : placement;
  kivra::el::Anchor a;
  a.key = anchor;
  a.gap = gap;
  a.side = SIDE[p];
  a.align = ALIGN[p];
  a.fit = p <= 5;
  kivra_motion::transition::Transition pop;
  pop.enter = kivra_motion::spring::Spring::new_(0.25F, 0);
  pop.exit = kivra_motion::spring::Spring::new_(0.1F, 0);
  pop.enter_pose.opacity = pop.exit_pose.opacity = 0;
  pop.enter_pose.scale = pop.exit_pose.scale = 0.96F;
  // Out of the flow of whatever holds it: the rows after it keep their places, and it is as wide
  // as its own content needs, not as its container.
  return std::move(element)
      .absolute(0, 0)
      .anchor(std::move(a))
      .transition(pop)
      .motion_intent(32)
      .motion(kit.spring_standard.duration, kit.spring_standard.bounce);
}

kivra::el::El scroll_area(const kit::Kit& kit, const std::string& id, kivra::el::El content) {
  return scroll_bar::scroll_bar(kit, id + "-scroll-area", "scroll", fit_scroll(std::move(content)))
      .column()
      .w_full()
      .shrink()
      .min_h(0);
}

}  // namespace popover

}  // namespace kivra_kit
