// The tree dump: names, states, actions, ranges and coordinates as tooling reads them.

#include <gtest/gtest.h>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "kivra/a11y/dump.hpp"

namespace kivra::a11y::dump {
namespace {

std::string text_of(const TreeUpdate& u, bool runs = false) {
  return base::json::to_text(json(u, runs), base::json::Style::compact);
}

Node with(Role role, std::vector<NodeId> children = {}) {
  Node n;
  n.role = role;
  n.children = std::move(children);
  return n;
}

TEST(A11yDump, AnUpdateWithoutItsRootIsNull) {
  EXPECT_TRUE(json(TreeUpdate{}, false).is_null());
  TreeUpdate u;
  u.tree = Tree{};
  u.nodes.emplace_back(5, with(Role::Button));
  EXPECT_TRUE(json(u, false).is_null());
}

TEST(A11yDump, NodesDumpTheirNamesStatesRangesAndBoxes) {
  TreeUpdate u;
  u.tree = Tree{};
  Node window = with(Role::Window, {10, 20, 30, 40, 50});
  window.transform = Affine{2, 0, 0, 2, 0, 0};
  u.nodes.emplace_back(1, window);
  Node label = with(Role::Label);
  label.value = "Save";
  u.nodes.emplace_back(10, with(Role::Button, {11}));
  u.nodes.emplace_back(11, label);
  Node slider = with(Role::Slider);
  slider.numeric_value = 5.0;
  slider.min_numeric_value = 0.0;
  slider.max_numeric_value = 10.0;
  u.nodes.emplace_back(20, slider);
  Node list = with(Role::List, {31});
  list.set_size = 7;
  Node item = with(Role::ListItem);
  item.position_in_set = 2;
  u.nodes.emplace_back(30, list);
  u.nodes.emplace_back(31, item);
  Node scroller = with(Role::ScrollView, {41});
  scroller.transform = Affine{1, 0, 0, 1, 0, -100};
  scroller.clips_children = true;
  scroller.scroll_y = 100.0;
  scroller.add_action(Action::ScrollLeft);
  scroller.add_action(Action::ScrollRight);
  Node inside = with(Role::Group);
  inside.bounds = Rect{0, 10.04, 33.333, 20};
  u.nodes.emplace_back(40, scroller);
  u.nodes.emplace_back(41, inside);
  Node input = with(Role::TextInput, {51});
  input.disabled = true;
  input.text_selection = TextSelection{{51, 0}, {51, 2}};
  u.nodes.emplace_back(50, input);
  u.nodes.emplace_back(51, with(Role::TextRun));
  u.focus = 50;
  const base::json::Value v = json(u, false);
  const auto& kids = v.at("children");
  EXPECT_EQ(kids[0].at("name"), "Save");
  EXPECT_EQ(base::json::to_text(kids[1].at("range"), base::json::Style::compact), "[5.0,0.0,10.0,null]");
  EXPECT_EQ(kids[2].at("setSize"), 7);
  EXPECT_EQ(kids[2].at("children")[0].at("position"), 3);
  EXPECT_EQ(base::json::to_text(kids[3].at("actions"), base::json::Style::compact), "[\"scroll-left\"]");
  EXPECT_EQ(base::json::to_text(kids[3].at("children")[0].at("bounds"), base::json::Style::compact),
            "[0.0,-90.0,33.3,10.0]");
  EXPECT_EQ(base::json::to_text(kids[4].at("states"), base::json::Style::compact), "[\"focused\",\"disabled\"]");
  EXPECT_FALSE(kids[4].contains("children")) << "text runs are left out";
  EXPECT_EQ(base::json::to_text(kids[4].at("selection"), base::json::Style::compact), "[51,0,51,2]");
  EXPECT_FALSE(v.contains("states")) << "the root is never focused";
  // Keys come in ascending order, whatever writes the value.
  const std::string text = base::json::to_text(kids[3], base::json::Style::compact);
  EXPECT_LT(text.find("\"actions\""), text.find("\"bounds\""));
  EXPECT_LT(text.find("\"role\""), text.find("\"states\""));
  // A label that is not UTF-8 is written with replacement characters.
  u.nodes[0].second.label = std::string("bad \xFF");
  EXPECT_EQ(json(u, false).at("name"), "bad \xEF\xBF\xBD");
}

}  // namespace
}  // namespace kivra::a11y::dump
