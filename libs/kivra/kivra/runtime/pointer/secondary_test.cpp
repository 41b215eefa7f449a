// The secondary button through the headless harness: selectable text offers its selection in a
// one-item menu, an element's own handler wins over the text inside it, and a press released
// over another element asks for nothing.

#include <gtest/gtest.h>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/popup_menu/request.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::secondary {
namespace {


struct Board {
  std::vector<std::string> pressed;
  std::vector<action::Point> link_points;  // where each link's secondary handler was asked
  edit::TextEdit field{"typed"};
};

// Two links, "aaaa" and "bbbb", with plain words before, between and after them.
el::El links_text() {
  el::El t = el::text("xx aaaa yy bbbb zz").key("links").selectable();
  std::move(t).link(text::span::Link{3, 7, "first"}).link(text::span::Link{11, 15, "second"});
  t.text_part->extras_mut().on_link_secondary =
      el::handler_kinds::handler<void(states::States&, std::string_view, el::tx::Tx&, float, float)>(
          [](states::States& s, std::string_view target, el::tx::Tx&, float x, float y) {
            s.get<Board>().pressed.push_back("link " + std::string(target));
            s.get<Board>().link_points.push_back({x, y});
          });
  return t;
}

el::El board() {
  el::El field = el::text_input(edit::TextEdit("typed"), el::text_spec::TextFont{}).key("field").size(120, 20);
  field.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [](states::States& s) -> edit::TextEdit& { return s.get<Board>().field; });
  el::El secret = el::text("hunter two").key("secret").selectable();
  secret.text_part->concealed = true;
  return el::group()
      .column()
      .child(el::text("hello world").key("words").selectable())
      .child(el::group()
                 .key("owned")
                 .on_secondary_press(el::handler_kinds::handler<void(states::States&, el::PointerEvent, el::tx::Tx&)>(
                     [](states::States& s, el::PointerEvent, el::tx::Tx&) { s.get<Board>().pressed.push_back("owned"); }))
                 .child(el::text("inner text").key("inner").selectable()))
      .child(std::move(field))
      .child(el::group().key("app/list/row").label("Save").size(40, 20))
      .child(links_text())
      .child(std::move(secret));
}

el::El view(Board&) {
  el::El root = board();
  // One selection runs across the texts of the board.
  root.selection_root = true;
  return root;
}


struct Window {
  // A runtime that lays text out, with the harness driving it.
  Window() {
    Config config = testing::text_config();
    runtime = std::make_unique<Runtime<Board>>(Board{}, std::move(config), view);
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    harness->advance(0.0);
    test_access(r()).frame().actions.take();
    r().set_event_logging(true);
  }
  RuntimeCore& r() { return *runtime; }
  // A point just inside the left edge of the key's box, halfway down.
  action::Point left_of(const char* key) {
    std::optional<Rect> box;
    for (const types::Node& node : r().arena().nodes) {
      if (node.key == key) box = node.box;
    }
    EXPECT_TRUE(box) << key;
    if (!box) return {};
    return {box->x0 + 2.0F, (box->y0 + box->y1) / 2.0F};
  }
  void secondary(action::Point down, action::Point up) {
    r().button_down(1, 0, down.x, down.y);
    r().button_up(1, 0, up.x, up.y);
  }
  // The middle of link `index` of the links text.
  action::Point on_link(std::size_t index) {
    const std::optional<std::uint32_t> n = r().find_path("links");
    EXPECT_TRUE(n);
    if (!n) return {};
    for (const auto& [i, box] : r().link_boxes(*n, r().drawn_rect(*n))) {
      if (i == index) return {(box.x0 + box.x1) / 2.0F, (box.y0 + box.y1) / 2.0F};
    }
    ADD_FAILURE() << "no box for link " << index;
    return {};
  }
  std::unique_ptr<Runtime<Board>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
};

TEST(SecondaryPress, ClickOnTextSelectsTheWordAndOffersCopyAndOnlyCopyCopies) {
  for (const bool pick : {true, false}) {
    Window w;
    const action::Point at = w.left_of("words");
    w.secondary(at, at);
    ASSERT_EQ(w.r().requests().popup_queue.size(), 1U);
    const popup_menu::Request& menu = test_access(w.r()).requests().popup_queue.front();
    ASSERT_EQ(menu.menu.entries.size(), 1U);
    const auto& copy = std::get<popup_menu::Item>(menu.menu.entries[0]);
    EXPECT_EQ(copy.id, "copy");
    EXPECT_EQ(copy.title, "Copy");
    EXPECT_TRUE(copy.enabled) << "the word under the pointer is selected";
    EXPECT_EQ(w.r().selected_text(), std::optional<std::string>("hello"));
    EXPECT_EQ(w.harness->log().back(), "selection menu words");
    ASSERT_EQ(w.r().answer_popup_menu(pick ? std::optional<std::string>("copy") : std::nullopt), RuntimeCore::PopupAnswer::answered);
    w.harness->advance(0.0);
    EXPECT_EQ(w.harness->clipboard_text(), pick ? std::optional<std::string>("hello") : std::nullopt) << pick;
  }
}

TEST(SecondaryPress, TheNearestOwnHandlerWinsAndAReleaseElsewhereQueuesNothing) {
  Window w;
  w.secondary(w.left_of("inner"), w.left_of("inner"));
  EXPECT_TRUE(w.r().requests().popup_queue.empty()) << "the element's own handler, not the menu";
  w.harness->advance(0.0);
  EXPECT_EQ(w.runtime->state().pressed, std::vector<std::string>{"owned"});

  w.secondary(w.left_of("words"), w.left_of("inner"));
  w.secondary(w.left_of("inner"), w.left_of("words"));
  EXPECT_TRUE(w.r().requests().popup_queue.empty());
  EXPECT_TRUE(w.r().frame().actions.empty());
  // Neither a text input nor a concealed text ever opens the menu.
  for (const char* key : {"field", "secret"}) {
    w.secondary(w.left_of(key), w.left_of(key));
    EXPECT_TRUE(w.r().requests().popup_queue.empty()) << key;
  }
}

TEST(SecondaryPress, ALinkAnswersOnlyAReleaseOnItselfAndTheMenuSpeaksTheAppsLanguage) {
  Window w;
  const action::Point first = w.on_link(0);
  const action::Point second = w.on_link(1);
  const action::Point plain = w.left_of("links");
  struct Row {
    const char* name;
    action::Point down, up;
    bool queued;
  };
  const Row rows[] = {
      {"press and release on one link", first, first, true},
      {"released on the other link", first, second, false},
      {"released off the links", first, plain, false},
      {"pressed off the links, released on one", plain, second, false},
  };
  for (const Row& row : rows) {
    w.secondary(row.down, row.up);
    EXPECT_TRUE(w.r().requests().popup_queue.empty()) << row.name << ": a link press never opens the menu";
    EXPECT_EQ(w.r().frame().actions.size(), row.queued ? 1U : 0U) << row.name;
    w.harness->advance(0.0);
    test_access(w.r()).requests().popup_queue.clear();
  }
  EXPECT_EQ(w.runtime->state().pressed, std::vector<std::string>{"link first"});
  EXPECT_EQ(w.harness->log().back(), "link secondary links first");

  // Off the links the text offers its menu, labelled by the app's hook and showing Control+C.
  w.r().set_copy_label([] { return std::string("Kopeeri"); });
  w.secondary(plain, plain);
  ASSERT_EQ(w.r().requests().popup_queue.size(), 1U);
  const auto& copy = std::get<popup_menu::Item>(test_access(w.r()).requests().popup_queue.front().menu.entries[0]);
  EXPECT_EQ(copy.title, "Kopeeri");
  const auto chord = kivra::shortcuts::parse::Shortcut::from_str("cmd+c");
  ASSERT_TRUE(chord && copy.shortcut);
  EXPECT_EQ(copy.shortcut->key, chord->key());
  EXPECT_EQ(copy.shortcut->modifiers, chord->modifiers());
}

// A screen reader's context menu on a link asks the link's handler at the bottom-left corner of
// its first box, in window points as a right-click gives them: the text lies below other
// elements, so a point in its own coordinates would place the menu too high.
TEST(SecondaryPress, AScreenReadersContextMenuOnALinkGivesItsHandlerAWindowPoint) {
  Window w;
  const std::optional<std::uint32_t> n = w.r().find_path("links");
  ASSERT_TRUE(n);
  std::optional<Rect> second;
  for (const auto& [i, box] : w.r().link_boxes(*n, w.r().drawn_rect(*n))) {
    if (i == 1 && !second) second = box;
  }
  ASSERT_TRUE(second);
  ASSERT_GT(w.r().drawn_rect(*n).y0, 0.0F) << "the text is not at the window's origin";
  const a11y::NodeId link = a11y_tree::link_id(w.r().arena().nodes[*n].id.value, 1);
  ASSERT_TRUE(w.r().run_a11y_action(a11y::ActionRequest{a11y::Action::ShowContextMenu, link, {}}));
  w.harness->advance(0.0);
  EXPECT_EQ(w.runtime->state().pressed, std::vector<std::string>{"link second"});
  ASSERT_EQ(w.runtime->state().link_points.size(), 1U);
  EXPECT_FLOAT_EQ(w.runtime->state().link_points[0].x, second->x0);
  EXPECT_FLOAT_EQ(w.runtime->state().link_points[0].y, second->y1);
}

TEST(SecondaryPress, InsideASelectionOfTwoElementsTheMenuKeepsItAndCopiesAllOfIt) {
  Window w;
  // A drag from the start of one text into the start of a later one selects across both.
  const action::Point from = w.left_of("words");
  const action::Point to = w.left_of("links");
  w.harness->press_at(from.x - 1.0F, from.y);
  w.harness->move((from.x + to.x) / 2.0F, (from.y + to.y) / 2.0F);
  w.harness->move(to.x + 10.0F, to.y);
  w.harness->release_at(to.x + 10.0F, to.y);
  const std::optional<std::string> before = w.r().selected_text();
  ASSERT_TRUE(before);
  ASSERT_NE(before->find("hello world"), std::string::npos) << *before;
  ASSERT_NE(before->find("xx"), std::string::npos) << *before;
  w.harness->advance(0.0);
  const action::Point inside{from.x + 30.0F, from.y};
  w.secondary(inside, inside);
  ASSERT_EQ(w.r().requests().popup_queue.size(), 1U);
  EXPECT_EQ(w.r().selected_text(), before) << "the selection is kept";
  ASSERT_EQ(w.r().answer_popup_menu(std::optional<std::string>("copy")), RuntimeCore::PopupAnswer::answered);
  w.harness->advance(0.0);
  EXPECT_EQ(w.harness->clipboard_text(), before);
}

TEST(NamedTargets, ANameWithASlashIsAKeyOrItsEndAndAPlainNameALabel) {
  Window w;
  std::optional<action::Point> centre;
  for (std::uint32_t n = 0; n < w.r().arena().nodes.size(); ++n) {
    const Rect box = w.r().drawn_rect(n);
    if (w.r().arena().nodes[n].key == "app/list/row") centre = action::Point{(box.x0 + box.x1) / 2.0F, (box.y0 + box.y1) / 2.0F};
  }
  ASSERT_TRUE(centre);
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {{"app/list/row", true}, {"list/row", true}, {"Save", true}, {"ist/row", false}, {"words", false}};
  for (const Case& c : cases) {
    const std::optional<action::Point> at = w.r().target_center(c.name);
    ASSERT_EQ(at.has_value(), c.found) << c.name;
    if (at) EXPECT_EQ(*at, *centre) << c.name;
  }
  // A leaving element is never a target while its exit still draws it, nor a link of its text.
  ASSERT_TRUE(w.r().target_center("first"));
  for (const char* key : {"app/list/row", "links"}) test_access(w.r()).motion().scene.hold_leaving(test_access(w.r()).arena().nodes[*w.r().first_keyed(key)].id);
  test_access(w.r()).paint().invalidate_exit_mask();
  for (const char* name : {"app/list/row", "list/row", "Save", "first"}) EXPECT_FALSE(w.r().target_center(name)) << name;
}

}  // namespace
}  // namespace kivra::runtime::secondary
