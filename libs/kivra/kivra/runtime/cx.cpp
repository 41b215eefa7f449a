#include "kivra/runtime/cx.hpp"

namespace kivra::runtime::cx {
namespace {
// The build context of the view being built on this thread: views take no context parameter,
// so the rebuild makes its context current for the view's run.
thread_local Cx* current_cx = nullptr;
}  // namespace

std::optional<layout_read::Box> Cx::read_layout(std::string_view key, std::source_location at) {
  layout_read::note_read_at(reads, key, layout_read::DefaultComparison{}, at);
  return layout_read::seen_rect(boxes, key);
}

Cx* current() { return current_cx; }

Scope::Scope(Cx& cx) : before_(std::exchange(current_cx, &cx)) {}
Scope::~Scope() { current_cx = before_; }

}  // namespace kivra::runtime::cx
