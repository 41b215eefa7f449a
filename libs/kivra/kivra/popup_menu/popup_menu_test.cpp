// The pop-up menu model: its checks over the whole tree, lookups through submenus, the tag order,
// where a shown menu is placed, the handle taken once, and the JSON form.

#include <gtest/gtest.h>

#include <cmath>

#include "base/json.hpp"
#include "kivra/popup_menu/request.hpp"
#include "kivra/runtime/requests/popup_json.hpp"
#include "kivra/shortcuts/parse.hpp"

namespace kivra::popup_menu {
namespace {

std::shared_ptr<PopupMenu> sub(PopupMenu menu) { return std::make_shared<PopupMenu>(std::move(menu)); }

PopupMenu nested() {
  return PopupMenu{}
      .item(Item{"a", "A"})
      .item(Separator{})
      .item(Item{"b", "B"})
      .item(Submenu{"More", sub(PopupMenu{}.item(Item{"c", "C"}).item(Item{"d", "D"}))});
}

TEST(PopupMenuModel, ValidationWalksTheWholeTree) {
  struct Case {
    const char* what;
    PopupMenu menu;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"a valid tree", nested(), std::nullopt},
      {"one id in two submenus",
       PopupMenu{}.item(Submenu{"X", sub(PopupMenu{}.item(Item{"same", "1"}))}).item(Submenu{"Y", sub(PopupMenu{}.item(Item{"same", "2"}))}),
       "duplicate item id same"},
      {"an empty id", PopupMenu{}.item(Item{"", "Nothing"}), "an item has an empty id"},
      {"a single blank is an id", PopupMenu{}.item(Item{" ", "Blank"}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((Request{c.menu, "anchor", {}}).validate(), c.error);
  }
}

TEST(PopupMenuModel, FindTagsAndTheHandleTakenOnce) {
  const PopupMenu menu = nested();
  ASSERT_NE(menu.find("d"), nullptr);
  EXPECT_EQ(menu.find("d")->title, "D");
  EXPECT_EQ(menu.find("More"), nullptr) << "a submenu's title is no item";
  // The second item of a submenu after two top-level items has tag 3.
  EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"a", "b", "c", "d"}));
  Call call(Request{menu, "anchor", {}});
  EXPECT_TRUE(call.take().has_value());
  EXPECT_FALSE(call.take().has_value());
}

TEST(PopupMenuModel, PlacementOverOrBelowTheAnchor) {
  struct Case {
    const char* what;
    std::optional<std::string> selected;
    PopupAnchor anchor;
    std::optional<std::array<float, 4>> rect;
    std::optional<std::string> position_item;
    std::array<float, 2> location;
    float min_width;
  };
  const std::array<float, 4> element{10, 20, 100, 30};
  const Case cases[] = {
      {"a selected top-level item over the element", "b", "anchor", element, "b", {10, 20}, 100},
      {"nothing selected: below the element", std::nullopt, "anchor", element, std::nullopt, {10, 50}, 100},
      {"a selected item in a submenu: below", "c", "anchor", element, std::nullopt, {10, 50}, 100},
      {"a point", std::nullopt, PopupAnchor::point(5, 6), std::nullopt, std::nullopt, {5, 6}, 0},
      {"a point with a selected item", "a", PopupAnchor::point(5, 6), std::nullopt, "a", {5, 6}, 0},
      {"a width that is no number", std::nullopt, "anchor", std::array<float, 4>{1, 2, NAN, 4}, std::nullopt, {1, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PopupMenu menu = nested();
    menu.selected = c.selected;
    const Show show = Show::make(std::move(menu), c.anchor, c.rect);
    EXPECT_EQ(show.position_item, c.position_item);
    EXPECT_EQ(show.location, c.location);
    EXPECT_EQ(show.min_width, c.min_width);
  }
}

TEST(PopupMenuModel, JsonOfItemsSeparatorsAndSubmenus) {
  PopupMenu menu = nested();
  menu.selected = "a";
  const auto copy = shortcuts::parse::Shortcut::from_str("cmd+c").value();
  std::get<Item>(menu.entries[0]).shortcut = ItemShortcut{copy.key(), copy.modifiers()};
  std::get<Item>(menu.entries[0]).symbol = "doc.on.doc";
  std::get<Item>(menu.entries[2]).enabled = false;
  EXPECT_EQ(base::json::to_text(to_json(menu), base::json::Style::compact, base::json::KeyOrder::sorted),
            R"({"items":[{"checked":false,"enabled":true,"id":"a","keyEquivalent":"super+c","symbol":"doc.on.doc","title":"A"},)"
            R"({"separator":true},{"checked":false,"enabled":false,"id":"b","title":"B"},)"
            R"({"menu":{"items":[{"checked":false,"enabled":true,"id":"c","title":"C"},)"
            R"({"checked":false,"enabled":true,"id":"d","title":"D"}]},"submenu":"More"}],"selected":"a"})");
}

}  // namespace
}  // namespace kivra::popup_menu
