// Typing into a rich editor: 10,000 characters one at a time, each a coalesced replacement at the
// caret of a 100-line editor with list blocks and bold words, beside the same number of
// std::string::insert calls on a string of that size. The goal is at most 20 times the inserts.
#include "kivra/edit/text_edit.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using kivra::edit::TextEdit;
using kivra::edit::model::Block;
using kivra::edit::model::Mark;

constexpr int kTyped = 10'000;

std::string hundred_lines() {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    if (i > 0) text += '\n';
    text += "line " + std::to_string(i) + " holds a few words of ordinary text";
  }
  return text;
}

TextEdit rich_editor() {
  TextEdit e(hundred_lines());
  e.set_line_mode(kivra::edit::LineMode::MultiLine);
  e.set_rich(true);
  for (std::size_t line = 0; line < e.blocks().size(); line += 3) e.blocks_mut()[line] = Block::bullet(1);
  for (std::size_t line = 0; line < 100; line += 5) {
    const auto [start, end] = e.line_range(line);
    e.marks_mut().push_back({Mark::bold(), start, start + 4});
  }
  e.sync_invariants();
  return e;
}

void typing_into_rich_editor(benchmark::State& state) {
  const TextEdit base = rich_editor();
  for (auto _ : state) {
    state.PauseTiming();
    TextEdit e = base;
    e.set_caret(e.line_range(50).first + 5);
    state.ResumeTiming();
    for (int i = 0; i < kTyped; ++i) {
      const std::size_t at = e.focus();
      e.replace_range(at, at, "x", true);
    }
    benchmark::DoNotOptimize(e.text().data());
  }
  state.SetItemsProcessed(state.iterations() * kTyped);
}
BENCHMARK(typing_into_rich_editor)->Unit(benchmark::kMillisecond);

void string_inserts(benchmark::State& state) {
  const std::string base = hundred_lines();
  for (auto _ : state) {
    state.PauseTiming();
    std::string s = base;
    std::size_t at = base.size() / 2;
    state.ResumeTiming();
    for (int i = 0; i < kTyped; ++i) s.insert(at++, 1, 'x');
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * kTyped);
}
BENCHMARK(string_inserts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
