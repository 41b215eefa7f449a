// The accessibility tree of a window: the role table, the node of one element, text runs and
// links, and the incremental update, each update checked by the tree mirror.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "kivra/a11y/actions.hpp"
#include "kivra/a11y/dump.hpp"
#include "kivra/a11y/roles.hpp"
#include "kivra/a11y/tree.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/a11y/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::a11y_tree {
namespace {

using a11y::Action;
using a11y::Role;
using a11y::roles::RoleFlags;

struct Model {
  std::function<el::El()> build;
};

el::handler_kinds::Action noop() {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
}

el::El button(const char* key, const char* text) {
  return el::group().key(key).role_text("button").size(80, 24).on_press(noop()).child(el::text(text));
}

el::El input(const char* key, const char* text, bool secure, bool single = true) {
  el::El e = el::text_input(edit::TextEdit(text), el::text_spec::TextFont{}).key(key).size(200, 24);
  e.input->secure = secure;
  if (single) e = std::move(e).single_line();
  return e;
}

// A window with laid-out text whose view the test replaces, its tree mirror beside it.
struct Window {
  explicit Window(std::function<el::El()> build) {
    runtime = std::make_unique<Runtime<Model>>(Model{std::move(build)}, testing::text_config(400, 300),
                                               [](Model& m) { return m.build(); });
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    harness->advance(0.0);
  }
  RuntimeCore& r() { return *runtime; }
  void rebuild(std::function<el::El()> build) {
    runtime->state().build = std::move(build);
    r().request_rebuild();
    harness->advance(0.0);
  }
  // The update of this frame, applied to the mirror, which must accept it.
  std::optional<a11y::TreeUpdate> update() {
    auto u = r().accessibility_tree();
    if (u) {
      const std::string fault = mirror.apply(*u);
      EXPECT_EQ(fault, "");
    }
    return u;
  }
  std::uint32_t node(std::string_view key) const {
    for (std::uint32_t i = 0; i < runtime->arena().nodes.size(); ++i) {
      if (runtime->arena().nodes[i].key == key) return i;
    }
    ADD_FAILURE() << "no node keyed " << key;
    return 0;
  }
  NodeId id(std::string_view key) const { return element_id(runtime->arena().nodes[node(key)].id.value); }
  a11y::Node built(std::string_view key) {
    const std::uint32_t n = node(key);
    return A11ySteps::a11y_node(r(), n, *A11ySteps::a11y_role(r(), n), NodeOffset{});
  }
  std::unique_ptr<Runtime<Model>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
  a11y::TreeState mirror;
};

TEST(A11yRoles, TheTableGivesEachElementItsRoleOrNoNode) {
  const auto with = [](auto set) {
    RoleFlags f;
    set(f);
    return f;
  };
  struct Case {
    const char* word;
    RoleFlags flags;
    std::optional<Role> role;
  };
  const Case cases[] = {
      {"group", {}, std::nullopt},
      {"group", with([](RoleFlags& f) { f.keyed = true; }), Role::Group},
      {"group", with([](RoleFlags& f) { f.keyed = f.visual = true; }), Role::Image},
      {"group", with([](RoleFlags& f) { f.modal = f.pressable = true; }), Role::Dialog},
      {"button", with([](RoleFlags& f) { f.default_button = true; }), Role::DefaultButton},
      {"whatever", with([](RoleFlags& f) { f.pressable = f.default_button = true; }), Role::Button},
      {"button", with([](RoleFlags& f) { f.editable = true; }), Role::TextInput},
      {"button", with([](RoleFlags& f) { f.editable = f.secret = true; }), Role::PasswordInput},
      {"searchbox", with([](RoleFlags& f) { f.editable = true; }), Role::SearchInput},
      {"textbox", with([](RoleFlags& f) { f.editable = f.multiline = true; }), Role::MultilineTextInput},
      {"icon", {}, std::nullopt},
      {"icon", with([](RoleFlags& f) { f.labelled = true; }), Role::Image},
      {"textbox", {}, std::nullopt},
      {"textbox", with([](RoleFlags& f) { f.keyed = true; }), Role::Group},
      {"text", {}, Role::Label},
      {"none", with([](RoleFlags& f) { f.pressable = true; }), std::nullopt},
      {"separator", {}, std::nullopt},
      {"sidebar-grip", with([](RoleFlags& f) { f.pressable = true; }), Role::Splitter},
      {"option", {}, Role::ListBoxOption},
      {"listbox", {}, Role::ListBox},
      {"menuitemcheckbox", {}, Role::MenuItemCheckBox},
      {"Button", {}, Role::Group},
  };
  for (const Case& c : cases) EXPECT_EQ(a11y::roles::map(c.word, c.flags), c.role) << c.word;
  EXPECT_EQ(a11y::roles::kebab_name(Role::ListBoxOption), "list-box-option");
  EXPECT_EQ(a11y::roles::kebab_name(Role::Button), "button");
}

TEST(A11yWords, WordsJoinWithOneSpaceAndNeverPass400BytesOrSplitACharacter) {
  std::string s;
  a11y_node::push_words(s, "Save");
  a11y_node::push_words(s, "  file \n");
  a11y_node::push_words(s, "   ");
  EXPECT_EQ(s, "Save file");
  std::string full(398, 'a');
  a11y_node::push_words(full, "\xC3\xA9\xC3\xA9");  // é é after the space: 399 + 1 fits, the second does not
  EXPECT_EQ(full.size(), 399U) << "the cut moves back to the start of the split character";
  std::string over(399, 'a');
  a11y_node::push_words(over, "b");
  EXPECT_EQ(over.size(), 400U) << "past 398 bytes only the space is added";
}

TEST(A11yText, LinesCountCharactersWithTheirBytesPositionsAndWords) {
  // "aéxyz" as one line whose graphemes advance 10 device pixels each at scale 2.
  a11y_text::LaidLine line{0, 6, 4.0F, 0.0F, 20.0F, {}};
  for (auto [a, b] : {std::pair{0U, 1U}, {1U, 3U}, {3U, 4U}, {4U, 5U}, {5U, 6U}}) {
    line.graphemes.push_back({a, b, 10.0F, false});
  }
  const auto lines = a11y_text::lines({line}, 6, 100.0F, 50.0F, 2.0F);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].char_lengths, (std::vector<std::uint8_t>{1, 2, 1, 1, 1}));
  EXPECT_EQ(lines[0].char_positions, (std::vector<float>{0, 5, 10, 15, 20}));
  EXPECT_TRUE(lines[0].word_starts.empty());
  EXPECT_EQ(lines[0].x, 102.0F);
  EXPECT_EQ(lines[0].width, 25.0F);
  EXPECT_EQ(lines[0].height, 10.0F);
  // The caret at the end is the last line's character count, and maps back to the length.
  EXPECT_EQ(a11y_text::position(lines, 6), (std::pair<std::size_t, std::size_t>{0, 5}));
  EXPECT_EQ(a11y_text::byte_at(lines, 0, 5), 6U);
  EXPECT_EQ(a11y_text::byte_at(lines, 1, 0), std::nullopt);
  // An empty text still has one character, of no bytes; a line past the text ends the list.
  const auto empty = a11y_text::lines({a11y_text::LaidLine{}}, 0, 0, 0, 1);
  ASSERT_EQ(empty.size(), 1U);
  EXPECT_EQ(empty[0].char_lengths, (std::vector<std::uint8_t>{0}));
  EXPECT_TRUE(a11y_text::lines({line}, 5, 0, 0, 1).empty());
  EXPECT_EQ(a11y_text::position({}, 0), std::nullopt);
  // Ids of runs and links, capped.
  EXPECT_EQ(line_id(7, 0), 7ULL * 65536 + 1);
  EXPECT_EQ(link_id(7, 2), 7ULL * 65536 + 32770);
  EXPECT_EQ(line_id(7, 40000) & 0xFFFF, 0x7FFFU);
  EXPECT_EQ(round32(10.01), 10.0);
  EXPECT_EQ(round32(10.02), 10.03125);
}

el::El toggled_a11y_box(const char* key, std::uint8_t toggled) {
  el::El e = el::group().key(key).role_text("checkbox").label(key).size(10, 10);
  e.a11y.toggled = toggled;
  return e;
}

TEST(A11yNode, TextsStatesAndActionsOfElements) {
  Window w([] {
    return el::group()
        .column()
        .child(button("save", "Save").default_button())
        .child(el::text("Plain").key("plain").label("Named"))
        .child(input("name", "Ann", false))
        .child(input("pass", "hunter2", true).placeholder("Password"))
        .child(el::group().key("a").label("Save").a11y_text("Save file").size(10, 10))
        .child(el::group().key("b").label("Save").a11y_text("File").size(10, 10))
        .child(el::group().key("c").label("Save").description_override("Save file").size(10, 10))
        .child(el::group().key("item").role_text("listitem").position_in_set(1, 3).level(2).size(10, 10))
        .child(el::group().key("top").role_text("heading").level(0).size(10, 10))
        .child(el::group().key("st").role_text("status").size(10, 10))
        .child(el::group().key("al").role_text("alert").size(10, 10))
        .child(el::group().key("quiet").role_text("alert").live_region(0).size(10, 10))
        .child(toggled_a11y_box("on", 1))
        .child(toggled_a11y_box("mixed", 2))
        .child(toggled_a11y_box("odd", 7));
  });
  const a11y::Node save = w.built("save");
  EXPECT_EQ(save.role, Role::DefaultButton);
  EXPECT_EQ(save.label, "Save") << "a default button is named from its contents";
  EXPECT_TRUE(save.offers(Action::Click));
  const a11y::Node plain = w.built("plain");
  EXPECT_EQ(plain.role, Role::Label);
  EXPECT_EQ(plain.label, "Named");
  EXPECT_EQ(plain.value, "Plain");
  const a11y::Node name = w.built("name");
  EXPECT_EQ(name.role, Role::TextInput);
  EXPECT_EQ(name.value, "Ann");
  EXPECT_TRUE(name.offers(Action::SetValue) && name.offers(Action::Focus));
  const a11y::Node pass = w.built("pass");
  EXPECT_EQ(pass.role, Role::PasswordInput);
  EXPECT_EQ(pass.placeholder, "Password");
  EXPECT_EQ(pass.value, std::nullopt) << "a secure input exposes no value";
  EXPECT_EQ(w.built("a").description, std::nullopt);
  EXPECT_EQ(w.built("b").description, "File");
  EXPECT_EQ(w.built("c").description, "Save file");
  EXPECT_EQ(w.built("item").position_in_set, 0U);
  EXPECT_EQ(w.built("item").level, 1U);
  EXPECT_EQ(w.built("top").level, 0U);
  EXPECT_EQ(w.built("st").live, a11y::Live::Polite);
  EXPECT_EQ(w.built("al").live, a11y::Live::Assertive);
  EXPECT_EQ(w.built("quiet").live, std::nullopt);
  EXPECT_EQ(w.built("on").toggled, a11y::Toggled::Checked);
  EXPECT_EQ(w.built("mixed").toggled, a11y::Toggled::Mixed);
  EXPECT_EQ(w.built("odd").toggled, a11y::Toggled::Mixed) << "a value past mixed reads as mixed";
  EXPECT_EQ(w.built("st").toggled, std::nullopt);
}

TEST(A11yNode, ARowIsNamedFromAtMost400BytesOfItsShownCells) {
  std::string words;
  for (int i = 0; i < 100; ++i) words += "word\xC3\xA9 ";
  Window w([&] {
    return el::group()
        .key("row")
        .role_text("row")
        .size(300, 20)
        .child(el::text("Hidden").a11y_hidden())
        .child(el::text(words));
  });
  const a11y::Node row = w.built("row");
  ASSERT_TRUE(row.label);
  EXPECT_LE(row.label->size(), 400U);
  EXPECT_TRUE(row.label->starts_with("word\xC3\xA9 word")) << "the hidden cell adds nothing";
  EXPECT_NE(static_cast<unsigned char>(row.label->back()) & 0xC0, 0x80U) << "cut at a whole character";
}

TEST(A11yNode, AScrolledContainerTranslatesItsChildrenAndMovesItsOrigin) {
  Window w([] {
    return el::group().key("list").size(100, 100).scroll_y().child(el::group().key("tall").size(100, 1000).on_press(noop()));
  });
  const std::uint32_t list = w.node("list");
  auto& state = test_access(w.r()).scrolling().scrolls[test_access(w.r()).arena().nodes[list].id];
  state.y = 120.0;
  state.y_max = 900.0;
  const a11y::Node node = w.built("list");
  EXPECT_EQ(node.role, Role::ScrollView);
  ASSERT_TRUE(node.transform);
  EXPECT_EQ(node.transform->f, -120.0);
  EXPECT_EQ(node.bounds->y0, w.r().layout().layouts[list].absolute.y0 + 120.0);
  EXPECT_EQ(node.scroll_y, 120.0);
  EXPECT_TRUE(node.offers(Action::ScrollDown));
  EXPECT_FALSE(node.offers(Action::ScrollLeft));
}

TEST(A11yTree, NothingBeforeActivationThenOneFullUpdateAndOnlyChanges) {
  std::string label = "Start";
  Window w([&] {
    return el::group().column().child(button("go", label.c_str())).child(el::group().key("other").size(10, 10));
  });
  EXPECT_EQ(w.update(), std::nullopt) << "no cache before the platform asks";
  w.r().activate_accessibility("main");
  const auto first = w.update();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->tree);
  EXPECT_EQ(first->tree->root, a11y::kWindowId);
  EXPECT_EQ(first->tree->toolkit_name, "Kivra");
  EXPECT_EQ(w.mirror.find(a11y::kWindowId)->label, "main");
  EXPECT_EQ(w.update(), std::nullopt) << "nothing changed";
  label = "Stop";
  w.rebuild(w.runtime->state().build);
  const auto second = w.update();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->tree);
  std::vector<NodeId> ids;
  for (const auto& [id, _] : second->nodes) ids.push_back(id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), w.id("go")), ids.end()) << "an ancestor of the changed text";
  EXPECT_EQ(std::find(ids.begin(), ids.end(), w.id("other")), ids.end()) << "its unchanged sibling";
  const a11y::Node* text = w.mirror.find(w.mirror.find(w.id("go"))->children.at(0));
  EXPECT_EQ(text->role, Role::Label);
  EXPECT_EQ(text->value, "Stop");
}

TEST(A11yTree, PlanLeavesOutFlattensAndCounts) {
  bool tip = false;
  Window w([&] {
    return el::group()
        .column()
        .child(el::group().key("faint").opacity(0.01F).size(10, 10).child(el::group().key("under").size(5, 5)))
        .child(el::group().key("kept").opacity(0.011F).size(10, 10))
        .child(el::group().size(50, 50).child(el::group().key("inner").size(5, 5)))
        .child(el::group()
                   .key("list")
                   .role_text("list")
                   .size(50, 50)
                   .child(el::group().key("i1").role_text("listitem").position_in_set(1, 3).size(5, 5))
                   .child(el::group().key("i2").role_text("listitem").position_in_set(2, 4).size(5, 5)));
  });
  w.r().activate_accessibility("main");
  ASSERT_TRUE(w.update());
  EXPECT_EQ(w.mirror.find(w.id("faint")), nullptr);
  EXPECT_EQ(w.mirror.find(w.id("under")), nullptr);
  EXPECT_NE(w.mirror.find(w.id("kept")), nullptr);
  EXPECT_EQ(w.mirror.parent_of(w.id("inner")), a11y::kWindowId) << "the role-less group is flattened";
  EXPECT_EQ(w.mirror.find(w.id("list"))->set_size, 4U);
  (void)tip;
  test_access(w.r()).hover().help_tip = "Tip";
  ASSERT_TRUE(w.update());
  EXPECT_EQ(w.mirror.find(a11y::kWindowId)->children.back(), a11y::kTooltipId);
}

TEST(A11yTree, AScrollResendsOnlyTheContainer) {
  Window w([] {
    return el::group().child(
        el::group().key("list").size(100, 100).scroll_y().child(el::group().key("row").size(100, 1000).on_press(noop())));
  });
  w.r().activate_accessibility("main");
  ASSERT_TRUE(w.update());
  auto& state = test_access(w.r()).scrolling().scrolls[test_access(w.r()).arena().nodes[w.node("list")].id];
  state.y = 40.0;
  state.y_max = 900.0;
  const auto u = w.update();
  ASSERT_TRUE(u);
  ASSERT_EQ(u->nodes.size(), 1U);
  EXPECT_EQ(u->nodes[0].first, w.id("list"));
  EXPECT_EQ(u->nodes[0].second.scroll_y, 40.0);
}

TEST(A11yTree, TextRunsAndSelectionOfInputsKeepEveryIdDistinct) {
  std::string lines(40000, '\n');
  Window w([&] {
    return el::group()
        .column()
        .child(input("name", "Ann", false))
        .child(input("many", lines.c_str(), false, false).size(200, 100))
        .child(input("huge", std::string(65537, 'x').c_str(), false, false));
  });
  w.r().activate_accessibility("main");
  const auto u = w.update();
  ASSERT_TRUE(u);
  const a11y::Node* name = w.mirror.find(w.id("name"));
  ASSERT_NE(name, nullptr);
  ASSERT_FALSE(name->children.empty());
  const a11y::Node* run = w.mirror.find(name->children[0]);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->role, Role::TextRun);
  EXPECT_EQ(run->value, "Ann");
  EXPECT_EQ(run->character_lengths, (std::vector<std::uint8_t>{1, 1, 1}));
  ASSERT_TRUE(name->text_selection);
  EXPECT_EQ(name->text_selection->focus.node, name->children[0]);
  std::size_t runs = 0;
  for (NodeId child : w.mirror.find(w.id("many"))->children) runs += a11y::is_text_run_id(child) ? 1 : 0;
  EXPECT_EQ(runs, 32767U) << "no capped id repeats";
  EXPECT_TRUE(w.mirror.find(w.id("huge"))->children.empty()) << "65,537 bytes give no runs";
  EXPECT_FALSE(w.mirror.find(w.id("huge"))->text_selection);
}

}  // namespace
}  // namespace kivra::runtime::a11y_tree

namespace kivra::runtime::a11y_tree {
namespace {

TEST(A11yActions, StepCountsClampAndRound) {
  const a11y::actions::Range slider{1.0, 5.0, 0.0, 10.0};
  struct Case {
    a11y::actions::Range range;
    double requested;
    std::optional<std::int32_t> steps;
  };
  const Case cases[] = {
      {slider, 7.4, 2},
      {slider, 5.4, 0},
      {slider, 25.0, 5},
      {slider, -3.0, -5},
      {{std::nullopt, 5.0, 0.0, 10.0}, 7.0, std::nullopt},
      {{0.0, 5.0, 0.0, 10.0}, 7.0, std::nullopt},
      {{1.0, 5.0, 10.0, 0.0}, 25.0, 5},
      {{1.0, 5.0, std::nan(""), 10.0}, -20.0, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(a11y::actions::step_count(c.range, c.requested), c.steps) << c.requested;
}

// The kinds of what the runtime queued, in order.
std::vector<std::string> queued(RuntimeCore& r) {
  std::vector<std::string> out;
  for (const auto& q : test_access(r).frame().actions.take()) {
    const auto kind = q.action.kind();
    if (kind == action::Kind::press) out.push_back("press " + q.action.get<action::Kind::press>().path);
    if (kind == action::Kind::link) out.push_back("link " + std::to_string(q.action.get<action::Kind::link>().index));
    if (kind == action::Kind::a11y_request) {
      const auto& a = q.action.get<action::Kind::a11y_request>();
      out.push_back("a11y " + std::to_string(a.request) + " " + std::to_string(a.values[0]) + " " + a.path);
    }
  }
  return out;
}

TEST(A11yActions, RequestsBecomeTheInputActionsTheyStandFor) {
  Window w([] {
    el::El dial = el::group().key("dial").role_text("slider").size(40, 40).focusable().range_value(5, 0, 10);
    dial.a11y.step = 1.0F;
    dial.focus_mut().on_step = el::handler_kinds::handler<void(states::States&, std::int32_t, el::tx::Tx&)>(
        [](states::States&, std::int32_t, el::tx::Tx&) {});
    return el::group()
        .column()
        .child(input("name", "Ann", false))
        .child(button("go", "Go"))
        .child(el::group().key("open").on_press(noop()).expanded(true).size(10, 10))
        .child(std::move(dial))
        .child(button("off", "Off").disabled());
  });
  RuntimeCore& r = w.r();
  test_access(r).frame().actions.take();
  const auto run = [&](Action action, std::string_view key, a11y::ActionData data = {}) {
    return r.run_a11y_action(a11y::ActionRequest{action, w.id(key), std::move(data)});
  };
  EXPECT_TRUE(run(Action::Click, "name"));
  EXPECT_TRUE(run(Action::Click, "go"));
  EXPECT_FALSE(run(Action::Expand, "open")) << "already expanded";
  EXPECT_TRUE(run(Action::Collapse, "open"));
  EXPECT_TRUE(run(Action::SetValue, "dial", 7.4));
  EXPECT_FALSE(run(Action::SetValue, "dial", 5.4)) << "no whole step";
  EXPECT_TRUE(run(Action::SetValue, "dial", 25.0));
  EXPECT_FALSE(run(Action::Click, "off")) << "disabled";
  EXPECT_FALSE(r.run_a11y_action(a11y::ActionRequest{Action::Click, a11y::kWindowId, {}}));
  const auto path = [&](std::string_view key) { return std::string(*r.arena().nodes[w.node(key)].path); };
  EXPECT_EQ(queued(r), (std::vector<std::string>{"a11y 0 0 " + path("name"), "press " + path("go"),
                                                 "press " + path("open"), "a11y 1 2 " + path("dial"),
                                                 "a11y 1 5 " + path("dial")}));
  // A selection must name runs of the element itself.
  const NodeId other = line_id(r.arena().nodes[w.node("go")].id.value, 0);
  EXPECT_FALSE(run(Action::SetTextSelection, "name", a11y::TextSelection{{other, 0}, {other, 1}}));
  const NodeId own = line_id(r.arena().nodes[w.node("name")].id.value, 0);
  EXPECT_TRUE(run(Action::SetTextSelection, "name", a11y::TextSelection{{own, 0}, {own, 2}}));
  EXPECT_EQ(queued(r), (std::vector<std::string>{"a11y 4 0 " + path("name")}));
  // A link without a drawn box offers no context menu.
  EXPECT_FALSE(r.run_a11y_action(a11y::ActionRequest{Action::ShowContextMenu, link_id(r.arena().nodes[w.node("go")].id.value, 0), {}}));
}

}  // namespace
}  // namespace kivra::runtime::a11y_tree

namespace kivra::runtime::a11y_tree {
namespace {

constexpr const char* kGoldenA =
    R"({"bounds":[0.0,0.0,400.0,300.0],"children":[{"actions":["click"],"bounds":[0.0,0.0,80.0,24.0],"children":[{"bounds":[0.0,0.0,30.0,24.0],"name":"Save","role":"label"}],"key":"save","name":"Save","role":"button"},{"actions":["click"],"bounds":[0.0,24.0,80.0,24.0],"children":[{"bounds":[0.0,24.0,19.0,24.0],"name":"OK","role":"label"}],"key":"ok","name":"OK","role":"default-button"},{"bounds":[0.0,48.0,16.0,16.0],"key":"star","name":"Favourite","role":"image"},{"actions":["scroll-up","scroll-down","set-scroll-offset"],"bounds":[0.0,64.0,100.0,60.0],"children":[{"actions":["scroll-into-view"],"bounds":[0.0,-56.0,100.0,200.0],"children":[{"actions":["scroll-into-view"],"bounds":[0.0,-56.0,27.0,200.0],"name":"Row","role":"label"}],"key":"row","name":"Row","position":3,"role":"list-item"}],"key":"list","role":"list","scroll":[0.0,120.0,140.0],"setSize":7,"states":["clips"]},{"name":"Saves the file","role":"tooltip"}],"role":"window"})";
constexpr const char* kGoldenB =
    R"({"bounds":[0.0,0.0,400.0,300.0],"children":[{"actions":["click","focus","set-value","replace-selected-text","set-text-selection"],"bounds":[0.0,0.0,200.0,24.0],"key":"name","role":"text-input","selection":[1,7,1,7],"value":"Ann Lee"},{"actions":["click","focus","set-value","replace-selected-text","set-text-selection"],"bounds":[0.0,24.0,200.0,24.0],"key":"pass","placeholder":"Password","role":"password-input","selection":[1,7,1,7]},{"actions":["click","focus","set-value","replace-selected-text","set-text-selection"],"bounds":[0.0,48.0,200.0,60.0],"key":"note","role":"multiline-text-input","selection":[2,3,2,3],"value":"one\ntwo"}],"role":"window"})";

// The whole tree of a small window as tooling dumps it.
std::string dumped(Window& w) {
  return base::json::to_text(a11y::dump::json(w.r().full_accessibility_tree(), false), base::json::Style::compact,
                             base::json::KeyOrder::sorted);
}

TEST(A11yDumpGolden, ButtonsAnIconAScrolledListAndATooltip) {
  Window w([] {
    return el::group()
        .column()
        .child(button("save", "Save"))
        .child(button("ok", "OK").default_button())
        .child(el::group().key("star").role_text("icon").label("Favourite").size(16, 16))
        .child(el::group().key("list").role_text("list").size(100, 60).scroll_y().child(
            el::group().key("row").role_text("listitem").position_in_set(3, 7).size(100, 200).child(el::text("Row"))));
  });
  auto& scroll = test_access(w.r()).scrolling().scrolls[test_access(w.r()).arena().nodes[w.node("list")].id];
  scroll.y = 120.0;
  scroll.y_max = 140.0;
  test_access(w.r()).hover().help_tip = "Saves the file";
  EXPECT_EQ(dumped(w), kGoldenA);
}

TEST(A11yDumpGolden, InputsWithASelectionSecureAndMultiline) {
  Window w([] {
    return el::group()
        .column()
        .child(input("name", "Ann Lee", false))
        .child(input("pass", "hunter2", true).placeholder("Password"))
        .child(input("note", "one\ntwo", false, false).size(200, 60));
  });
  EXPECT_EQ(dumped(w), kGoldenB);
}

}  // namespace
}  // namespace kivra::runtime::a11y_tree

namespace kivra::runtime::a11y_tree {
namespace {

// A button beside an open modal and a hidden subtree.
el::El modal_window() {
  return el::group()
      .column()
      .child(el::group().key("outside").role_text("button").on_press(noop()).size(40, 20))
      .child(el::group().key("secret").a11y_hidden().size(40, 20).child(
          el::group().key("inner").role_text("button").on_press(noop()).focusable().size(20, 20)))
      .child(el::group().key("dialog").on_dismiss(noop()).size(100, 60).child(button("ok", "OK")));
}

// A wrapped text with two links; the lines are "See docs ", "or mail us " and "now", so that
// "mail us now" spans two.
std::function<el::El()> linked_text(bool disabled) {
  return [disabled] {
    el::El t = el::text("See docs or mail us now").key("t").wrap().size(60, 200);
    t = std::move(t).link(text::span::Link{4, 8, "https://docs.example", std::nullopt, {}, {}, {}});
    t = std::move(t).link(text::span::Link{12, 23, "mail", std::nullopt, {}, {}, {}});
    auto spec = std::make_shared<el::text_spec::TextSpec>(*t.text_part);
    spec->on_link = std::make_shared<const std::function<void(states::States&, std::string_view, el::tx::Tx&)>>(
        [](states::States&, std::string_view, el::tx::Tx&) {});
    t.text_part = spec;
    if (disabled) t = std::move(t).disabled();
    return el::group().child(std::move(t));
  };
}

TEST(A11yTree, AnOpenModalKeepsOnlyItsScopeAndAHiddenFocusFallsToTheWindow) {
  Window w(modal_window);
  test_access(w.r()).focus().focused_path = *test_access(w.r()).arena().nodes[w.node("inner")].path;
  w.r().activate_accessibility("main");
  const auto u = w.update();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->focus, a11y::kWindowId);
  EXPECT_EQ(w.mirror.find(w.id("outside")), nullptr) << "outside the modal scope";
  ASSERT_NE(w.mirror.find(w.id("dialog")), nullptr);
  EXPECT_EQ(w.mirror.find(w.id("dialog"))->role, Role::Dialog);
  EXPECT_TRUE(w.mirror.find(w.id("dialog"))->modal);
  EXPECT_NE(w.mirror.find(w.id("ok")), nullptr);
}

TEST(A11yText, LinksAreChildrenWithTheirTargetsBoxesAndActions) {
  const auto view = linked_text;
  Window w(view(false));
  w.r().activate_accessibility("main");
  ASSERT_TRUE(w.update());
  const std::uint64_t raw = w.r().arena().nodes[w.node("t")].id.value;
  const a11y::Node* docs = w.mirror.find(link_id(raw, 0));
  const a11y::Node* mail = w.mirror.find(link_id(raw, 1));
  ASSERT_NE(docs, nullptr);
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(docs->role, Role::Link);
  EXPECT_EQ(docs->label, "docs");
  EXPECT_EQ(docs->url, "https://docs.example");
  EXPECT_EQ(mail->url, std::nullopt) << "a target without :// is only the author id";
  EXPECT_EQ(mail->author_id, "mail");
  EXPECT_TRUE(docs->offers(Action::Click));
  EXPECT_GT(mail->bounds->y1 - mail->bounds->y0, docs->bounds->y1 - docs->bounds->y0) << "two lines' union";
  EXPECT_EQ(link_id(raw, 2), raw * 65536 + 32770);
  Window off(view(true));
  off.r().activate_accessibility("main");
  ASSERT_TRUE(off.update());
  const a11y::Node* still = off.mirror.find(link_id(test_access(off.r()).arena().nodes[off.node("t")].id.value, 0));
  ASSERT_NE(still, nullptr) << "a disabled element's links stay in the tree";
  EXPECT_EQ(still->actions, 0U);

  // The text holds an open modal: kept as the scope's ancestor, its links outside the scope.
  Window held([] {
    el::El t = std::move(linked_text(false)().kids.front());
    t = std::move(t).child(el::group().key("dialog").on_dismiss(noop()).size(40, 20).child(button("ok", "OK")));
    return el::group().child(std::move(t));
  });
  held.r().activate_accessibility("main");
  ASSERT_TRUE(held.update());
  ASSERT_NE(held.mirror.find(held.id("ok")), nullptr);
  const a11y::Node* outside = held.mirror.find(link_id(test_access(held.r()).arena().nodes[held.node("t")].id.value, 0));
  ASSERT_NE(outside, nullptr) << "a link outside the open modal's scope stays in the tree";
  EXPECT_EQ(outside->actions, 0U);
  EXPECT_TRUE(held.mirror.find(held.id("ok"))->offers(Action::Click));
}

}  // namespace
}  // namespace kivra::runtime::a11y_tree

namespace kivra::runtime::a11y_tree {
namespace {

// Every node of the mirror, which incremental updates built, next to the same node of a full
// build: equal, with the cache holding exactly what the platform has.
// Only the dialog stays beside the open modal; the second link's box is the union of its two
// lines.
constexpr const char* kGoldenModal =
    R"({"bounds":[0.0,0.0,400.0,300.0],"children":[{"bounds":[0.0,40.0,100.0,60.0],"children":[{"actions":["click"],"bounds":[0.0,40.0,80.0,24.0],"children":[{"bounds":[0.0,40.0,19.0,24.0],"name":"OK","role":"label"}],"key":"ok","name":"OK","role":"button"}],"key":"dialog","role":"dialog","states":["modal"]}],"role":"window"})";
constexpr const char* kGoldenLinks =
    R"({"bounds":[0.0,0.0,400.0,300.0],"children":[{"actions":["focus"],"bounds":[0.0,0.0,60.0,200.0],"children":[{"actions":["click","focus"],"bounds":[27.1,0.0,29.8,16.3],"key":"https://docs.example","name":"docs","role":"link","url":"https://docs.example"},{"actions":["click","focus"],"bounds":[0.0,16.3,62.7,32.5],"key":"mail","name":"mail us now","role":"link"}],"key":"t","name":"See docs or mail us now","role":"label"}],"role":"window"})";

TEST(A11yDumpGolden, AnOpenModalAndATextWithTwoLinks) {
  Window modal(modal_window);
  EXPECT_EQ(dumped(modal), kGoldenModal);
  Window links(linked_text(false));
  EXPECT_EQ(dumped(links), kGoldenLinks);
}

void expect_mirror_is_full_tree(Window& w, const std::string& step) {
  a11y::TreeState full;
  ASSERT_EQ(full.apply(w.r().full_accessibility_tree()), "") << step;
  EXPECT_EQ(w.mirror.walk(), full.walk()) << step;
  for (NodeId id : full.walk()) {
    const a11y::Node* mine = w.mirror.find(id);
    ASSERT_NE(mine, nullptr) << step;
    EXPECT_TRUE(*mine == *full.find(id)) << step << ": node " << id;
  }
  EXPECT_EQ(w.r().accessibility().a11y_cache->nodes.size(), full.walk().size()) << step << ": no stale cache entries";
}

TEST(A11yTree, IncrementalUpdatesKeepTheSameTreeAsAFullBuild) {
  struct Shown {
    std::string note = "one\ntwo\nthree";
    std::string label = "Rows";
    int rows = 3;
  } shown;
  Window w([&] {
    el::El list = el::group().key("list").role_text("list").size(200, 60).scroll_y();
    for (int i = 0; i < shown.rows; ++i) {
      list = std::move(list).child(el::group().key(("r" + std::to_string(i)).c_str()).role_text("listitem").size(200, 30).child(
          el::text_owned("row " + std::to_string(i))));
    }
    return el::group()
        .column()
        .child(input("note", shown.note.c_str(), false, false).size(200, 80))
        .child(el::text_owned(shown.label).key("label"))
        .child(std::move(list));
  });
  w.r().activate_accessibility("main");
  ASSERT_TRUE(w.update());
  expect_mirror_is_full_tree(w, "first");
  const std::function<void()> steps[] = {
      [&] { shown.note = "one"; },           // a rebuilt input loses two text runs
      [&] { shown.label = "All rows"; },     // one text changes
      [&] { shown.rows = 5; },               // rows join
      [&] { shown.rows = 2; },               // rows leave
      [&] { test_access(w.r()).hover().help_tip = "Tip"; },       // the tooltip shows
      [&] { test_access(w.r()).hover().help_tip.reset(); },       // and goes
      [&] { test_access(w.r()).scrolling().scrolls[test_access(w.r()).arena().nodes[w.node("list")].id].y = 10.0; },  // a scroll alone
      [&] { shown.note = "one\ntwo"; },      // a run comes back after the scroll
  };
  int k = 0;
  for (const auto& step : steps) {
    step();
    // The scroll goes through the scroll-only update: no commit follows it.
    if (k != 6) w.rebuild(w.runtime->state().build);
    w.update();
    expect_mirror_is_full_tree(w, "step " + std::to_string(++k));
  }
}

// A commit hands the plan the facts of every element that reads as the one it replaces, so the
// next plan reads only what changed; a change to any of them must still reach the tree.
// Memoised rows that the commit takes over unchanged skip its node pass as a clean run: they keep
// their facts all the same, so the plan reads none of them again.
TEST(A11yTree, MemoisedRowsTakenOverUnchangedKeepTheirFacts) {
  const auto view = [] {
    el::El list = el::group().key("list").role_text("list").size(200, 90);
    for (int i = 0; i < 3; ++i) {
      const std::string key = "r" + std::to_string(i);
      list = std::move(list).child(el::memo(key, [key] {
        return el::group().key(key.c_str()).role_text("listitem").size(200, 30).child(el::text_owned("row " + key));
      }));
    }
    return el::group().child(std::move(list));
  };
  Window w(view);
  w.r().activate_accessibility("main");
  ASSERT_TRUE(w.update());
  w.rebuild(view);
  std::size_t clean = 0;
  for (const auto& span : w.r().commit().clean_spans) clean += span.count;
  ASSERT_GE(clean, 6U) << "the three rows and their texts are taken over clean";
  const auto& kept = test_access(w.r()).accessibility().a11y_cache->facts_of;
  ASSERT_EQ(kept.size(), w.r().arena().nodes.size());
  for (const char* row : {"r0", "r1", "r2"}) EXPECT_NE(kept[w.node(row)], kNoFacts) << row;
  const auto same = w.update();
  EXPECT_TRUE(!same || same->nodes.empty()) << "an unchanged rebuild changes nothing";
}

TEST(A11yTree, ElementsTheCommitFindsUnchangedKeepTheirFactsAndEveryChangeStillReachesTheTree) {
  using Change = std::function<el::El(el::El)>;
  const std::pair<const char*, Change> changes[] = {
      {"its text", [](el::El row) { return std::move(row).child(el::text("more")); }},
      {"a label", [](el::El row) { return std::move(row).label("Second"); }},
      {"disabled", [](el::El row) { return std::move(row).disabled(); }},
      {"a place in its set", [](el::El row) { return std::move(row).position_in_set(2, 9); }},
      {"a press", [](el::El row) { return std::move(row).on_press(noop()); }},
      {"focusable", [](el::El row) { return std::move(row).focusable(); }},
      {"a description", [](el::El row) { return std::move(row).a11y_text("Shown twice"); }},
      {"a level", [](el::El row) { return std::move(row).level(2); }},
      {"expanded", [](el::El row) { return std::move(row).expanded(true); }},
      {"toggled", [](el::El row) {
         row.a11y.toggled = 1;
         return row;
       }},
      {"transparent", [](el::El row) { return std::move(row).opacity(0.0F); }},
      {"hidden", [](el::El row) { return std::move(row).a11y_hidden(); }},
      {"another role", [](el::El row) { return std::move(row).role_text("button"); }},
  };
  for (const auto& [what, change] : changes) {
    const auto view = [&](bool changed) {
      return [changed, &change] {
        el::El list = el::group().key("list").role_text("list").size(200, 90);
        for (int i = 0; i < 3; ++i) {
          el::El row = el::group().key(("r" + std::to_string(i)).c_str()).role_text("listitem").size(200, 30).child(
              el::text_owned("row " + std::to_string(i)));
          if (changed && i == 1) row = change(std::move(row));
          list = std::move(list).child(std::move(row));
        }
        return el::group().child(std::move(list));
      };
    };
    Window w(view(false));
    w.r().activate_accessibility("main");
    ASSERT_TRUE(w.update()) << what;
    w.rebuild(view(false));  // a new tree of equal elements
    const auto& kept = test_access(w.r()).accessibility().a11y_cache->facts_of;
    ASSERT_EQ(kept.size(), w.r().arena().nodes.size()) << what;
    EXPECT_NE(kept[w.node("r0")], kNoFacts) << what;
    EXPECT_NE(kept[w.node("r1")], kNoFacts) << what;
    const auto same = w.update();
    EXPECT_TRUE(!same || same->nodes.empty()) << what << ": equal elements change nothing";
    w.rebuild(view(true));
    // A new child leaves the row's own facts as they were; the row is rebuilt from its subtree.
    if (std::string_view(what) != "its text") EXPECT_EQ(w.r().accessibility().a11y_cache->facts_of[w.node("r1")], kNoFacts) << what;
    EXPECT_NE(w.r().accessibility().a11y_cache->facts_of[w.node("r2")], kNoFacts) << what;
    ASSERT_TRUE(w.update()) << what;
    expect_mirror_is_full_tree(w, what);
    w.rebuild(view(false));  // and back
    w.update();
    expect_mirror_is_full_tree(w, std::string(what) + ", undone");
  }
}

}  // namespace
}  // namespace kivra::runtime::a11y_tree

namespace kivra::runtime::a11y_tree {
namespace {

TEST(A11yText, WrappedRunsComeFirstAndAlignmentOrAnInputsScrollMovesTheirBounds) {
  Window w([] {
    el::El t = el::text("alpha beta gamma").key("wrapped").wrap().selectable().size(50, 100);
    t = std::move(t).link(text::span::Link{0, 5, "https://a.example", std::nullopt, {}, {}, {}});
    return el::group()
        .column()
        .child(std::move(t))
        .child(el::text("Hi").key("centred").align(1).size(100, 20))
        .child(el::text("Hi").key("left").size(100, 20))
        .child(input("name", "Ann", false));
  });
  w.r().activate_accessibility("main");
  ASSERT_TRUE(w.update());
  // Three lines: runs 1, 2 and 3 before the link.
  const a11y::Node* wrapped = w.mirror.find(w.id("wrapped"));
  ASSERT_NE(wrapped, nullptr);
  ASSERT_GE(wrapped->children.size(), 4U);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(wrapped->children[i] & 0xFFFF, i + 1) << i;
  EXPECT_FALSE(a11y::is_text_run_id(wrapped->children[3]));
  const auto lines = *A11ySteps::a11y_text_lines(w.r(), w.node("wrapped"));
  ASSERT_EQ(lines.size(), 3U);
  const std::size_t length = std::string_view("alpha beta gamma").size();
  const auto end = a11y_text::position(lines, length);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->first, 2U);
  EXPECT_EQ(end->second, lines[2].char_lengths.size());
  EXPECT_EQ(a11y_text::byte_at(lines, end->first, end->second), length);

  // A centred label that does not wrap starts its run half its spare room in.
  const auto x0 = [&](std::string_view key) { return w.r().layout().layouts[w.node(key)].absolute.x0; };
  const auto centred = *A11ySteps::a11y_text_lines(w.r(), w.node("centred"));
  const auto left = *A11ySteps::a11y_text_lines(w.r(), w.node("left"));
  EXPECT_NEAR(centred[0].x - x0("centred"), (100.0F - centred[0].width) / 2.0F, 0.01F);
  EXPECT_NEAR(left[0].x - x0("left"), 0.0F, 0.01F);

  // A single-line input scrolled 30 points left moves its run, not the positions inside it.
  const auto before = *A11ySteps::a11y_text_lines(w.r(), w.node("name"));
  test_access(w.r()).layout().single_line_offsets["name"] = 30.0F;
  const auto after = *A11ySteps::a11y_text_lines(w.r(), w.node("name"));
  EXPECT_FLOAT_EQ(after[0].x, before[0].x - 30.0F);
  EXPECT_EQ(after[0].char_positions, before[0].char_positions);
}

TEST(A11yTree, NoUpdateBeforeTheFirstLayoutOrWhileLayoutLagsTheCommit) {
  Runtime<Model> r(Model{[] { return el::group().key("a").size(10, 10); }}, testing::text_config(100, 100),
                   [](Model& m) { return m.build(); });
  r.activate_accessibility("main");
  EXPECT_EQ(r.accessibility_tree(), std::nullopt) << "an empty arena";
  testing::HarnessCore h(r);
  h.advance(0.0);
  ASSERT_TRUE(r.accessibility_tree());
  // Layout holds one rectangle a node: fewer means it has not caught up with the commit.
  test_access(r).layout().layouts.pop_back();
  EXPECT_EQ(r.accessibility_tree(), std::nullopt);
}

TEST(A11yTree, ANodeThatStartsLeavingGoesAtOnceWithItsSubtree) {
  Window w([] {
    return el::group().column().child(el::group().key("going").role_text("button").on_press(noop()).size(40, 20).child(
        el::text("Bye")));
  });
  w.r().activate_accessibility("main");
  ASSERT_TRUE(w.update());
  ASSERT_NE(w.mirror.find(w.id("going")), nullptr);
  // Its exit is still drawn, but the platform no longer sees it: the commit that began it said so.
  test_access(w.r()).arena().nodes[w.node("going")].leaving = true;
  ++test_access(w.r()).arena().commit_count;
  ASSERT_TRUE(w.update());
  EXPECT_EQ(w.mirror.find(w.id("going")), nullptr);
  EXPECT_TRUE(w.mirror.find(a11y::kWindowId)->children.empty());
}

// A list of 1,000 rows of which three are mounted: each takes its place, the list counts all.
constexpr const char* kGoldenVirtual =
    R"({"bounds":[0.0,0.0,400.0,300.0],"children":[{"actions":["scroll-up","scroll-down","set-scroll-offset"],"bounds":[0.0,0.0,200.0,60.0],"children":[{"actions":["scroll-into-view"],"bounds":[0.0,-4000.0,200.0,20.0],"children":[{"actions":["scroll-into-view"],"bounds":[0.0,-4000.0,51.0,20.0],"name":"row 200","role":"label"}],"key":"r200","name":"row 200","position":201,"role":"list-item"},{"actions":["scroll-into-view"],"bounds":[0.0,-3980.0,200.0,20.0],"children":[{"actions":["scroll-into-view"],"bounds":[0.0,-3980.0,49.0,20.0],"name":"row 201","role":"label"}],"key":"r201","name":"row 201","position":202,"role":"list-item"},{"actions":["scroll-into-view"],"bounds":[0.0,-3960.0,200.0,20.0],"children":[{"actions":["scroll-into-view"],"bounds":[0.0,-3960.0,51.0,20.0],"name":"row 202","role":"label"}],"key":"r202","name":"row 202","position":203,"role":"list-item"}],"key":"list","role":"list","scroll":[0.0,4000.0,19940.0],"setSize":1000,"states":["clips"]}],"role":"window"})";

TEST(A11yDumpGolden, AVirtualListOfAThousandRows) {
  Window w([] {
    el::El list = el::group().key("list").role_text("list").column().size(200, 60).scroll_y();
    for (int i = 200; i < 203; ++i) {
      list = std::move(list).child(el::group().key("r" + std::to_string(i)).role_text("listitem").size(200, 20).child(
          el::text_owned("row " + std::to_string(i))));
    }
    return el::group().child(std::move(list));
  });
  el::virtual_list::VirtualList rows;
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back("r" + std::to_string(i));
  rows.set_keys(std::move(keys), 1, false, 0.0F);
  test_access(w.r()).virtual_rows().virtual_lists.emplace_back(std::string(*test_access(w.r()).arena().nodes[w.node("list")].path), std::move(rows));
  auto& scroll = test_access(w.r()).scrolling().scrolls[test_access(w.r()).arena().nodes[w.node("list")].id];
  scroll.y = 4000.0;
  scroll.y_max = 19940.0;
  EXPECT_EQ(dumped(w), kGoldenVirtual);
}

}  // namespace
}  // namespace kivra::runtime::a11y_tree
