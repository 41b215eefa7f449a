#include "kivra/runtime/rebuild/cx.hpp"


namespace kivra::runtime::cx {
namespace {
// The build context of the view being built on this thread: views take no context parameter,
// so the rebuild makes its context current for the view's run.
thread_local Cx* current_cx = nullptr;
}  // namespace

namespace {
std::optional<memo::Rect> observed_rect(const layout_read::OptionalBox& seen) {
  if (!seen) return std::nullopt;
  return memo::Rect{seen->x0, seen->y0, seen->x1 - seen->x0, seen->y1 - seen->y0};
}
}  // namespace

std::optional<layout_read::Box> Cx::read_layout(std::string_view key, std::source_location at) {
  layout_read::note_read_at(reads, key, layout_read::DefaultComparison{}, at);
  std::optional<layout_read::Box> seen = layout_read::seen_rect(boxes, key);
  // A memoised subtree that reads a box depends on it: its memo scope records what it saw, so
  // that the subtree is not reused blind to the box.
  memo::read_layout(key, observed_rect(seen));
  return seen;
}

void Cx::note_in_memo(std::string_view key, const layout_read::OptionalBox& seen, std::shared_ptr<const void> mapping) {
  memo::read_layout_with(key, std::nullopt, std::move(mapping), observed_rect(seen));
}

void Cx::merge_child(Cx child) {
  reduce_motion = child.reduce_motion;
  out_b = child.out_b;
  raised = raised || child.raised;
  for (const layout_read::LayoutRead& read : child.reads) {
    layout_read::note_read_at(reads, read.key, read.comparison, read.at);
  }
  caret_read = caret_read || child.caret_read;
}

Cx* current() { return current_cx; }

namespace {
bool memo_read_holds(const memo::Read& read) {
  const Cx* cx = current();
  return cx != nullptr && read.kind == 1 && observed_rect(layout_read::seen_rect(cx->boxes, read.key)) == read.rect;
}
void remake_memo_read(const memo::Read& read) {
  if (Cx* cx = current()) (void)cx->read_layout(read.key);
}
}  // namespace

memo::ReadCheck memo_read_check() { return {&memo_read_holds, &remake_memo_read}; }

Scope::Scope(Cx& cx) : before_(std::exchange(current_cx, &cx)) {}
Scope::~Scope() { current_cx = before_; }

}  // namespace kivra::runtime::cx
