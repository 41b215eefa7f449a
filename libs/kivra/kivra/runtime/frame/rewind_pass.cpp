// The frame pass's part of the rewind tape: after the last paint, every keyed element that is
// visible in this frame is recorded where it was drawn and how opaque it was.

#include "kivra/rewind/rewind.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/frame/steps.hpp"

namespace kivra::runtime {

void FrameSteps::record_rewind(RuntimeCore& rt) {
  if (!rt.tooling_.rewind_tape) return;
  // A poisoned rewind is recorded all the same: the tape's own state is whole after every call.
  auto guard = rt.tooling_.rewind_tape->lock();
  rewind::tape::Tape& tape = guard.tape();
  if (tape.paused) return;
  tape.begin(rt.clock_.now, rt.window_.width, rt.window_.height);
  const auto& screen = rt.paint_.paint_scratch.screen;
  const auto& visible_now = rt.paint_.paint_scratch.visible;
  if (screen.size() == rt.arena_.nodes.size() && rt.arena_.inherited.size() == rt.arena_.nodes.size() && rt.arena_.boxes.size() == rt.arena_.nodes.size()) {
    for (std::size_t i = 0; i < rt.arena_.nodes.size(); ++i) {
      const types::Node& node = rt.arena_.nodes[i];
      if (!node.key || (i < visible_now.size() && visible_now[i] == 0)) continue;
      const render::Vec4& r = screen[i];
      tape.record(node.id, rewind::tape::quantize({r[0], r[1], r[2], r[3]}, rt.arena_.inherited[i].opacity),
                  [&] { return *node.key; });
    }
  }
  tape.end();
}

}  // namespace kivra::runtime
