#include "kivra/runtime/arena_scene.hpp"

#include <limits>

#include "kivra/runtime/layout_hooks.hpp"

#include "kivra/el/visual.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {

namespace {
const el::El& arena_element(const RuntimeCore& core, std::uint32_t node) {
  return core.retained_tree.nodes.at(node).element();
}
}  // namespace

std::optional<layout_pass::FitSpec> fit_of(const el::El& element) {
  const auto& cold = element.visual.cold;
  const auto& rare = element.rare;
  // An element with a fit aspect keeps it through every layout.
  if (rare && rare->fit_aspect > 0.0F) return layout_pass::FitSpec{rare->fit_aspect, 1.0F};
  // Only an image that keeps its ratio is fitted; a stretched one fills its box as laid out.
  const auto [width, height] = cold && cold->pixels ? cold->pixels->size() : std::pair<std::uint32_t, std::uint32_t>{};
  if (cold && cold->fit != static_cast<std::uint8_t>(pixels::FitMode::Stretch) && height > 0) {
    return layout_pass::FitSpec{static_cast<float>(width), static_cast<float>(height)};
  }
  return std::nullopt;
}

ArenaScene::ArenaScene(RuntimeCore& core) : core_(core) {
  const std::size_t count = core.retained_tree.nodes.size();
  facts_.reserve(count);
  parents_.reserve(count);
  std::size_t texts = 0;
  std::size_t anchored = 0;
  std::size_t fitted = 0;
  for (const BuiltNode& built : core.retained_tree.nodes) {
    const el::El& e = built.element();
    Facts& facts = facts_.emplace_back();
    facts.text = e.text_part.get();
    facts.anchor = e.rare ? e.rare->anchor.get() : nullptr;
    // Most nodes have neither part that a fit comes from: they skip the call.
    if (e.rare || e.visual.cold) facts.fit = fit_of(e);
    parents_.push_back(built.parent);
    texts += facts.text != nullptr ? 1 : 0;
    anchored += facts.anchor != nullptr ? 1 : 0;
    fitted += facts.fit ? 1 : 0;
  }
  // Counted first, so that each list is made once at its size.
  texts_.reserve(texts);
  anchored_.reserve(anchored);
  fitted_.reserve(fitted);
  for (std::uint32_t i = 0; i < facts_.size() && texts + anchored + fitted != 0; ++i) {
    if (facts_[i].text != nullptr) texts_.push_back(i);
    if (facts_[i].anchor != nullptr) anchored_.push_back(i);
    if (facts_[i].fit) fitted_.push_back(i);
  }
}

layout_pass::LayoutScene::Marked ArenaScene::marked() { return Marked{texts_, anchored_, fitted_}; }

layout_pass::LayoutScene::Arrays ArenaScene::arrays() {
  // The runtime's slots and layouts are as long as the arena once the commit has flattened it.
  if (core_.slots.size() != parents_.size() || core_.layouts.size() != parents_.size()) return {};
  return Arrays{parents_, core_.slots, core_.layouts};
}

// Only a virtual list's measured rows ever ask for another build.
bool ArenaScene::may_abandon() const { return !core_.virtual_lists.empty(); }

std::size_t ArenaScene::node_count() const { return core_.retained_tree.nodes.size(); }

std::optional<std::uint32_t> ArenaScene::parent(std::uint32_t node) const {
  const std::uint32_t p = parents_.at(node);
  if (p == types::none_position) return std::nullopt;
  return p;
}

kivra_layout::store::SlotId ArenaScene::slot(std::uint32_t node) const { return core_.slots.at(node); }

std::string_view ArenaScene::name(std::uint32_t node) const {
  const auto& key = core_.retained_tree.nodes.at(node).element().key_text;
  return key ? std::string_view(*key) : std::string_view();
}

const el::text_spec::TextSpec* ArenaScene::text(std::uint32_t node) const { return facts_.at(node).text; }

const el::Anchor* ArenaScene::anchor(std::uint32_t node) const { return facts_.at(node).anchor; }

const layout_pass::FitSpec* ArenaScene::fitted(std::uint32_t node) const {
  const auto& fit = facts_.at(node).fit;
  return fit ? &*fit : nullptr;
}

float ArenaScene::node_scale(std::uint32_t node) const {
  const el::El& e = arena_element(core_, node);
  return e.rare.get() != nullptr ? e.rare->scale : 1.0F;
}

bool ArenaScene::animated(std::uint32_t node) const {
  // The scale the motion scene drives, the same property paint reads.
  constexpr kivra_motion::props::PropId zoom_property{89};
  return node < core_.nodes.size() && core_.scene.store.find(core_.nodes[node].id, zoom_property).has_value();
}

layout_pass::NodeLayout& ArenaScene::layout(std::uint32_t node) { return core_.layouts.at(node); }

std::size_t ArenaScene::list_count() const { return core_.virtual_lists.size(); }

layout_pass::ListWindow ArenaScene::list(std::size_t index) {
  el::virtual_list::VirtualList& list = core_.virtual_lists.at(index).second;
  layout_pass::ListWindow w;
  w.list = &list;
  w.top = list.top;
  w.commit = core_.commit_count;
  // The heights check decides another pass; the spare rows of a window never do.
  w.spare_limit = std::numeric_limits<float>::infinity();
  if (const auto id = core_.path_ids.find(list.viewport_path); id != core_.path_ids.end()) {
    if (const auto s = core_.scrolls.find(id->second); s != core_.scrolls.end()) {
      w.scroll_offset = static_cast<float>(s->second.y);
      w.pinned = s->second.pinned;
    }
  }
  // A list this build did not mount has no window to check.
  w.skip = !list.in_build;
  return w;
}

bool ArenaScene::record_row_heights() { return core_.record_row_heights(); }

layout_pass::Rect ArenaScene::shown(std::uint32_t node, float area_width, float area_height) {
  return sticky::laid_out_target(core_, node, area_width, area_height);
}

void ArenaScene::lay_out_text(std::uint32_t node, float width) {
  const el::text_spec::TextSpec* spec = text(node);
  if (spec == nullptr || !core_.text) return;
  relayout::LaidOutText laid =
      relayout::lay_out_text(*core_.text, *spec, width, core_.pixel_scale, core_.elision_scratch);
  core_.text_layouts.at(node) = std::move(laid.layout);
  core_.text_elisions.at(node) = laid.elision;
}

}  // namespace kivra::runtime
