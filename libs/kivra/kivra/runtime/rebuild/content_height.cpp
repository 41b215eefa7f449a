// How tall a window's content wants to be, asked before the window has a height or between two
// commits: the view is built once more only to be measured. The build copies what it takes over
// from the retained tree, is laid out in a layout store of its own at the window's width without
// a height, and is then dropped; the list records, scroll offsets and counters the view's build
// moves are put back, so the window shows and commits next exactly what it would have. Only the
// measure's layout is kept: a next commit in the same window, one without a height at the same
// width, takes over its results for the subtrees it lays out with the same inputs, so a
// content-fit window's first commit does not lay its content out twice.

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/runtime/layout/arena_scene.hpp"
#include "kivra/runtime/layout/layout_pass.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/runtime/rebuild/steps.hpp"

namespace kivra::runtime {

namespace {

using kivra_layout::store::LayoutStore;
using kivra_layout::store::SlotId;

// A built tree as the layout pass reads it, with slots and layout fields of its own. Of the
// window it reads only which zooms the motion scene drives.
class MeasuredTree final : public layout_pass::LayoutScene {
 public:
  MeasuredTree(const RuntimeCore& core, const BuiltTree& tree) : core_(core), tree_(tree) {
    fits_.reserve(tree.nodes.size());
    for (const BuiltNode& built : tree.nodes) fits_.push_back(fit_of(built.element()));
  }

  LayoutStore& store() { return store_; }
  // The layout made, handed on with the tree's paths for the next commit to take over.
  MeasuredLayouts keep(const RuntimeCore& core) &&;

  // Puts the tree into the store, the root at the window's width and as tall as its content;
  // answers the root's slot.
  SlotId fill(const layout_pass::Window& window);

  std::size_t node_count() const override { return tree_.nodes.size(); }
  std::optional<std::uint32_t> parent(std::uint32_t node) const override {
    const std::uint32_t p = tree_.nodes.at(node).parent;
    if (p == types::none_position) return std::nullopt;
    return p;
  }
  SlotId slot(std::uint32_t node) const override { return slots_.at(node); }
  std::string_view name(std::uint32_t node) const override {
    const auto& key = element(node).key_text;
    return key ? std::string_view(*key) : std::string_view();
  }
  const el::text_spec::TextSpec* text(std::uint32_t node) const override { return element(node).text_part.get(); }
  const el::Anchor* anchor(std::uint32_t node) const override {
    const el::El& e = element(node);
    return e.rare ? e.rare->anchor.get() : nullptr;
  }
  const layout_pass::FitSpec* fitted(std::uint32_t node) const override {
    const auto& fit = fits_.at(node);
    return fit ? &*fit : nullptr;
  }
  float node_scale(std::uint32_t node) const override {
    const el::El& e = element(node);
    return e.rare ? e.rare->scale : 1.0F;
  }
  bool animated(std::uint32_t node) const override {
    // The scale the motion scene drives, the property paint reads; a node new to this build has
    // no track yet.
    constexpr kivra_motion::props::PropId zoom_property{89};
    const auto id = core_.arena().path_ids.find(std::string(tree_.path(tree_.nodes.at(node))));
    return id != core_.arena().path_ids.end() && core_.motion().scene.store.find(id->second, zoom_property).has_value();
  }
  layout_pass::NodeLayout& layout(std::uint32_t node) override { return layouts_.at(node); }
  // Only the boxes are asked for: the engine has measured the texts, and their final layouts
  // would be dropped with the tree.
  void lay_out_text(std::uint32_t node, float width) override {
    (void)node;
    (void)width;
  }
  // The build's lists have mounted their rows already; there is no window of rows to check.
  std::size_t list_count() const override { return 0; }
  layout_pass::ListWindow list(std::size_t index) override {
    (void)index;
    return {};
  }
  bool record_row_heights() override { return false; }

 private:
  const el::El& element(std::uint32_t node) const { return tree_.nodes.at(node).element(); }

  const RuntimeCore& core_;
  const BuiltTree& tree_;
  LayoutStore store_ = LayoutStore::new_();
  std::vector<SlotId> slots_;
  std::vector<layout_pass::NodeLayout> layouts_;
  std::vector<std::optional<layout_pass::FitSpec>> fits_;
};

SlotId MeasuredTree::fill(const layout_pass::Window& window) {
  const auto count = static_cast<std::uint32_t>(tree_.nodes.size());
  slots_.assign(count, 0);
  layouts_.assign(count, layout_pass::NodeLayout{});
  // Children as linked lists, built from the back so that each list runs in tree order.
  std::vector<std::uint32_t> first_kid(count, types::none_position);
  std::vector<std::uint32_t> next_sibling(count, types::none_position);
  for (std::uint32_t i = count; i-- > 1;) {
    const std::uint32_t p = tree_.nodes[i].parent;
    next_sibling[i] = first_kid.at(p);
    first_kid[p] = i;
  }
  store_.begin_pass();
  // A node comes before everything under it, so from the back every node's children are in the
  // store before it; each is stored with its children handed over in their order.
  for (std::uint32_t at = count; at-- > 0;) {
    const std::size_t mark = store_.pending_mark();
    for (std::uint32_t kid = first_kid[at]; kid != types::none_position; kid = next_sibling[kid]) {
      store_.push_child(slots_[kid]);
    }
    const BuiltNode& built = tree_.nodes[at];
    const el::El& e = built.element();
    const bool leaf = static_cast<bool>(e.text_part);
    kivra_layout::style::CompactStyle style = e.style;
    if (at == 0) {
      style.set_width(kivra_layout::style::Length::points(window.width));
      style.set_height(kivra_layout::style::Length{});
    }
    // Positions are the keys: the store lives for this one measure.
    slots_[at] = store_.upsert(at + 1ULL, at, style, leaf, leaf ? (built.measure_key | 1U) : 0,
                               leaf && e.text_part->concealed, mark, true)
                     .first;
  }
  const SlotId root = slots_[0];
  return store_.finish_pass([this](std::uint32_t node, SlotId slot) { slots_.at(node) = slot; }, root);
}

MeasuredLayouts MeasuredTree::keep(const RuntimeCore& core) && {
  MeasuredLayouts kept;
  kept.store = std::move(store_);
  kept.slots = std::move(slots_);
  kept.paths = tree_.paths;
  kept.path_spans.reserve(tree_.nodes.size());
  for (const BuiltNode& built : tree_.nodes) kept.path_spans.emplace_back(built.path_start, built.path_size);
  kept.pixel_scale = core.window().pixel_scale;
  kept.text = core.layout().text.get();
  if (core.layout().text) kept.families = core.layout().text->families();
  return kept;
}

// What building the view changes outside its own tree, put back when the measure ends, however
// it ends. The list walk brings every virtual list's record up to date, may move a scroller's
// offset with its anchored row and collects departed rows and offscreen inputs: all of that
// belongs to the build that is committed. The runtime hands in the records it puts back.
class MeasureOnly {
 public:
  MeasureOnly(records::Window& window, records::VirtualRows& rows, records::Focus& focus, records::Scrolling& scrolling)
      : window_(window),
        rows_(rows),
        focus_(focus),
        scrolling_(scrolling),
        height_(window.height),
        build_pass_(rows.build_pass),
        lists_(rows.virtual_lists),
        offscreen_inputs_(focus.offscreen_inputs),
        departed_rows_(rows.departed_rows),
        row_key_messages_(rows.row_key_messages) {
    offsets_.reserve(scrolling.scrolls.size());
    for (const auto& [id, state] : scrolling.scrolls) offsets_.push_back({id, state.y, state.anchor_shift});
    // Without a window height the lists mount their rows as a window that follows its content.
    window.height = 0.0F;
  }
  MeasureOnly(const MeasureOnly&) = delete;
  MeasureOnly& operator=(const MeasureOnly&) = delete;

  float height() const { return height_; }

  ~MeasureOnly() {
    window_.height = height_;
    rows_.build_pass = build_pass_;
    rows_.virtual_lists = std::move(lists_);
    focus_.offscreen_inputs = std::move(offscreen_inputs_);
    rows_.departed_rows = std::move(departed_rows_);
    rows_.row_key_messages = std::move(row_key_messages_);
    for (const Offset& o : offsets_) {
      if (const auto s = scrolling_.scrolls.find(o.id); s != scrolling_.scrolls.end()) {
        s->second.y = o.y;
        s->second.anchor_shift = o.anchor_shift;
      }
    }
  }

 private:
  records::Window& window_;
  records::VirtualRows& rows_;
  records::Focus& focus_;
  records::Scrolling& scrolling_;
  float height_;
  std::uint32_t build_pass_;
  decltype(records::VirtualRows::virtual_lists) lists_;
  decltype(records::Focus::offscreen_inputs) offscreen_inputs_;
  decltype(records::VirtualRows::departed_rows) departed_rows_;
  decltype(records::VirtualRows::row_key_messages) row_key_messages_;
  struct Offset {
    types::NodeId id;
    double y;
    double anchor_shift;
  };
  std::vector<Offset> offsets_;
};

}  // namespace

float RuntimeCore::content_height() {
  float measured = window_.height;
  layout_.measured_layouts.reset();
  {
    const MeasureOnly measure(window_, virtual_rows_, focus_, scrolling_);
    measured = measure.height();
    // The build's layout reads are dropped with it: only a committed build records what it read.
    std::vector<layout_read::LayoutRead> reads;
    BuiltTree tree = RebuildSteps::build_reading(*this, reads, false);
    if (!tree.nodes.empty()) {
      MeasuredTree scene(*this, tree);
      const layout_pass::Window window{window_.width, 0.0F, true, window_.pixel_scale};
      const SlotId root = scene.fill(window);
      layout_.leaves_measured += layout_pass::compute_layout(scene.store(), root, scene, window, layout_.text.get()).measured_leaves;
      measured = scene.layout(0).size[1];
      layout_.measured_layouts = std::move(scene).keep(*this);
    }
    // The build hands its buffers back for the next one. The memo results it made stay in the
    // cache, which the next rebuild reuses, and its layout waits for the next commit.
    commit_.memo.pending_buffer = std::move(tree.pending);
    commit_.memo.spans_buffer = std::move(tree.reused);
    commit_.memo.pending_buffer.clear();
    commit_.memo.spans_buffer.clear();
    tree.clear();
    commit_.spare_tree = std::move(tree);
  }
  return content_height_on_grid(measured, window_.pixel_scale);
}

}  // namespace kivra::runtime
