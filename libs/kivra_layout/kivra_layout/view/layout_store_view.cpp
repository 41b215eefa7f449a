#include "kivra_layout/view/layout_store_view.hpp"

namespace kivra_layout::view {

LayoutStoreView::LayoutStoreView(store::LayoutStore& store, LeafMeasure measure)
    : store_(store), measure_(std::move(measure)), buffer_(store.unpacked()), run_(++buffer_.run) {
  // Sized once, before the run: a style handed out must not move while the run reads it.
  if (buffer_.styles.size() < store.slot_count()) {
    buffer_.styles.resize(store.slot_count());
    buffer_.runs.resize(store.slot_count(), 0);
  }
}

const style::Style& LayoutStoreView::style(engine::NodeId node) {
  const style::CompactStyle& compact = store_.slot(node).style;
  if (const style::Style* boxed = compact.boxed()) return *boxed;
  if (node < buffer_.runs.size() && buffer_.runs[node] != 0) return buffer_.styles[node];
  return unpack(node, compact);
}

// Out of line: a run reads each style several times and unpacks it at most once, so the reads
// stay a few instructions each.
const style::Style& LayoutStoreView::unpack(engine::NodeId node, const style::CompactStyle& compact) {
  if (node < buffer_.styles.size()) {
    buffer_.styles[node] = compact.to_style();
    buffer_.runs[node] = run_;
    return buffer_.styles[node];
  }
  if (unpacked_.size() <= node) unpacked_.resize(store_.slot_count());
  if (!unpacked_[node]) unpacked_[node] = std::make_unique<style::Style>(compact.to_style());
  return *unpacked_[node];
}

std::optional<engine::LayoutOutput> LayoutStoreView::cache_get(engine::NodeId node, const engine::LayoutInput& input) {
  auto hit = store_.slot(node).cache.get(input);
  ++(hit ? cache_hits : cache_misses);
  return hit;
}

void LayoutStoreView::cache_store(engine::NodeId node, const engine::LayoutInput& input,
                                  const engine::LayoutOutput& output) {
  store_.slot(node).cache.store(input, output);
}

void LayoutStoreView::set_layout(engine::NodeId node, const engine::Layout& layout) {
  store::RetainedSlot& s = store_.slot(node);
  s.location[0] = layout.x;
  s.location[1] = layout.y;
  s.size[0] = layout.width;
  s.size[1] = layout.height;
  for (int i = 0; i < 4; ++i) s.content_insets[i] = layout.insets[i];
}

void LayoutStoreView::set_grid_details(engine::NodeId node, std::unique_ptr<engine::GridDetails> details) {
  store_.slot(node).grid_details = std::move(details);
}

engine::LayoutOutput LayoutStoreView::compute_child_layout(engine::NodeId node, const engine::LayoutInput& input) {
  const store::RetainedSlot& s = store_.slot(node);
  if (s.measured_leaf() && s.child_count() == 0 && measure_) {
    const std::uint32_t owner = store_.owner(node);
    const engine::MeasureFn fn = [this, owner](const engine::MeasureArgs& args) { return measure_(owner, args); };
    return engine::compute_by_display(*this, node, input, &fn);
  }
  return engine::compute_by_display(*this, node, input, nullptr);
}

void LayoutStoreView::run(store::SlotId root, engine::AvailableSpace width, engine::AvailableSpace height) {
  engine::compute_root_layout(*this, root, width, height);
}

}  // namespace kivra_layout::view
