// The flex layout algorithm (CSS Flexible Box Layout, section 9): base sizes, lines, resolving
// flexible lengths, cross sizes with stretching, main-axis distribution with auto margins and
// justify-content, cross-axis alignment, then absolutely positioned children.

#include <bit>
#include <memory>
#include <numeric>

#include "kivra_layout/engine/box_model.hpp"
#include "kivra_layout/engine/engine.hpp"

namespace kivra_layout::engine {

namespace {

using box::Edges;
using style::ContentAlign;
using style::ItemAlign;

struct FlexItem {
  NodeId id = 0;
  // The child's style for this run; none in a container record's entry, which outlives the run.
  const style::Style* style = nullptr;
  // What the later steps read of the style, taken with the item so that an item from the record
  // needs no style: the flex factors and the resolved self-alignment.
  float grow = 0;
  float shrink = 0;
  ItemAlign align = ItemAlign::Stretch;
  float margin[2][2] = {};       // [axis][start, end], auto margins as 0
  bool margin_auto[2][2] = {};
  std::optional<float> size[2], min[2], max[2];
  // The cross size the item is measured at: its own, else the stretched one when that is known
  // before the lines are built.
  std::optional<float> known_cross;
  float basis = 0;
  bool basis_from_property = false;
  float hypo_main = 0;
  float target = 0;
  bool frozen = false;
  bool min_deferred = false;
  float violation = 0;
  float cross = 0;
  float main_pos = 0, cross_pos = 0;
  // The container record's entry of this item: one it was taken from, or (with `kFresh`) one
  // this run derived.
  std::uint32_t from = kNoEntry;
  float outer_main(int m) const { return target + margin[m][0] + margin[m][1]; }
  static constexpr std::uint32_t kNoEntry = ~std::uint32_t{0};
  static constexpr std::uint32_t kFresh = 1U << 31;
};

struct FlexLine {
  std::size_t begin = 0, end = 0;
  float cross = 0;
  float cross_pos = 0;
};

bool flex_is_row(style::Direction d) { return d == style::Direction::Row || d == style::Direction::RowReverse; }
bool flex_is_reverse(style::Direction d) {
  return d == style::Direction::RowReverse || d == style::Direction::ColumnReverse;
}

// Resolving flexible lengths (9.7) for the items of one line.
void flex_resolve_lengths(std::vector<FlexItem>& items, const FlexLine& line, int m, float inner_main, float gap) {
  float used = gap * static_cast<float>(line.end - line.begin - 1);
  for (std::size_t i = line.begin; i < line.end; ++i) used += items[i].hypo_main + items[i].margin[m][0] + items[i].margin[m][1];
  const bool growing = used < inner_main;
  bool none_flex = true;
  for (std::size_t i = line.begin; i < line.end; ++i) {
    FlexItem& it = items[i];
    it.target = it.hypo_main;
    it.frozen = false;
    const float factor = growing ? it.grow : it.shrink;
    if (factor == 0 || (growing && it.basis > it.hypo_main) || (!growing && it.basis < it.hypo_main)) it.frozen = true;
    none_flex = none_flex && it.frozen;
  }
  // Every item keeps its hypothetical size, as a list's rows that neither grow nor shrink do.
  if (none_flex) return;
  const float gaps = gap * static_cast<float>(line.end - line.begin - 1);
  auto outer_of = [&](const FlexItem& it, bool use_target) {
    return (use_target || it.frozen ? it.target : it.basis) + it.margin[m][0] + it.margin[m][1];
  };
  float initial_free = inner_main - gaps;
  for (std::size_t i = line.begin; i < line.end; ++i) initial_free -= outer_of(items[i], false);
  for (int round = 0; round < 64; ++round) {
    bool all_frozen = true;
    for (std::size_t i = line.begin; i < line.end; ++i) all_frozen = all_frozen && items[i].frozen;
    if (all_frozen) break;
    float free = inner_main - gaps;
    float factors = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      const FlexItem& it = items[i];
      free -= it.frozen ? outer_of(it, true) : outer_of(it, false);
      if (!it.frozen) factors += growing ? it.grow : it.shrink;
    }
    if (factors < 1 && std::abs(initial_free * factors) < std::abs(free)) free = initial_free * factors;
    if (growing) {
      for (std::size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        if (!it.frozen) it.target = it.basis + (factors > 0 ? free * it.grow / factors : 0);
      }
    } else {
      float scaled_sum = 0;
      for (std::size_t i = line.begin; i < line.end; ++i) {
        if (!items[i].frozen) scaled_sum += items[i].shrink * items[i].basis;
      }
      for (std::size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        if (it.frozen) continue;
        const float ratio = scaled_sum > 0 ? it.shrink * it.basis / scaled_sum : 0;
        it.target = it.basis + free * ratio;
      }
    }
    float total_violation = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& it = items[i];
      if (it.frozen) continue;
      const float clamped = std::max(box::clamp(it.target, it.min[m], it.max[m]), 0.0F);
      it.violation = clamped - it.target;
      it.target = clamped;
      total_violation += it.violation;
    }
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& it = items[i];
      if (it.frozen) continue;
      if (total_violation == 0 || (total_violation > 0 && it.violation > 0) || (total_violation < 0 && it.violation < 0)) {
        it.frozen = true;
      }
    }
  }
}

ItemAlign flex_self_alignment(const style::Style& container, const style::Style& item) {
  if (item.align_self) return item.align_self->keyword;
  if (container.align_items) return container.align_items->keyword;
  return ItemAlign::Stretch;
}

// Whether the item's cross size stretches to its line: stretch alignment, with neither cross
// margin auto.
bool stretched(const FlexItem& it, int c) {
  return it.align == ItemAlign::Stretch && !it.margin_auto[c][0] && !it.margin_auto[c][1];
}

// Where an item of main size `target` goes on its line: its main position from the running
// position `pos`, which it advances by the item, the gap and the justification's space between;
// and its cross size and position, from its hypothetical cross size `cross`.
struct LinePlace {
  float main_pos = 0;
  float cross = 0;
  float cross_pos = 0;
};
[[gnu::always_inline]] inline LinePlace place_on_line(const FlexItem& it, float target, float cross, float& pos, float gap, float between,
                        const FlexLine& line, int m, int c, bool wrap_rev) {
  LinePlace p;
  p.main_pos = pos + it.margin[m][0];
  pos += target + it.margin[m][0] + it.margin[m][1] + gap + between;
  const bool auto_cross = it.margin_auto[c][0] || it.margin_auto[c][1];
  if (!it.size[c] && stretched(it, c)) {
    cross = std::max(box::clamp(line.cross - it.margin[c][0] - it.margin[c][1], it.min[c], it.max[c]), 0.0F);
  }
  const float cross_free = line.cross - cross - it.margin[c][0] - it.margin[c][1];
  float offset = 0;
  if (auto_cross) {
    if (it.margin_auto[c][0] && it.margin_auto[c][1]) offset = cross_free / 2;
    else if (it.margin_auto[c][0]) offset = cross_free;
  } else {
    switch (it.align) {
      case ItemAlign::Center: offset = cross_free / 2; break;
      case ItemAlign::End:
      case ItemAlign::SelfEnd: offset = cross_free; break;
      case ItemAlign::FlexEnd: offset = wrap_rev ? 0 : cross_free; break;
      case ItemAlign::FlexStart: offset = wrap_rev ? cross_free : 0; break;
      default: offset = 0; break;
    }
  }
  p.cross = cross;
  p.cross_pos = line.cross_pos + offset + it.margin[c][0];
  return p;
}

// The items and lines of a container's run, kept from run to run so that laying a container out
// allocates nothing once they have grown. One pair per nesting depth: a container lays its
// children out while its own pair is in use. A pair grown past `kKept` items is let go of, so a
// very long list once laid out keeps no large buffer.
struct FlexBuffers {
  std::vector<FlexItem> items;
  std::vector<FlexLine> lines;
  std::vector<std::uint32_t> entries;
};

class BorrowedBuffers {
 public:
  BorrowedBuffers() {
    if (pool_.size() <= depth_) pool_.push_back(std::make_unique<FlexBuffers>());
    buffers_ = pool_[depth_++].get();
    buffers_->items.clear();
    buffers_->lines.clear();
    buffers_->entries.clear();
  }
  ~BorrowedBuffers() {
    if (buffers_->items.capacity() > kKept) buffers_->items = std::vector<FlexItem>();
    if (buffers_->lines.capacity() > kKept) buffers_->lines = std::vector<FlexLine>();
    if (buffers_->entries.capacity() > kKept) buffers_->entries = std::vector<std::uint32_t>();
    --depth_;
  }
  BorrowedBuffers(const BorrowedBuffers&) = delete;
  BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;

  std::vector<FlexItem>& items() { return buffers_->items; }
  std::vector<FlexLine>& lines() { return buffers_->lines; }
  std::vector<std::uint32_t>& entries() { return buffers_->entries; }

 private:
  static constexpr std::size_t kKept = 4096;
  // By address, so that a deeper pair added later leaves the ones in use where they are.
  static thread_local std::vector<std::unique_ptr<FlexBuffers>> pool_;
  static thread_local std::size_t depth_;
  FlexBuffers* buffers_ = nullptr;
};

thread_local std::vector<std::unique_ptr<FlexBuffers>> BorrowedBuffers::pool_;
thread_local std::size_t BorrowedBuffers::depth_ = 0;

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(std::optional<float> a, std::optional<float> b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}
bool same_bits(AvailableSpace a, AvailableSpace b) { return a.kind == b.kind && same_bits(a.value, b.value); }

// What the items loop reads of its container across its main axis: what it derives from a
// child depends on this, the child's style and the child's cached answers, and for some
// children on the container's main size and room as well.
struct MemoKey {
  style::Direction direction = style::Direction::Row;
  style::Wrap wrap = style::Wrap::NoWrap;
  std::optional<style::ItemAlignment> align_items;
  std::optional<float> inner_cross;
  AvailableSpace avail_cross;
  bool same(const MemoKey& o) const {
    return direction == o.direction && wrap == o.wrap && align_items == o.align_items &&
           same_bits(inner_cross, o.inner_cross) && same_bits(avail_cross, o.avail_cross);
  }
};

// One child as the items loop derived it, with the stamp its cache had at the end of the run,
// and where a run last placed it and what that answered.
struct MemoEntry {
  NodeId id = 0;
  std::uint64_t stamp = 0;
  std::uint64_t used = 0;  // the last run that took or wrote it
  FlexItem item;
  // Whether the item read the container's main size or room (a percentage, or the child was
  // measured), and whether the child's layout reads its parent's size.
  bool reads_main = false;
  bool reads_parent = false;
  bool placed = false;
  float place_size[2] = {};
  std::optional<float> place_parent[2];
  Layout layout;
};

// The entries stay where they are from run to run, and each child knows its own: a run copies
// only what it derives, and an entry that no child of a run took is free for the next.
struct MemoRecord {
  MemoKey key;
  // The main size and room of the last run: an entry that read them holds only for a run with
  // the same.
  std::optional<float> inner_main;
  AvailableSpace avail_main;
  std::uint64_t run = 0;
  std::vector<MemoEntry> entries;
  std::vector<std::uint32_t> free;
};

// Two records, as a container is often sized in one room and laid out in another every turn; a
// run in a third replaces the record used longer ago.
struct FlexRecords final : FlexMemo {
  MemoRecord records[2];
  unsigned last = 0;
  std::vector<MemoEntry> fresh;
  // The entries of the container's last run, when every child was in flow, with the tree's run
  // and the record it used. Until another run of the container, its children's caches stay as
  // that run left them, so a next run in the same tree run and record takes the same entries
  // without asking each child.
  std::uint64_t tree_run = 0;
  unsigned tree_record = 0;
  std::vector<std::uint32_t> taken;
  std::vector<std::uint32_t> fresh_at;  // where the last run's new entries went
  bool taken_deferred = false;
  bool taken_read_main = false;
};

// Containers with fewer children derive them afresh: the record would cost more than it saves.
constexpr std::size_t kMemoMin = 16;

// The container as every step sees it: its axes, its own and inner sizes, the room inside it and
// its gaps, all fixed before the items are read.
struct FlexContainer {
  FlexContainer(LayoutTree& t, NodeId n, const LayoutInput& i)
      : tree(t), node(n), in(i), s(t.style(n)), row(flex_is_row(s.direction)), reverse(flex_is_reverse(s.direction)),
        m(row ? 0 : 1), c(1 - m), st(box::styled_sizes(s, in.parent_width, in.parent_height)),
        own(box::own_size(s, in, st)), pb(box::padding_border(s, in.parent_width)),
        margin(box::resolve_sides(s.margin, in.parent_width)) {
    const AvailableSpace avail[2] = {in.available_width, in.available_height};
    for (int a = 0; a < 2; ++a) {
      if (own.v[a]) inner[a] = std::max(*own.v[a] - pb.sum(a), 0.0F);
      inner_avail[a] = inner[a] ? AvailableSpace::definite(*inner[a])
                                : box::shrink_space(avail[a], pb.sum(a) + (a == 0 ? margin.horizontal() : margin.vertical()));
    }
    const float gap[2] = {box::resolve_or_zero(s.column_gap, inner[0]), box::resolve_or_zero(s.row_gap, inner[1])};
    main_gap = gap[m];
    cross_gap = gap[c];
  }

  // The item's size along the main axis in the given room, at its known cross size.
  float measure_main(const FlexItem& it, AvailableSpace main_space, bool content_sizing) {
    measured_main = true;
    std::optional<float> known[2];
    known[c] = it.known_cross;
    AvailableSpace space[2];
    space[m] = main_space;
    space[c] = box::shrink_space(inner_avail[c], it.margin[c][0] + it.margin[c][1]);
    const LayoutOutput o = box::measure_child(tree, box::Parent::Flex, it.id, known[0], known[1], inner[0], inner[1],
                                              space[0], space[1], m == 0 ? Axis::Horizontal : Axis::Vertical,
                                              content_sizing);
    return m == 0 ? o.width : o.height;
  }
  float content_min(const FlexItem& it) {
    float min = measure_main(it, AvailableSpace::min_content(), true);
    if (it.size[m]) min = std::min(min, *it.size[m]);
    if (it.max[m]) min = std::min(min, *it.max[m]);
    return min;
  }

  LayoutTree& tree;
  NodeId node;
  const LayoutInput& in;
  const style::Style& s;
  bool row;
  bool reverse;
  int m;  // main axis
  int c;  // cross axis
  box::Styled st;
  box::Size2 own;
  Edges pb;
  Edges margin;
  std::optional<float> inner[2];
  AvailableSpace inner_avail[2];
  float main_gap = 0;
  float cross_gap = 0;
  // Whether the main axis was measured since the flag was last cleared.
  bool measured_main = false;
};

// The items of one run. With a record they are not copied out at first: each is named by its
// entry, one taken from the record or (with `kFresh`) one this run derived, and read where it is.
// Only a run that needs the lines' full steps copies them into `items`.
struct FlexRun {
  FlexRun(std::vector<FlexItem>& i, std::vector<std::uint32_t>& e) : items(i), entries(e) {}

  const FlexItem& entry_item(std::uint32_t from) const {
    return (from & FlexItem::kFresh) != 0 ? records->fresh[from & ~FlexItem::kFresh].item : memo->entries[from].item;
  }
  const FlexItem& item_at(std::size_t k) const { return memo != nullptr ? entry_item(entries[k]) : items[k]; }
  std::size_t count() const { return memo != nullptr ? entries.size() : items.size(); }

  std::vector<FlexItem>& items;
  std::vector<std::uint32_t>& entries;
  FlexRecords* records = nullptr;
  MemoRecord* memo = nullptr;
  unsigned which = 0;  // the record's number, which picks the child's place in it
  bool same_main = false;
  // Whether any item's automatic minimum waits for its line, and whether any child is absolute.
  bool any_deferred = false;
  bool any_absolute = false;
  bool restamp = false;  // whether a child taken from the record was placed anew
};

// A container of many children takes each child whose cache is as the last run of the same kind
// left it from that run's record, so that a list whose window moved by a row derives only the rows
// that entered. The positions are summed again for every run, so that the results are those of a
// run without the record.
void open_record(const FlexContainer& fc, FlexRun& run, std::size_t n) {
  if (n < kMemoMin || fc.in.content_sizing) return;
  FlexMemoPtr* kept = fc.tree.flex_memo(fc.node);
  if (kept == nullptr) return;
  if (!*kept) *kept = std::make_unique<FlexRecords>();
  FlexRecords* records = static_cast<FlexRecords*>(kept->get());
  run.records = records;
  const MemoKey key{fc.s.direction, fc.s.wrap, fc.s.align_items, fc.inner[fc.c], fc.inner_avail[fc.c]};
  run.which = records->last ^ 1U;
  for (unsigned r = 0; r < 2; ++r) {
    if (records->records[r].key.same(key)) run.which = r;
  }
  records->last = run.which;
  MemoRecord* memo = &records->records[run.which];
  run.memo = memo;
  if (!memo->key.same(key)) {
    memo->key = key;
    memo->entries.clear();
    records->tree_run = 0;
  }
  run.same_main = same_bits(memo->inner_main, fc.inner[fc.m]) && same_bits(memo->avail_main, fc.inner_avail[fc.m]);
  memo->inner_main = fc.inner[fc.m];
  memo->avail_main = fc.inner_avail[fc.m];
  ++memo->run;
  records->fresh.clear();
}

// An item and its base size (9.2), from the child's style.
void derive_item(FlexContainer& fc, FlexItem& it, NodeId child, const style::Style& cs) {
  const int m = fc.m;
  const int c = fc.c;
  it.id = child;
  it.style = &cs;
  it.grow = cs.grow;
  it.shrink = cs.shrink;
  it.align = flex_self_alignment(fc.s, cs);
  const box::Styled cst = box::styled_sizes(cs, fc.inner[0], fc.inner[1]);
  const Edges cm = box::resolve_sides(cs.margin, fc.inner[0]);
  it.margin[0][0] = cm.left;
  it.margin[0][1] = cm.right;
  it.margin[1][0] = cm.top;
  it.margin[1][1] = cm.bottom;
  it.margin_auto[0][0] = cs.margin.left.unit == style::Unit::Auto;
  it.margin_auto[0][1] = cs.margin.right.unit == style::Unit::Auto;
  it.margin_auto[1][0] = cs.margin.top.unit == style::Unit::Auto;
  it.margin_auto[1][1] = cs.margin.bottom.unit == style::Unit::Auto;
  for (int a = 0; a < 2; ++a) {
    it.size[a] = cst.size.v[a];
    it.min[a] = cst.min.v[a];
    it.max[a] = cst.max.v[a];
  }
  const float margin_cross = it.margin[c][0] + it.margin[c][1];
  it.known_cross = it.size[c];
  // In a single-line container of definite cross size a stretched item's cross size is that
  // size less its margins, within its limits, and definite from the start (CSS Flexbox 9.8):
  // so a row stretched across a column is measured at the column's width, and its wrapping
  // text at the width it will be laid out at.
  if (!it.known_cross && fc.inner[c] && fc.s.wrap == style::Wrap::NoWrap && stretched(it, c)) {
    it.known_cross = std::max(box::clamp(*fc.inner[c] - margin_cross, it.min[c], it.max[c]), 0.0F);
  }
  std::optional<float> basis = box::resolve(cs.basis, fc.inner[m]);
  const bool basis_from_property = basis.has_value();
  it.basis_from_property = basis_from_property;
  if (basis && cs.box_sizing == style::BoxSizing::ContentBox) basis = *basis + box::padding_border(cs, fc.inner[0]).sum(m);
  if (!basis && cs.basis.unit == style::Unit::Auto) basis = it.size[m];
  if (!basis) {
    const AvailableSpace space =
        fc.inner_avail[m].kind == SpaceKind::MinContent ? AvailableSpace::min_content() : AvailableSpace::max_content();
    basis = fc.measure_main(it, space, false);
  }
  it.basis = *basis;
  // The automatic minimum: the content's min-content size, limited by a definite size and the
  // maximum; a scroll container's is zero. It never exceeds a base size taken from the item's
  // own size or its max-content size, so then it is measured only for a line that shrinks.
  if (!it.min[m]) {
    if (box::is_scroll_container(cs)) {
      it.min[m] = 0.0F;
    } else if (basis_from_property) {
      it.min[m] = fc.content_min(it);
    } else {
      it.min_deferred = true;
    }
  }
  it.hypo_main = std::max(box::clamp(it.basis, it.min[m], it.max[m]), 0.0F);
}

// The items of the run (9.2): the children in flow, each taken from the record or derived.
void collect_items(FlexContainer& fc, FlexRun& run, std::size_t n) {
  LayoutTree& tree = fc.tree;
  MemoRecord* const memo = run.memo;
  FlexRecords* const records = run.records;
  if (memo != nullptr) run.entries.reserve(n);
  else run.items.reserve(n);
  const NodeId* const child_ids = memo != nullptr ? tree.children(fc.node) : nullptr;
  // Whether the item being derived read the container's main size or room.
  bool reads_main = false;
  // The same entries as this container's last run, which had the same record in this tree run.
  const bool as_last = memo != nullptr && records->tree_run != 0 && records->tree_run == tree.run_id() &&
                       records->tree_record == run.which && records->taken.size() == n &&
                       (run.same_main || !records->taken_read_main);
  if (as_last) {
    run.entries.assign(records->taken.begin(), records->taken.end());
    for (const std::uint32_t at : run.entries) memo->entries[at].used = memo->run;
    run.any_deferred = records->taken_deferred;
  }
  for (std::size_t i = as_last ? n : 0; i < n; ++i) {
    const NodeId child = child_ids != nullptr ? child_ids[i] : tree.child(fc.node, i);
    // An entry is only ever made for a child in flow, and a style change clears the child's
    // cache, so a child taken from the record needs neither its style nor the checks below.
    if (memo != nullptr) {
      const ChildMemo kept = tree.child_memo(child);
      const std::uint32_t at = kept.place != nullptr ? kept.place[run.which] : FlexItem::kNoEntry;
      if (kept.stamp != 0 && at < memo->entries.size()) {
        MemoEntry& e = memo->entries[at];
        if (e.id == child && e.stamp == kept.stamp && e.used != memo->run && (run.same_main || !e.reads_main)) {
          e.used = memo->run;
          run.entries.push_back(at);
          run.any_deferred = run.any_deferred || e.item.min_deferred;
          continue;
        }
      }
    }
    const style::Style& cs = tree.style(child);
    if (cs.display == style::Display::None) {
      if (fc.in.mode == RunMode::PerformLayout) compute_hidden_layout(tree, child);
      continue;
    }
    if (cs.position == style::Position::Absolute) {
      run.any_absolute = true;
      continue;
    }
    reads_main = cs.basis.unit == style::Unit::Percent || box::reads_parent_size(cs);
    // Built in place, in the room reserved above or in the record's list of new entries: the item
    // is large, and a list's container holds many.
    MemoEntry* fresh = nullptr;
    if (memo != nullptr) {
      run.entries.push_back(FlexItem::kFresh | static_cast<std::uint32_t>(records->fresh.size()));
      fresh = &records->fresh.emplace_back();
    }
    FlexItem& it = fresh != nullptr ? fresh->item : run.items.emplace_back();
    derive_item(fc, it, child, cs);
    run.any_deferred = run.any_deferred || it.min_deferred;
    // The record takes the item as derived, before the lines change it; the stamps are read when
    // the run ends, after the children have answered.
    if (fresh != nullptr) {
      fresh->id = child;
      fresh->reads_main = reads_main || fc.measured_main;
      fc.measured_main = false;
      fresh->reads_parent = box::reads_parent_size(cs);
    }
  }
}

// The entries derived now take the places no child of this run took; an entry whose child was
// placed anew takes its cache's new stamp.
void finish_record(const FlexContainer& fc, FlexRun& run, std::size_t n) {
  MemoRecord* const memo = run.memo;
  FlexRecords* const records = run.records;
  if (memo == nullptr) return;
  LayoutTree& tree = fc.tree;
  const std::vector<std::uint32_t>& entries = run.entries;
  const std::uint64_t memo_run = memo->run;
  for (std::size_t k = 0; k < entries.size() && run.restamp; ++k) {
    const std::uint32_t from = entries[k];
    if ((from & FlexItem::kFresh) == 0 && memo->entries[from].stamp == 0) {
      memo->entries[from].stamp = tree.child_memo(memo->entries[from].id).stamp;
    }
  }
  records->fresh_at.clear();
  if (!records->fresh.empty()) {
    memo->free.clear();
    for (std::size_t k = 0; k < memo->entries.size(); ++k) {
      if (memo->entries[k].used != memo_run) memo->free.push_back(static_cast<std::uint32_t>(k));
    }
    for (MemoEntry& e : records->fresh) {
      std::uint32_t at = static_cast<std::uint32_t>(memo->entries.size());
      if (memo->free.empty()) {
        memo->entries.push_back(e);
      } else {
        at = memo->free.back();
        memo->free.pop_back();
        memo->entries[at] = e;
      }
      const ChildMemo kept = tree.child_memo(e.id);
      MemoEntry& stored = memo->entries[at];
      // The style is this run's; the entry outlives it.
      stored.item.style = nullptr;
      stored.stamp = kept.stamp;
      stored.used = memo_run;
      if (kept.place != nullptr) kept.place[run.which] = at;
      records->fresh_at.push_back(kept.place != nullptr ? at : FlexItem::kNoEntry);
    }
  }
  // The entries this run took, for a next run of the container in the same tree run.
  records->tree_run = entries.size() == n ? tree.run_id() : 0;
  if (records->tree_run == 0) return;
  records->tree_record = run.which;
  records->taken.clear();
  records->taken_deferred = run.any_deferred;
  records->taken_read_main = false;
  for (const std::uint32_t from : entries) {
    const std::uint32_t at = (from & FlexItem::kFresh) != 0 ? records->fresh_at[from & ~FlexItem::kFresh] : from;
    if (at == FlexItem::kNoEntry) {
      records->tree_run = 0;
      return;
    }
    records->taken.push_back(at);
    records->taken_read_main = records->taken_read_main || memo->entries[at].reads_main;
  }
}

// The container's inner main size (9.2, step 4): its own, else the items' hypothetical sizes.
float container_main_size(FlexContainer& fc, const FlexRun& run) {
  const int m = fc.m;
  if (fc.inner[m]) return *fc.inner[m];
  const std::size_t count = run.count();
  float sum = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const FlexItem& it = run.item_at(k);
    sum += it.hypo_main + it.margin[m][0] + it.margin[m][1];
  }
  if (count != 0) sum += fc.main_gap * static_cast<float>(count - 1);
  if (fc.s.wrap != style::Wrap::NoWrap && fc.inner_avail[m].is_definite()) {
    sum = std::min(sum, fc.inner_avail[m].value);
  } else if (fc.inner_avail[m].is_definite() && sum < fc.inner_avail[m].value) {
    // In definite room an automatic main size fits the content: a growing item whose base size
    // came from its flex-basis (0 for `grow`) still asks for its max-content size, up to the
    // room, so that a shrink-to-fit container does not hold it at its minimum.
    for (std::size_t k = 0; k < count; ++k) {
      const FlexItem& it = run.item_at(k);
      if (!it.basis_from_property || it.size[m] || it.grow <= 0) continue;
      const float natural = box::clamp(fc.measure_main(it, AvailableSpace::max_content(), false), it.min[m], it.max[m]);
      sum += std::max(natural - it.hypo_main, 0.0F);
    }
    sum = std::min(sum, fc.inner_avail[m].value);
  }
  const float outer = box::clamp(sum + fc.pb.sum(m), fc.st.min.v[m], fc.st.max.v[m]);
  return std::max(outer - fc.pb.sum(m), 0.0F);
}

// justify-content's keyword as the main axis runs. Start and end name the container's own start;
// flex-start follows the main axis, so in a reversed container they swap before the positions are
// mirrored.
ContentAlign justify_keyword(const FlexContainer& fc, const style::ContentAlignment& justify) {
  ContentAlign justify_kw = justify.keyword;
  if (fc.reverse && justify_kw == ContentAlign::Start) justify_kw = ContentAlign::FlexEnd;
  else if (fc.reverse && justify_kw == ContentAlign::End) justify_kw = ContentAlign::FlexStart;
  return justify_kw;
}

// The plain line: one line of known cross size, packed from its start, whose items keep their
// hypothetical sizes, have no automatic main margins and wait on no measurement. The steps
// then place each item where the running sum puts it, so such a run reads the items where they
// are, in one pass, and copies none (a long list's column, mostly taken from the record). It
// computes what the steps compute, in the same order.
bool is_plain_line(const FlexContainer& fc, const FlexRun& run, float inner_main, ContentAlign justify_kw) {
  const int m = fc.m;
  const std::size_t count = run.count();
  const float main_gap = fc.main_gap;
  bool plain = run.memo != nullptr && count != 0 && fc.s.wrap == style::Wrap::NoWrap && !fc.reverse && fc.inner[fc.c] &&
               (justify_kw == ContentAlign::FlexStart || justify_kw == ContentAlign::Start ||
                justify_kw == ContentAlign::Stretch);
  if (!plain) return false;
  float used = main_gap * static_cast<float>(count - 1);
  for (const std::uint32_t from : run.entries) {
    const FlexItem& it = run.entry_item(from);
    used += it.hypo_main + it.margin[m][0] + it.margin[m][1];
  }
  const bool growing = used < inner_main;
  const auto frozen = [&](const FlexItem& it) {
    const float factor = growing ? it.grow : it.shrink;
    return factor == 0 || (growing && it.basis > it.hypo_main) || (!growing && it.basis < it.hypo_main);
  };
  // An item that may shrink is left as it is when the line has nothing to give it back: its
  // base size is its hypothetical size, within its limits, and the flexing's free space is 0.
  bool shrinking = false;
  for (std::size_t k = 0; k < count && plain; ++k) {
    const FlexItem& it = run.entry_item(run.entries[k]);
    plain = it.known_cross && !it.margin_auto[m][0] && !it.margin_auto[m][1] &&
            !(it.min_deferred && used > inner_main && it.shrink > 0);
    if (plain && !frozen(it)) {
      shrinking = true;
      const std::optional<float> lo = it.min_deferred ? std::optional<float>(0.0F) : it.min[m];
      plain = !growing && std::isfinite(it.basis) && same_bits(it.basis, it.hypo_main) && !std::signbit(it.basis) &&
              same_bits(box::clamp(it.basis, lo, it.max[m]), it.basis);
    }
  }
  if (plain && shrinking) {
    float free = inner_main - main_gap * static_cast<float>(count - 1);
    float scaled_sum = 0;
    for (const std::uint32_t from : run.entries) {
      const FlexItem& it = run.entry_item(from);
      free -= it.hypo_main + it.margin[m][0] + it.margin[m][1];
      if (!frozen(it)) scaled_sum += it.shrink * it.basis;
    }
    plain = free == 0;
    for (std::size_t k = 0; k < count && plain; ++k) {
      const FlexItem& it = run.entry_item(run.entries[k]);
      if (!frozen(it)) plain = std::isfinite(scaled_sum > 0 ? it.shrink * it.basis / scaled_sum : 0.0F);
    }
  }
  return plain;
}

// Collecting the items into lines (9.3), then resolving each line's flexible lengths (9.7), its
// deferred automatic minimums first.
void collect_lines(FlexContainer& fc, const FlexRun& run, std::vector<FlexLine>& lines, float inner_main) {
  const int m = fc.m;
  const float main_gap = fc.main_gap;
  std::vector<FlexItem>& items = run.items;
  if (fc.s.wrap == style::Wrap::NoWrap || items.empty()) {
    lines.push_back(FlexLine{0, items.size(), 0, 0});
  } else {
    std::size_t begin = 0;
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float outer = items[i].hypo_main + items[i].margin[m][0] + items[i].margin[m][1];
      if (i > begin && used + main_gap + outer > inner_main) {
        lines.push_back(FlexLine{begin, i, 0, 0});
        begin = i;
        used = outer;
      } else {
        used += (i > begin ? main_gap : 0) + outer;
      }
    }
    lines.push_back(FlexLine{begin, items.size(), 0, 0});
  }
  for (const FlexLine& line : lines) {
    if (line.end == line.begin) continue;
    if (run.any_deferred) {
      float used = main_gap * static_cast<float>(line.end - line.begin - 1);
      for (std::size_t i = line.begin; i < line.end; ++i) used += items[i].hypo_main + items[i].margin[m][0] + items[i].margin[m][1];
      for (std::size_t i = line.begin; i < line.end; ++i) {
        FlexItem& it = items[i];
        if (!it.min_deferred) continue;
        it.min_deferred = false;
        if (used > inner_main && it.shrink > 0) it.min[m] = fc.content_min(it);
        else it.min[m] = 0.0F;  // not reached: the line does not shrink
      }
    }
    flex_resolve_lengths(items, line, m, inner_main, main_gap);
  }
}

// The items' hypothetical cross sizes (9.4, step 7) and the lines' cross sizes (step 8).
void cross_sizes(FlexContainer& fc, std::vector<FlexItem>& items, std::vector<FlexLine>& lines) {
  const int m = fc.m;
  const int c = fc.c;
  for (FlexItem& it : items) {
    if (it.known_cross) {
      it.cross = box::clamp(*it.known_cross, it.min[c], it.max[c]);
      continue;
    }
    std::optional<float> known[2];
    known[m] = it.target;
    AvailableSpace space[2];
    space[m] = AvailableSpace::definite(it.target);
    space[c] = box::shrink_space(fc.inner_avail[c], it.margin[c][0] + it.margin[c][1]);
    const LayoutOutput o = box::measure_child(fc.tree, box::Parent::Flex, it.id, known[0], known[1], fc.inner[0], fc.inner[1],
                                              space[0], space[1], c == 0 ? Axis::Horizontal : Axis::Vertical);
    it.cross = box::clamp(c == 0 ? o.width : o.height, it.min[c], it.max[c]);
  }
  // A single line in a container of known cross size takes that size, whatever its items'.
  if (lines.size() == 1 && fc.inner[c]) {
    lines[0].cross = *fc.inner[c];
  } else {
    for (FlexLine& line : lines) {
      for (std::size_t i = line.begin; i < line.end; ++i) {
        line.cross = std::max(line.cross, items[i].cross + items[i].margin[c][0] + items[i].margin[c][1]);
      }
    }
  }
}

// The container's inner cross size (9.4, step 15) and the lines' cross positions after
// align-content (step 13; normal behaves as stretch).
float align_lines(const FlexContainer& fc, std::vector<FlexLine>& lines) {
  const int c = fc.c;
  const style::Style& s = fc.s;
  float inner_cross;
  float lines_cross = 0;
  for (const FlexLine& line : lines) lines_cross += line.cross;
  lines_cross += fc.cross_gap * static_cast<float>(lines.size() - 1);
  if (fc.inner[c]) {
    inner_cross = *fc.inner[c];
  } else {
    const float outer = box::clamp(lines_cross + fc.pb.sum(c), fc.st.min.v[c], fc.st.max.v[c]);
    inner_cross = std::max(outer - fc.pb.sum(c), 0.0F);
    if (lines.size() == 1) lines[0].cross = std::max(lines[0].cross, inner_cross);
  }
  const style::ContentAlignment align_content =
      s.align_content.value_or(style::ContentAlignment{ContentAlign::Stretch, style::AlignModifier::None});
  float line_first = 0;
  float line_between = 0;
  if (lines.size() > 1 || s.wrap != style::Wrap::NoWrap) {
    const float free = inner_cross - lines_cross;
    if (align_content.keyword == ContentAlign::Stretch && free > 0) {
      for (FlexLine& line : lines) line.cross += free / static_cast<float>(lines.size());
    } else {
      const auto d = box::distribute_content(align_content.keyword, align_content.modifier, free, lines.size());
      line_first = d.first;
      line_between = d.between;
    }
  }
  float pos = line_first;
  for (FlexLine& line : lines) {
    line.cross_pos = pos;
    pos += line.cross + fc.cross_gap + line_between;
  }
  if (s.wrap == style::Wrap::WrapReverse) {
    for (FlexLine& line : lines) line.cross_pos = inner_cross - line.cross_pos - line.cross;
  }
  return inner_cross;
}

// Main-axis alignment per line (9.5: auto margins, then justify-content), with the items'
// stretching and cross-axis alignment in their lines (9.6).
void align_in_lines(const FlexContainer& fc, std::vector<FlexItem>& items, const std::vector<FlexLine>& lines,
                    float inner_main, ContentAlign justify_kw, style::AlignModifier justify_modifier) {
  const int m = fc.m;
  const int c = fc.c;
  for (const FlexLine& line : lines) {
    const std::size_t line_count = line.end - line.begin;
    if (line_count == 0) continue;
    float used = fc.main_gap * static_cast<float>(line_count - 1);
    int auto_margins = 0;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      used += items[i].outer_main(m);
      auto_margins += (items[i].margin_auto[m][0] ? 1 : 0) + (items[i].margin_auto[m][1] ? 1 : 0);
    }
    const float free = inner_main - used;
    float first = 0;
    float between = 0;
    if (auto_margins > 0 && free > 0) {
      const float share = free / static_cast<float>(auto_margins);
      for (std::size_t i = line.begin; i < line.end; ++i) {
        for (int e = 0; e < 2; ++e) {
          if (items[i].margin_auto[m][e]) items[i].margin[m][e] = share;
        }
      }
    } else {
      const auto d = box::distribute_content(justify_kw, justify_modifier, free, line_count);
      first = d.first;
      between = d.between;
    }
    float pos = first;
    for (std::size_t i = line.begin; i < line.end; ++i) {
      FlexItem& it = items[i];
      const LinePlace p = place_on_line(it, it.target, it.cross, pos, fc.main_gap, between, line, m, c,
                                        fc.s.wrap == style::Wrap::WrapReverse);
      it.main_pos = p.main_pos;
      it.cross = p.cross;
      it.cross_pos = p.cross_pos;
    }
  }
}

// Places the items where the steps put them, keeping the record's answers for a child placed as
// before, and sums the extent of what they hold.
struct ItemPlacer {
  // Places one item, `from` naming its entry in the record, at `main` along the main axis.
  [[gnu::always_inline]] inline void place(const FlexItem& it, std::uint32_t from, float main, float target, float cross,
                                          float cross_pos) {
    const int m = fc.m;
    const int c = fc.c;
    float pos[2];
    pos[m] = fc.pb.start(m) + main;
    pos[c] = fc.pb.start(c) + cross_pos;
    float size[2];
    size[m] = target;
    size[c] = cross;
    // A child placed at the same size in the same room as last time, its cache unchanged since,
    // answers what it answered then and keeps its own children where they are: only its place
    // is new.
    MemoEntry* was = from == FlexItem::kNoEntry || (from & FlexItem::kFresh) != 0 ? nullptr : &run.memo->entries[from];
    Layout placed;
    const bool same_place =
        was != nullptr && was->placed && same_bits(was->place_size[0], size[0]) && same_bits(was->place_size[1], size[1]) &&
        (!was->reads_parent || (same_bits(was->place_parent[0], parent[0]) && same_bits(was->place_parent[1], parent[1])));
    if (same_place) {
      placed = was->layout;
      placed.x = pos[0];
      placed.y = pos[1];
      fc.tree.set_layout(it.id, placed);
    } else {
      const style::Style& cs = it.style != nullptr ? *it.style : fc.tree.style(it.id);
      box::place_child(fc.tree, box::Parent::Flex, it.id, cs, pos[0], pos[1], size[0], size[1], parent[0], parent[1],
                       &placed);
    }
    if (run.memo != nullptr) {
      MemoEntry& e = was != nullptr ? *was : run.records->fresh[from & ~FlexItem::kFresh];
      // A child placed anew has a new stamp, read when the run ends.
      if (was != nullptr && !same_place) {
        e.stamp = 0;
        run.restamp = true;
      }
      e.placed = true;
      e.place_size[0] = size[0];
      e.place_size[1] = size[1];
      e.place_parent[0] = parent[0];
      e.place_parent[1] = parent[1];
      e.layout = placed;
    }
    content[0] = std::max(content[0], pos[0] + size[0] + it.margin[0][1]);
    content[1] = std::max(content[1], pos[1] + size[1] + it.margin[1][1]);
  }

  const FlexContainer& fc;
  FlexRun& run;
  const std::optional<float> parent[2];
  float content[2] = {0, 0};
};

// Lays the items out where the steps put them (or, on the plain line, where the running sum
// does), then the absolutely positioned children; `out` takes the content's extent.
void place_items(const FlexContainer& fc, FlexRun& run, const std::vector<FlexLine>& lines, bool plain,
                 float inner_main, float inner_cross, LayoutOutput& out) {
  const int m = fc.m;
  const int c = fc.c;
  ItemPlacer placer{fc, run, {m == 0 ? inner_main : inner_cross, m == 0 ? inner_cross : inner_main}};
  if (plain) {
    // Justified from the start, the line begins at 0 with nothing between its items.
    const FlexLine& line = lines[0];
    float pos = 0;
    for (const std::uint32_t from : run.entries) {
      const FlexItem& it = run.entry_item(from);
      const LinePlace p = place_on_line(it, it.hypo_main, box::clamp(*it.known_cross, it.min[c], it.max[c]), pos,
                                        fc.main_gap, 0.0F, line, m, c, false);
      placer.place(it, from, p.main_pos, it.hypo_main, p.cross, p.cross_pos);
    }
  } else {
    for (const FlexItem& it : run.items) {
      float main = it.main_pos;
      if (fc.reverse) main = inner_main - it.main_pos - it.target;
      placer.place(it, it.from, main, it.target, it.cross, it.cross_pos);
    }
  }
  // The hidden children were laid out with the items above: only absolute ones need the
  // second walk, and a long list holds none.
  if (run.any_absolute) {
    const Edges border = box::resolve_sides(fc.s.border, fc.in.parent_width);
    box::place_absolute_children(fc.tree, box::Parent::Flex, fc.node, border.left, border.top,
                                 out.width - border.horizontal(), out.height - border.vertical());
  }
  out.values[1] = placer.content[0];
  out.values[3] = placer.content[1];
}

}  // namespace

LayoutOutput compute_flexbox_layout(LayoutTree& tree, NodeId node, const LayoutInput& in) {
  FlexContainer fc(tree, node, in);
  const int m = fc.m;
  const int c = fc.c;
  BorrowedBuffers buffers;
  FlexRun run(buffers.items(), buffers.entries());
  const std::size_t n = tree.child_count(node);
  open_record(fc, run, n);
  collect_items(fc, run, n);
  const float inner_main = container_main_size(fc, run);

  // A size asked on the main axis alone is settled now: the lines, the flexing and the cross
  // sizes below decide where the items go, not the container's main size, so a column of many
  // rows measured for its height is not walked for them. The cross size is not asked for; it is
  // left at the node's own, else 0.
  if (in.mode == RunMode::ComputeSize && in.axis == (m == 0 ? Axis::Horizontal : Axis::Vertical)) {
    LayoutOutput out;
    const float main_size = fc.own.v[m] ? *fc.own.v[m] : inner_main + fc.pb.sum(m);
    const float cross_size = fc.own.v[c].value_or(0.0F);
    out.width = m == 0 ? main_size : cross_size;
    out.height = m == 0 ? cross_size : main_size;
    finish_record(fc, run, n);
    return out;
  }

  const style::ContentAlignment justify =
      fc.s.justify_content.value_or(style::ContentAlignment{ContentAlign::FlexStart, style::AlignModifier::None});
  const ContentAlign justify_kw = justify_keyword(fc, justify);
  const bool plain = is_plain_line(fc, run, inner_main, justify_kw);
  if (run.memo != nullptr && !plain) {
    run.items.reserve(run.count());
    for (const std::uint32_t from : run.entries) {
      FlexItem& it = run.items.emplace_back(run.entry_item(from));
      it.from = from;
    }
  }

  std::vector<FlexLine>& lines = buffers.lines();
  float inner_cross;
  if (plain) {
    lines.push_back(FlexLine{0, run.count(), *fc.inner[c], 0});
    inner_cross = *fc.inner[c];
  } else {
    collect_lines(fc, run, lines, inner_main);
    cross_sizes(fc, run.items, lines);
    inner_cross = align_lines(fc, lines);
    align_in_lines(fc, run.items, lines, inner_main, justify_kw, justify.modifier);
  }

  const float outer_main = inner_main + fc.pb.sum(m);
  const float outer_cross = inner_cross + fc.pb.sum(c);
  LayoutOutput out;
  out.width = m == 0 ? outer_main : outer_cross;
  out.height = m == 0 ? outer_cross : outer_main;
  if (fc.own.v[0]) out.width = *fc.own.v[0];
  if (fc.own.v[1]) out.height = *fc.own.v[1];
  if (in.mode == RunMode::PerformLayout) place_items(fc, run, lines, plain, inner_main, inner_cross, out);
  finish_record(fc, run, n);
  return out;
}

}  // namespace kivra_layout::engine
