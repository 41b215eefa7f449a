#include "kivra/runtime/layout/arena_scene.hpp"

#include <algorithm>
#include <limits>

#include "kivra/runtime/layout/layout_hooks.hpp"

#include "kivra/el/visual.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

namespace {
const el::El& arena_element(const RuntimeCore& core, std::uint32_t node) {
  return core.commit().retained_tree.nodes.at(node).element();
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

ArenaScene::ArenaScene(RuntimeCore& core) : ArenaScene(core, CommitSteps::scene_writes(core)) {}

ArenaScene::ArenaScene(RuntimeCore& core, Writes writes)
    : core_(core),
      writes_(writes),
      facts_(writes.facts.facts),
      parents_(writes.facts.parents),
      texts_(writes.facts.texts),
      anchored_(writes.facts.anchored),
      fitted_(writes.facts.fitted) {
  ArenaSceneFacts& cache = writes.facts;
  const std::vector<BuiltNode>& nodes = core.commit().retained_tree.nodes;
  const std::size_t count = nodes.size();
  // The facts read for the last commit's tree hold for the runs this commit took over whole in
  // their places, as long as none of their nodes shows something live: their elements are the
  // very ones read then, and only a live text or image is rewritten between commits.
  std::vector<std::pair<std::size_t, std::size_t>>& kept = cache.kept;
  kept.clear();
  // The parents of a kept run hold too when its roots hang from the parent they had: the nodes
  // below a root hang from it as they did. They are copied up to `parents_from`.
  std::size_t parents_from = 0;
  const auto copy_parents = [&](std::size_t to) {
    for (std::size_t i = parents_from; i < to; ++i) parents_[i] = nodes[i].parent;
  };
  const bool facts_hold = cache.generation == core.arena().arena_generation && cache.parents.size() == cache.facts.size();
  parents_.resize(count);
  if (facts_hold) {
    for (const ApplyScratch::SettledRun& run : core.commit().apply_scratch.settled_runs) {
      const std::size_t end = std::size_t{run.start} + run.count;
      if (run.old_start != run.start || (run.flags & types::Node::live_part) != 0 || end > count ||
          end > cache.facts.size() || (!kept.empty() && run.start < kept.back().second)) {
        continue;
      }
      kept.emplace_back(run.start, end);
      if (run.one_parent && run.root_parent == run.root_parent_was) {
        copy_parents(run.start);
        parents_from = end;
      }
    }
  }
  copy_parents(count);
  // Until the commit ends, the facts describe a tree not yet committed.
  cache.generation = ~0ULL;
  cache.read_commit = core.arena().commit_count;
  facts_.resize(count);
  // The lists of the kept runs are taken from the last ones, in position order with the others.
  std::swap(texts_, cache.last_texts);
  std::swap(anchored_, cache.last_anchored);
  std::swap(fitted_, cache.last_fitted);
  texts_.clear();
  anchored_.clear();
  fitted_.clear();
  const auto read = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const el::El& e = nodes[i].element();
      Facts& facts = facts_[i];
      facts.text = e.text_part.get();
      facts.anchor = e.rare ? e.rare->anchor.get() : nullptr;
      // Most nodes have neither part that a fit comes from: they skip the call.
      facts.fit = e.rare || e.visual.cold ? fit_of(e) : std::nullopt;
      if (facts.text != nullptr) texts_.push_back(static_cast<std::uint32_t>(i));
      if (facts.anchor != nullptr) anchored_.push_back(static_cast<std::uint32_t>(i));
      if (facts.fit) fitted_.push_back(static_cast<std::uint32_t>(i));
    }
  };
  const auto carry = [](std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& last, std::size_t from,
                        std::size_t to) {
    const auto first = std::ranges::lower_bound(last, from);
    into.insert(into.end(), first, std::lower_bound(first, last.end(), to));
  };
  std::size_t at = 0;
  for (const auto& [from, to] : kept) {
    read(at, from);
    carry(texts_, cache.last_texts, from, to);
    carry(anchored_, cache.last_anchored, from, to);
    carry(fitted_, cache.last_fitted, from, to);
    at = to;
  }
  read(at, count);
}

layout_pass::LayoutScene::Marked ArenaScene::marked() { return Marked{texts_, anchored_, fitted_}; }

layout_pass::LayoutScene::Arrays ArenaScene::arrays() {
  // The runtime's slots and layouts are as long as the arena once the commit has flattened it.
  if (core_.layout().slots.size() != parents_.size() || core_.layout().layouts.size() != parents_.size()) return {};
  return Arrays{parents_, writes_.layout.slots, writes_.layout.layouts};
}

// Only a virtual list's measured rows ever ask for another build.
bool ArenaScene::may_abandon() const { return !core_.virtual_rows().virtual_lists.empty(); }

std::size_t ArenaScene::node_count() const { return core_.commit().retained_tree.nodes.size(); }

std::optional<std::uint32_t> ArenaScene::parent(std::uint32_t node) const {
  const std::uint32_t p = parents_.at(node);
  if (p == types::none_position) return std::nullopt;
  return p;
}

kivra_layout::store::SlotId ArenaScene::slot(std::uint32_t node) const { return core_.layout().slots.at(node); }

std::string_view ArenaScene::name(std::uint32_t node) const {
  const auto& key = core_.commit().retained_tree.nodes.at(node).element().key_text;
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
  return node < core_.arena().nodes.size() && core_.motion().scene.store.find(core_.arena().nodes[node].id, zoom_property).has_value();
}

layout_pass::NodeLayout& ArenaScene::layout(std::uint32_t node) { return writes_.layout.layouts.at(node); }

std::size_t ArenaScene::list_count() const { return core_.virtual_rows().virtual_lists.size(); }

layout_pass::ListWindow ArenaScene::list(std::size_t index) {
  el::virtual_list::VirtualList& list = writes_.virtual_rows.virtual_lists.at(index).second;
  layout_pass::ListWindow w;
  w.list = &list;
  w.top = list.top;
  w.commit = core_.arena().commit_count;
  // The heights check decides another pass; the spare rows of a window never do.
  w.spare_limit = std::numeric_limits<float>::infinity();
  if (const auto id = core_.arena().path_ids.find(list.viewport_path); id != core_.arena().path_ids.end()) {
    if (const auto s = core_.scrolling().scrolls.find(id->second); s != core_.scrolling().scrolls.end()) {
      w.scroll_offset = static_cast<float>(s->second.y);
      w.pinned = s->second.pinned;
    }
  }
  // A list this build did not mount has no window to check.
  w.skip = !list.in_build;
  return w;
}

bool ArenaScene::record_row_heights() { return CommitSteps::record_row_heights(core_); }

layout_pass::Rect ArenaScene::shown(std::uint32_t node, float area_width, float area_height) {
  return sticky::laid_out_target(core_, node, area_width, area_height);
}

void ArenaScene::lay_out_text(std::uint32_t node, float width) {
  const el::text_spec::TextSpec* spec = text(node);
  if (spec == nullptr || !core_.layout().text) return;
  relayout::LaidOutText laid =
      relayout::lay_out_text(*core_.layout().text, *spec, width, core_.window().pixel_scale, writes_.layout.elision_scratch);
  writes_.layout.text_layouts.at(node) = std::move(laid.layout);
  writes_.layout.text_elisions.at(node) = laid.elision;
}

}  // namespace kivra::runtime
