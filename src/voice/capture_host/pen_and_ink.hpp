#pragma once
// The pen, the ink and the capsule of screen capture as the listener's capture shortcuts, the
// capture host's input thread and the capture views share them. The listener owns one and hands
// it to each capture host it starts; the shell's assembly hands the same one to the capture views.

#include "capture_host/ink.hpp"
#include "capture_host/input.hpp"
#include "capture_host/pen.hpp"
#include "capture_host/sink/capsule_sink.hpp"

namespace tavrin::capture_host {

struct PenAndInk {
  // The pen's changes ring the ink overlay's doorbell, as the capture's input does.
  PenAndInk() {
    pen.on_change([this] { ink.poke(); });
  }
  PenAndInk(const PenAndInk&) = delete;
  PenAndInk& operator=(const PenAndInk&) = delete;

  pen::Pen pen;
  // The running capture's ink, which the ink overlay draws.
  ink::RunningInk ink;
  // The capsule's area, inside which presses do not reach the capture.
  CapsulePlace capsule;
  // The capsule's sink, which the ink overlay tells of each pen change.
  sink::CapsuleSinkSlot capsule_sink;
};

}  // namespace tavrin::capture_host
