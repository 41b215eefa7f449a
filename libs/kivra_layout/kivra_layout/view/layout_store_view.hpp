#pragma once
// The engine's tree over a layout store, for one layout run: children are a slot's current
// child range, styles come from the slots' compact styles, the cache is the slot's own, and each
// placed node's layout is written back into its slot. Leaves whose slot says measured leaf are
// sized by the measure hook with the claiming node's index as context.

#include <functional>
#include <memory>
#include <vector>

#include "kivra_layout/engine/engine.hpp"
#include "kivra_layout/store/layout_store.hpp"

namespace kivra_layout::view {

// Measures the content of the node `owner` (the node that claimed the slot).
using LeafMeasure = std::function<engine::MeasuredSize(std::uint32_t owner, const engine::MeasureArgs& args)>;

class LayoutStoreView final : public engine::LayoutTree {
 public:
  LayoutStoreView(store::LayoutStore& store, LeafMeasure measure);

  std::size_t child_count(engine::NodeId node) const override { return store_.slot(node).child_count(); }
  engine::NodeId child(engine::NodeId node, std::size_t index) const override { return store_.child(node, index); }
  const engine::NodeId* children(engine::NodeId node) const override { return store_.children(node).data(); }
  const style::Style& style(engine::NodeId node) override;
  std::optional<engine::LayoutOutput> cache_get(engine::NodeId node, const engine::LayoutInput& input) override;
  void cache_store(engine::NodeId node, const engine::LayoutInput& input, const engine::LayoutOutput& output) override;
  void cache_clear(engine::NodeId node) override { store_.slot(node).cache.clear(); }
  void set_layout(engine::NodeId node, const engine::Layout& layout) override;
  void set_grid_details(engine::NodeId node, std::unique_ptr<engine::GridDetails> details) override;
  engine::LayoutOutput compute_child_layout(engine::NodeId node, const engine::LayoutInput& input) override;
  engine::FlexMemoPtr* flex_memo(engine::NodeId node) override { return &store_.slot(node).flex_memo; }
  std::uint64_t run_id() const override { return run_; }
  engine::ChildMemo child_memo(engine::NodeId node) override {
    store::RetainedSlot& s = store_.slot(node);
    return {s.cache.stamp(), s.memo_place};
  }

  // Lays the store out from `root`.
  void run(store::SlotId root, engine::AvailableSpace width, engine::AvailableSpace height);

  std::size_t cache_hits = 0;
  std::size_t cache_misses = 0;

 private:
  [[gnu::noinline]] const style::Style& unpack(engine::NodeId node, const style::CompactStyle& compact);

  store::LayoutStore& store_;
  LeafMeasure measure_;
  // Full styles unpacked from inline ones for this run (boxed styles are read in place): in the
  // store's buffer, and here only for a slot past it.
  store::LayoutStore::Unpacked& buffer_;
  std::uint64_t run_ = 0;
  std::vector<std::unique_ptr<style::Style>> unpacked_;
};

}  // namespace kivra_layout::view
