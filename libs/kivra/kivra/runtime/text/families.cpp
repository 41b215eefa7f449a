// The font families the text system lays text out in, followed when the thread's choice changes.

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

void TextSteps::follow_families(RuntimeCore& rt) {
  if (!rt.layout_.text || !rt.layout_.text->follow_chosen()) return;
  // Every text is laid out again in the new families.
  rt.commit_.memo.clear();
  rt.layout_.layout_store.mark_all_dirty();
  rt.frame_.needs_rebuild = true;
  rt.frame_.needs_relayout = true;
}

}  // namespace kivra::runtime
