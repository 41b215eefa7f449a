// A node that leaves is still drawn through its exit: a secret it showed is hidden again first,
// so that a fading password field or revealed secret never shows its content.

#include <algorithm>

#include "kivra/el/el.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/elision.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

void CommitSteps::conceal_leaving_text(RuntimeCore& rt, std::uint32_t at) {
  types::Node& node = rt.arena_.nodes[at];
  const auto element = std::ranges::find(rt.presence_.leaving_elements, node.id, &std::pair<types::NodeId, el::El>::first);
  el::El* left = element != rt.presence_.leaving_elements.end() ? &element->second : nullptr;
  // The element's own copy of its editor; the one the app holds keeps what was typed.
  if (left != nullptr && left->input_record && left->input_record->editor) left->input_record->editor->conceal();
  if (!node.text || !node.text->concealed || !node.text->reveal) return;
  auto spec = std::make_shared<el::text_spec::TextSpec>(*node.text);
  spec->conceal();
  node.text = spec;
  if (left != nullptr && left->text_part) make_mut(left->text_part).conceal();
  const auto kept = std::ranges::find(rt.presence_.leaving_texts, node.id, &records::Presence::LeavingText::id);
  if (kept == rt.presence_.leaving_texts.end()) return;
  kept->elision.reset();
  kept->layout = nullptr;
  if (!rt.layout_.text) return;
  // Laid out again for the last box it had, as the commit lays out every text.
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const float width = std::max(node.box.width() - kept->insets[0] - kept->insets[2], 0.0F) * s;
  kept->layout = rt.layout_.text->layout_for_spec(*spec, spec->wrap ? text::hash::WrapWidth::of(width) : text::hash::WrapWidth::none(),
                                       text_layout::layout_alignment(*spec), s);
  if (spec->truncate && kept->layout && kept->layout->width() > width) {
    text_layout::ElidedLayout elided = text_layout::truncated(*rt.layout_.text, *spec, s, width);
    kept->layout = std::move(elided.layout);
    kept->elision = elided.elision;
  }
}

}  // namespace kivra::runtime
