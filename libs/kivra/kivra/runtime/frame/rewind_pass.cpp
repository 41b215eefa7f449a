// The frame pass's part of the rewind tape: after the last paint, every keyed element that is
// visible in this frame is recorded where it was drawn and how opaque it was.

#include "kivra/rewind/rewind.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

void RuntimeCore::record_rewind() {
  if (!tooling_.rewind_tape) return;
  // A poisoned rewind is recorded all the same: the tape's own state is whole after every call.
  auto guard = tooling_.rewind_tape->lock();
  rewind::tape::Tape& tape = guard.tape();
  if (tape.paused) return;
  tape.begin(clock_.now, window_.width, window_.height);
  const auto& screen = paint_.paint_scratch.screen;
  const auto& visible_now = paint_.paint_scratch.visible;
  if (screen.size() == arena_.nodes.size() && arena_.inherited.size() == arena_.nodes.size() && arena_.boxes.size() == arena_.nodes.size()) {
    for (std::size_t i = 0; i < arena_.nodes.size(); ++i) {
      const types::Node& node = arena_.nodes[i];
      if (!node.key || (i < visible_now.size() && visible_now[i] == 0)) continue;
      const render::Vec4& r = screen[i];
      tape.record(node.id, rewind::tape::quantize({r[0], r[1], r[2], r[3]}, arena_.inherited[i].opacity),
                  [&] { return *node.key; });
    }
  }
  tape.end();
}

}  // namespace kivra::runtime
