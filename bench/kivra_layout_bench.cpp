// The layout engine over a retained store of a large window: a cold layout, an unchanged pass
// served from the caches, and a pass after one leaf's text changed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "kivra_layout/store/layout_store.hpp"
#include "kivra_layout/view/layout_store_view.hpp"

namespace {

using kivra_layout::engine::AvailableSpace;
using kivra_layout::engine::MeasureArgs;
using kivra_layout::engine::MeasuredSize;
using kivra_layout::store::LayoutStore;
using kivra_layout::store::SlotId;
using kivra_layout::style::CompactStyle;
using kivra_layout::style::Length;

// A column of `rows` rows, each a grid of four cells holding a label and a growing filler.
struct Window {
  LayoutStore store = LayoutStore::with_capacity(4096);
  SlotId root = 0;
  std::vector<SlotId> labels;
  std::uint32_t next = 0;

  explicit Window(int rows) {
    store.begin_pass();
    const std::size_t mark = store.pending_mark();
    const std::uint32_t root_index = next++;
    for (int r = 0; r < rows; ++r) {
      const std::uint32_t row_index = next++;
      const std::size_t row_mark = store.pending_mark();
      for (int c = 0; c < 4; ++c) {
        const std::uint32_t cell_index = next++;
        const std::size_t cell_mark = store.pending_mark();
        const std::uint32_t label_index = next++;
        const SlotId label =
            store.upsert(label_index, label_index, CompactStyle{}, true, label_index, false, store.pending_mark(), false)
                .first;
        labels.push_back(label);
        store.push_child(label);
        CompactStyle filler;
        filler.set_grow(1);
        const std::uint32_t filler_index = next++;
        store.push_child(store.upsert(filler_index, filler_index, filler, false, 0, false, store.pending_mark(), false).first);
        CompactStyle cell;
        cell.set_padding_all(Length::points(4));
        cell.set_gap(0, 6);
        store.push_child(store.upsert(cell_index, cell_index, cell, false, 0, false, cell_mark, true).first);
      }
      CompactStyle row;
      row.set_equal_columns(4);
      row.set_gap(0, 8);
      store.push_child(store.upsert(row_index, row_index, row, false, 0, false, row_mark, true).first);
    }
    CompactStyle column;
    column.set_direction(kivra_layout::style::Direction::Column);
    column.set_width(Length::points(1200));
    root = store.upsert(root_index, root_index, column, false, 0, false, mark, true).first;
    store.finish_pass([](std::uint32_t, SlotId) {}, root);
  }

  void run() {
    kivra_layout::view::LayoutStoreView view(store, [](std::uint32_t owner, const MeasureArgs& a) {
      // Text of 8 to 19 words of 7 points on 16-point lines.
      const float words = static_cast<float>(8 + owner % 12);
      float width = words * 7;
      if (a.known_width) width = *a.known_width;
      else if (a.available_width.is_definite()) width = std::min(width, std::max(a.available_width.value, 7.0F));
      else if (a.available_width.kind == kivra_layout::engine::SpaceKind::MinContent) width = 7;
      const float per_line = std::max(1.0F, std::floor(width / 7));
      return MeasuredSize{width, std::ceil(words / per_line) * 16};
    });
    view.run(root, AvailableSpace::definite(1200), AvailableSpace::max_content());
  }

  void dirty_label(std::size_t i) {
    // As the commit marks a changed leaf: its cache and every ancestor's.
    SlotId slot = labels[i % labels.size()];
    store.slot(slot).cache.clear();
    while (slot != root) {
      for (SlotId s = 0; s < store.slot_count(); ++s) {
        bool parent = false;
        for (std::size_t k = 0; k < store.slot(s).child_count() && !parent; ++k) parent = store.child(s, k) == slot;
        if (parent) {
          slot = s;
          break;
        }
      }
      store.slot(slot).cache.clear();
    }
  }
};

void BM_ColdLayout(benchmark::State& state) {
  std::optional<Window> w;
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    w.emplace(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    w->run();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 13);
}
BENCHMARK(BM_ColdLayout)->Arg(100)->Arg(400);

void BM_UnchangedPass(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)));
  w.run();
  for (auto _ : state) w.run();
}
BENCHMARK(BM_UnchangedPass)->Arg(400);

void BM_OneLeafChanged(benchmark::State& state) {
  Window w(static_cast<int>(state.range(0)));
  w.run();
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.dirty_label(i++ * 7);
    state.ResumeTiming();
    w.run();
  }
}
BENCHMARK(BM_OneLeafChanged)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
