#pragma once
// Tests' writable view of a runtime's records: a case that needs a record in some state writes it
// here, where the runtime's own entry points would take many frames to get it there. Product code
// never includes this; a record changes through its concern's entry points and steps.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

struct RuntimeTestAccess {
  RuntimeCore& rt;
  records::Window& window() const { return rt.window_; }
  records::Requests& requests() const { return rt.requests_; }
  records::Clock& clock() const { return rt.clock_; }
  records::Frame& frame() const { return rt.frame_; }
  records::Commit& commit() const { return rt.commit_; }
  records::Arena& arena() const { return rt.arena_; }
  records::Layout& layout() const { return rt.layout_; }
  records::Reads& reads() const { return rt.reads_; }
  records::Paint& paint() const { return rt.paint_; }
  records::Presence& presence() const { return rt.presence_; }
  records::Motion& motion() const { return rt.motion_; }
  records::Growth& growth() const { return rt.growth_; }
  records::Flight& flight() const { return rt.flight_; }
  records::VirtualRows& virtual_rows() const { return rt.virtual_rows_; }
  records::Scrolling& scrolling() const { return rt.scrolling_; }
  records::Focus& focus() const { return rt.focus_; }
  records::Keys& keys() const { return rt.keys_; }
  records::Selection& selection() const { return rt.selection_; }
  records::Pointer& pointer() const { return rt.pointer_; }
  records::Hover& hover() const { return rt.hover_; }
  records::FileDrag& file_drag() const { return rt.file_drag_; }
  records::Accessibility& accessibility() const { return rt.accessibility_; }
  records::Listing& listing() const { return rt.listing_; }
  records::Tooling& tooling() const { return rt.tooling_; }
  records::Live& live() const { return rt.live_; }
};

// Found by argument-dependent lookup from any test: `test_access(rt).paint().draws.clear()`.
inline RuntimeTestAccess test_access(RuntimeCore& rt) { return RuntimeTestAccess{rt}; }

}  // namespace kivra::runtime
