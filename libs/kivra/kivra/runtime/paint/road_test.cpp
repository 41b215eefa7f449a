// The commit and paint road on one fixture window: its node list and display list are compared
// with stored dumps (plain text under testdata/, read at test time).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivra/text/text_spec.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/icon.hpp"
#include "support/tree_paths.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

struct RoadState {
  std::vector<std::string> rows{"Alpha row", "Bravo row", "Delta row"};
};

el::El road_view(RoadState& s) {
  static const auto icon = std::make_shared<const text::icon::Icon>(text::icon::Icon{"star", "", 24});
  static const auto image = [] {
    auto p = pixels::Pixels::new_();
    p->set(40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 255));
    return Rc<const pixels::Pixels>(p);
  }();
  el::El list = el::group().key("rows").column().gap(4);
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    std::move(list).child(el::text(s.rows[i]).key("row" + std::to_string(i)).h(18));
  }
  return el::group()
      .column()
      .padding(8)
      .gap(6)
      .bg({0.95F, 0.95F, 0.95F, 1})
      .child(std::move(list))
      .child(el::text("Save").key("save").px(12).py(4).radius(6).bg({0.2F, 0.4F, 0.9F, 1}).border({0, 0, 0, 0.5F}, 1).on_press({}))
      .child(el::icon(16, icon).key("star"))
      .child(el::group().key("picture").size(60, 40).radius(4).pixels_fit(image, pixels::FitMode::Contain))
      .child(el::group().row().gap(2).child(el::group().size(10, 10).bg({1, 0, 0, 1})).child(el::group().size(10, 10).bg({0, 1, 0, 0.5F})));
}

// The node dump with each node's text, so that a changed text shows in its node's line.
std::string road_nodes(Harness<RoadState>& h) {
  std::istringstream lines(h.arena_text());
  std::string out;
  std::string line;
  for (std::size_t i = 0; std::getline(lines, line); ++i) {
    const el::El& e = h.runtime().commit().retained_tree.nodes.at(i).element();
    out += line + (e.text_part ? " text=" + e.text_part->text : std::string()) + "\n";
  }
  return out;
}

std::string road_stored(const char* name) {
  std::ifstream in(support::in_tree(std::string("libs/kivra/kivra/runtime/paint/testdata/") + name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// On a mismatch the frame's text is left beside the test's temporary files, to compare or keep.
void expect_stored(const std::string& actual, const char* name) {
  const std::string stored = road_stored(name);
  EXPECT_EQ(actual, stored) << name;
  if (actual != stored) {
    const char* tmp = std::getenv("TMPDIR");
    std::ofstream(std::filesystem::path(tmp ? tmp : "/tmp") / (std::string(name) + ".actual")) << actual;
  }
}

TEST(PaintRoad, TheFixtureWindowMatchesItsStoredDumpsAndTurnsRepeat) {
  Harness<RoadState> h(RoadState{}, road_view, 240, 200);
  h.runtime().set_pixel_scale(2.0F);
  h.advance(0.0);
  const std::string nodes = road_nodes(h);
  const std::string display = h.display_text();
  expect_stored(nodes, "road_nodes.txt");
  expect_stored(display, "road_display.txt");

  h.runtime().request_rebuild();
  h.advance(0.01);
  EXPECT_EQ(h.runtime().arena().commit_count, 2U);
  EXPECT_EQ(road_nodes(h), nodes) << "a second identical turn keeps every id";
  EXPECT_EQ(h.display_text(), display);

  h.runtime().run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<RoadState>().rows[1] = "Charl row";
    return true;
  });
  h.advance(0.01);
  std::istringstream before(nodes);
  std::istringstream after(road_nodes(h));
  std::string a;
  std::string b;
  std::vector<std::string> changed;
  while (std::getline(before, a) && std::getline(after, b)) {
    if (a != b) changed.push_back(b);
  }
  ASSERT_EQ(changed.size(), 1U);
  EXPECT_TRUE(changed[0].starts_with("rows/row1 key=row1 ")) << changed[0];
  EXPECT_TRUE(changed[0].ends_with(" text=Charl row")) << changed[0];
}

}  // namespace
}  // namespace kivra::runtime
