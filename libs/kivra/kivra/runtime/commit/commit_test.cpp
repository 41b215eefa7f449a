#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::HarnessCore;
using testing::Recording;

types::Rect box_at(RuntimeCore& core, std::string_view path) {
  const auto at = core.find_path(path);
  EXPECT_TRUE(at) << path;
  return at ? core.arena().nodes[*at].box : types::Rect{};
}

// A toolbar row with a growing middle and a fixed-size side, over a column of two fixed rows.
el::El commit_toolbar_view(Recording& s) {
  return el::group()
      .column()
      .padding(10)
      .child(el::group()
                 .key("bar")
                 .row()
                 .h(30)
                 .gap(5)
                 .child(el::group().key("left").w(50))
                 .child(el::group().key("middle").grow(1))
                 .child(el::group().key("right").w(s.lines.empty() ? 40.0F : 80.0F)))
      .child(el::group().key("body").grow(1));
}

TEST(RuntimeLayout, TheCommitLaysTheTreeOutWithTheFlexEngine) {
  Harness<Recording> h(Recording{}, commit_toolbar_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  struct Case {
    const char* path;
    types::Rect box;
  };
  // Inside 400 x 300 with padding 10: the bar is 380 wide; the middle takes what the sides and
  // the gaps leave; the body grows into the rest of the column.
  for (const Case& c : {Case{"bar", {10, 10, 390, 40}}, Case{"bar/left", {10, 10, 60, 40}},
                        Case{"bar/middle", {65, 10, 345, 40}}, Case{"bar/right", {350, 10, 390, 40}},
                        Case{"body", {10, 40, 390, 290}}}) {
    EXPECT_EQ(box_at(r, c.path), c.box) << c.path;
  }
  EXPECT_EQ(r.arena().boxes.size(), r.arena().nodes.size());
  EXPECT_EQ(r.layout().layouts.size(), r.arena().nodes.size());
  EXPECT_EQ(r.layout().layouts[*r.find_path("bar/middle")].location[0], 55.0F) << "the place inside its parent";

  // A rebuild keeps every slot of the layout store and lays out only what changed.
  std::vector<kivra_layout::store::SlotId> before = r.layout().slots;
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Recording>().lines.push_back("wider");
    return true;
  });
  h.advance(1.0 / 60.0);
  EXPECT_EQ(r.arena().commit_count, 2U);
  EXPECT_EQ(r.layout().slots, before);
  EXPECT_EQ(r.layout().layout_store.slot_count(), r.arena().nodes.size()) << "no slot is left behind";
  EXPECT_EQ(box_at(r, "bar/middle"), (types::Rect{65, 10, 305, 40}));
  EXPECT_EQ(box_at(r, "bar/right"), (types::Rect{310, 10, 390, 40}));
}

TEST(RuntimeLayout, AWindowWithoutAHeightGrowsWithItsContent) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().column().padding(4).child(el::group().key("a").h(20)).child(el::text("two"));
  }, 200.0F, 0.0F);
  h.advance(0.0);
  // 4 + 20 + one fixed-metrics line of 1.25 x 13 + 4.
  EXPECT_FLOAT_EQ(h.runtime().arena().nodes[0].box.height(), 44.25F);
  EXPECT_FLOAT_EQ(h.runtime().arena().nodes[0].box.width(), 200.0F);
}

std::vector<std::byte> commit_test_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> out(chars.size());
  std::transform(chars.begin(), chars.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
  return out;
}

TEST(RuntimeLayout, TextIsMeasuredByTheConfiguredTextSystem) {
  // The font bytes and the index outlive every text system made from them.
  static const std::vector<std::byte> bytes = commit_test_bytes(text::testing::need(text::testing::DEJAVU_SANS));
  static const text::fonts::SystemFontIndex no_system_fonts;
  const std::vector<text::FontData> fonts{text::FontData(bytes)};
  Config config;
  config.width = 400;
  config.height = 300;
  config.text = std::make_shared<text::TextSystem>(fonts, text::families::Pair{"DejaVu Sans", "DejaVu Sans"},
                                                   no_system_fonts);
  Runtime<Recording> runtime(Recording{}, std::move(config), [](Recording&) {
    return el::group().row().child(el::text("Hello layout world").key("words"));
  });
  HarnessCore h(runtime);
  h.advance(0.0);

  const auto at = runtime.find_path("words");
  ASSERT_TRUE(at);
  const el::text_spec::TextSpec& spec = *runtime.commit().retained_tree.nodes[*at].element().text_part;
  kivra_layout::engine::MeasureArgs args;
  args.available_width = kivra_layout::engine::AvailableSpace::max_content();
  const auto measured = text_layout::measure_leaf(&spec, args, runtime.layout().text.get(), 1);
  EXPECT_FLOAT_EQ(runtime.arena().nodes[*at].box.width(), measured.width);
  EXPECT_NE(measured.width, 8.0F * 18) << "not the fixed metrics";
  ASSERT_TRUE(runtime.layout().text_layouts[*at]) << "laid out again at its final width";
  EXPECT_TRUE(runtime.layout().text_layouts[0] == nullptr) << "a node without text has no text layout";
}

struct Counter {
  int n = 0;
};

// Each commit ends the text system's commit, so a text that changes with every commit leaves the
// layouts of the last two commits and at most 3 MiB of idle ones, not one per text ever shown.
TEST(RuntimeLayout, EveryCommitAgesTheWindowsLayoutCache) {
  static const std::vector<std::byte> bytes = commit_test_bytes(text::testing::need(text::testing::DEJAVU_SANS));
  static const text::fonts::SystemFontIndex no_system_fonts;
  const std::vector<text::FontData> fonts{text::FontData(bytes)};
  Config config;
  config.width = 400;
  config.height = 300;
  config.text = std::make_shared<text::TextSystem>(fonts, text::families::Pair{"DejaVu Sans", "DejaVu Sans"},
                                                   no_system_fonts);
  Runtime<Counter> runtime(Counter{}, std::move(config), [](Counter& c) {
    return el::group().row().child(el::text("changing text " + std::to_string(c.n)));
  });
  HarnessCore h(runtime);
  h.advance(0.0);
  const std::uint32_t start = runtime.layout().text->commit();
  for (int i = 1; i <= 2000; ++i) {
    runtime.run_with_tx([i](states::States& s, el::tx::Tx&) {
      s.get<Counter>().n = i;
      return true;
    });
    h.advance(0.01);
  }
  EXPECT_EQ(runtime.layout().text->commit() - start, 2000U);
  std::uint64_t idle_bytes = 0;
  std::size_t recent = 0;
  for (const auto& [key, entry] : runtime.layout().text->layouts()) {
    if (entry.last_used + 1 >= runtime.layout().text->commit() - 1) {
      ++recent;
    } else {
      idle_bytes += entry.size;
    }
  }
  EXPECT_LE(recent, 4U) << "this commit's and the last one's";
  EXPECT_LE(idle_bytes, 3U * 1024 * 1024);
  EXPECT_LT(runtime.layout().text->layouts().size(), 2000U);
}

}  // namespace
}  // namespace kivra::runtime
