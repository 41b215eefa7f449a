#include "kivra/tooling/script.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "base/json_tree.hpp"
#include "support/temp_dir.hpp"

namespace kivra::tooling {
namespace {

using namespace ev_kind;
using base::json::Value;
using input::physical_input::Flags;
namespace pe = public_event;

std::vector<Ev> load(std::string_view text) { return load_script(*base::json::parse(text)); }

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Loads in a death test's child with standard output sent to standard error, so the pattern
// shows that nothing else was written.
void load_in_child(const std::string& text) {
  ::dup2(2, 1);
  (void)load(text);
  std::_Exit(100);
}

template <class K>
const K& kind(const Ev& ev) {
  return std::get<K>(ev.kind);
}

TEST(EventScripts, ObjectsExpandIntoTimedRecords) {
  struct Case {
    const char* script;
    std::function<void(const std::vector<Ev>&)> check;
  };
  const Case cases[] = {
      {"[]", [](const auto& evs) { EXPECT_TRUE(evs.empty()); }},
      {"{}", [](const auto& evs) { EXPECT_TRUE(evs.empty()); }},
      {R"({"events":[],"displays":5})", [](const auto& evs) { EXPECT_TRUE(evs.empty()); }},
      {R"([{"focus":true,"type":"tap"}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 1U);
         EXPECT_EQ(kind<Focus>(evs[0]).focused, true);
       }},
      {R"([{"reopen":false,"x":1,"y":2}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 3U);
         EXPECT_EQ(evs[0], (Ev{At::Point{1, 2}, Move{}, 0}));
         EXPECT_EQ(evs[1], (Ev{At::Point{1, 2}, PrimaryDown{}, 0}));
         EXPECT_EQ(evs[2], (Ev{At::Offset{}, PrimaryUp{}, 0.08}));
       }},
      {R"([{"type":"drag","x":10,"y":10,"dx":100,"t":1}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 39U);
         EXPECT_EQ(evs[0], (Ev{At::Point{10, 10}, Move{}, 1}));
         EXPECT_EQ(evs[1], (Ev{At::Point{10, 10}, PrimaryDown{}, 1}));
         for (int i = 1; i <= 36; ++i) {
           const float f = static_cast<float>(i) / 36.0F;
           const float s = f * f * (3.0F - 2.0F * f);
           EXPECT_EQ(evs[1 + i].at, (At{At::Offset{100 * s, 0}})) << i;
           EXPECT_NEAR(evs[1 + i].t, 1 + i / 120.0, 1e-12) << i;
         }
         EXPECT_EQ(evs[37].at, (At{At::Offset{100, 0}}));
         EXPECT_EQ(evs[38], (Ev{At::Offset{100, 0}, PrimaryUp{}, 1 + 0.3 + 0.02}));
       }},
      {R"([{"type":"drag","dur":0}])", [](const auto& evs) { EXPECT_EQ(evs.size(), 2U + 2U + 1U); }},
      {R"([{"type":"double-tap","hold":0.2,"gap":0.1}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 6U);
         EXPECT_DOUBLE_EQ(evs[3].t, 0.21);
         EXPECT_DOUBLE_EQ(evs[5].t, 0.41);
         EXPECT_EQ(kind<PrimaryUp>(evs[5]), PrimaryUp{});
       }},
      {R"([{"type":"key","name":"A","cmd":true},{"type":"key","name":"A","t":1}])",
       [](const auto& evs) {
         EXPECT_EQ(kind<Key>(evs[0]).key, key_names::Key{key_names::key_kind::CommandChar{U'a'}});
         EXPECT_EQ(kind<Key>(evs[0]).modifiers, (Modifiers{0, 1, 0, 0, 0}));
         EXPECT_EQ(kind<Key>(evs[1]).key, key_names::Key{key_names::key_kind::Character{"A"}});
       }},
      {R"([{"type":"key","name":"F12","repeat":true},{"type":"key-up","name":"Escape"}])",
       [](const auto& evs) {
         EXPECT_EQ(kind<Key>(evs[0]), (Key{key_names::key_kind::Function{12}, {}, true}));
         EXPECT_EQ(kind<KeyUp>(evs[1]).key, key_names::Key{key_names::key_kind::Named::Escape});
       }},
      {R"([{"physical":"cmd+space","t":0.5},{"physical":"space","t":1}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 5U);
         const Flags cmd{false, true, false, false, true};
         const std::uint8_t space = input::physical_input::code::space;
         EXPECT_EQ(kind<Physical>(evs[0]).input, PhysicalInput::key(space, true, cmd));
         EXPECT_EQ(kind<Physical>(evs[1]).input, PhysicalInput::key(space, false, cmd));
         EXPECT_EQ(kind<Physical>(evs[2]).input, PhysicalInput::modifiers(Flags{}));
         EXPECT_EQ(evs[2].t, 0.5);
         EXPECT_EQ(kind<Physical>(evs[4]).input, PhysicalInput::key(space, false, Flags{}));
       }},
      {R"([{"type":"key","name":"a","code":"a","shift":true},{"type":"key-up","name":"b","code":"b","alt":true}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 3U);
         const auto& down = kind<KeyWithCode>(evs[0]);
         EXPECT_TRUE(down.physical.pressed);
         EXPECT_EQ(down.base, "a");
         EXPECT_FALSE(kind<Physical>(evs[1]).input.pressed);
         EXPECT_FALSE(kind<KeyWithCode>(evs[2]).physical.pressed);
         EXPECT_EQ(kind<KeyWithCode>(evs[2]).base, std::nullopt) << "alt held";
       }},
      {R"([{"type":"fling","vy":5,"vx":2}])", [](const auto& evs) { EXPECT_EQ(kind<Fling>(evs[0]), (Fling{2, 0})); }},
      {R"([{"drop_files":{"paths":["a"],"at":[1,2],"hover":-1},"t":2}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 2U);
         EXPECT_EQ(evs[1], (Ev{At::Point{1, 2}, FileDrag{1, {"a"}}, 2}));
       }},
      {R"([{"drag_files":"leave"}])", [](const auto& evs) { EXPECT_EQ(kind<FileDrag>(evs[0]).phase, 2); }},
      {R"([{"type":"type","text":"hé","every":0.5}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 2U);
         EXPECT_EQ(kind<Key>(evs[1]).key, key_names::Key{key_names::key_kind::Character{"é"}});
         EXPECT_EQ(evs[1].t, 0.5);
       }},
      {R"([{"type":"scroll","dy":30,"fling":true}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 1U + 24U + 1U);
         float sum = 0;
         for (std::size_t i = 1; i <= 24; ++i) sum += kind<ScrollDelta>(evs[i]).dy;
         EXPECT_NEAR(sum, 30, 1e-4);
         EXPECT_EQ(kind<Fling>(evs[25]), (Fling{0, 2 * 30 / 0.2F * 0.25F}));
       }},
      {R"([{"type":"resize","dw":10,"dur":0.1}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 13U);
         EXPECT_EQ(kind<Resize>(evs[0]), (Resize{0, 0}));
         EXPECT_EQ(kind<Resize>(evs[12]), (Resize{10, 0}));
       }},
      {R"([{"type":"wheel","x":1,"y":1,"phase":"began","precise":false},{"type":"wheel","t":1}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 3U) << "a targeted gesture moves first";
         EXPECT_EQ(kind<Wheel>(evs[1]).phase, 0);
         EXPECT_FALSE(kind<Wheel>(evs[1]).precise);
         EXPECT_TRUE(kind<Wheel>(evs[2]).precise);
       }},
      {R"([{"t":2,"type":"move"},{"t":1,"type":"mark","name":"a"},{"t":1,"focus":false},{"t":-1,"menu":"m"}])",
       [](const auto& evs) {
         ASSERT_EQ(evs.size(), 4U);
         EXPECT_EQ(kind<Menu>(evs[0]).id, "m");
         EXPECT_EQ(kind<Mark>(evs[1]).name, "a");
         EXPECT_EQ(kind<Focus>(evs[2]).focused, false) << "equal times keep their script order";
         EXPECT_EQ(evs[3].t, 2);
       }},
      {R"([{"type":"menu-cancel"},{"type":"file-dialog","path":"/p"},{"type":"click","button":"back"}])",
       [](const auto& evs) {
         EXPECT_EQ(kind<PopupAnswer>(evs[0]).id, std::nullopt);
         EXPECT_EQ(kind<FileDialogAnswer>(evs[1]).path, "/p");
         EXPECT_EQ(kind<OtherDown>(evs[3]).button, 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    c.check(load(c.script));
  }
}

TEST(EventScripts, EachErrorEndsTheRunWithItsMessage) {
  support::TempDir dir;
  const auto small = dir.path() / "small.png";
  std::ofstream(small) << std::string(23, 'x');
  const auto missing = dir.path() / "missing.png";
  const std::string script_file = (dir.path() / "s.json").string();
  std::ofstream(script_file) << "[{]";
  struct Case {
    std::string script;
    std::string message;
  };
  const Case cases[] = {
      {R"({"events":5})", "script must be an array of events or {\"events\": [...]}"},
      {R"("x")", "script must be an array of events or {\"events\": [...]}"},
      {R"([{"type":"key","name":"Return"}])", "unknown key Return"},
      {R"([{"type":"key","name":"a","button":"left"}])", "unknown button left"},
      {R"([{"drop_files":"leave"}])", "drop_files needs \"paths\": [\"a file\", …]"},
      {R"([{"drag_files":{"paths":["a",1],"at":[1,2]}}])", "drag_files: paths are strings"},
      {R"([{"drag_files":{"paths":["a"],"at":[1]}}])", "drag_files needs \"at\": [x, y] or \"key\""},
      {R"([{"type":"shortcut"}])", "a \"shortcut\" event needs a \"chord\", like \"cmd+space\""},
      {R"([{"type":"mark"}])", "a mark needs a \"name\""},
      {R"([{"type":"wheel","phase":"x"}])", "unknown gesture phase x; use began, moved or ended"},
      {R"([{"type":"nope"}])", "unknown event type nope"},
      {R"([{"type":"menu-pick"}])", "menu-pick needs an \"id\""},
      {R"([{"type":"file-dialog"}])", "file-dialog needs a \"path\" (file-dialog-cancel cancels)"},
      {R"([{"paste":{"png":")" + small.string() + R"("}}])",
       "paste png " + small.string() + ": not a PNG, or over clipboard::MAX_IMAGE_BYTES"},
      {R"([{"type":"paste","png":")" + missing.string() + R"("}])", "paste png " + missing.string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(load_in_child(c.script), ::testing::ExitedWithCode(2), "^" + escaped(c.message) + "\n$") << c.script;
  }
  const auto read_in_child = [](const std::string& path) {
    windows::RunOptions options;
    options.script = path;
    (void)read_script(options);
    std::_Exit(100);
  };
  EXPECT_EXIT(read_in_child(missing.string()), ::testing::ExitedWithCode(2),
              "^" + escaped(missing.string()) + ": No such file or directory\n$");
  EXPECT_EXIT(read_in_child(script_file), ::testing::ExitedWithCode(2),
              "^" + escaped(script_file) + ": .* at line 1 column 3\n$");
  EXPECT_EQ(read_script(windows::RunOptions{}), std::nullopt);
}

TEST(EventScripts, ThePublicForm) {
  const auto evs = load(R"([
    {"type":"scroll","dy":5,"dur":0.01},{"type":"scroll","dx":3,"dur":0.01,"t":1},
    {"paste":"plain","t":2},{"paste":{"text":"rich","html":"<b>rich</b>"},"t":3},
    {"type":"tap","t":4},{"type":"key-up","name":"a","code":"a","t":5},
    {"type":"fling","v":2,"t":6},{"drop_files":{"paths":["f"],"key":"k"},"t":7}])");
  std::vector<PublicEvent> pub;
  for (const auto& ev : evs) pub.push_back(ev.to_public());
  ASSERT_EQ(pub.size(), 15U);
  auto action = [&](std::size_t i) { return std::get<pe::Pointer>(pub[i].event).action; };
  EXPECT_EQ(action(1), (PointerAction{pointer_action::ScrollY{5 * 0.75F}}));
  EXPECT_EQ(action(2).index(), PointerAction{pointer_action::ScrollY{}}.index());
  EXPECT_EQ(action(4), (PointerAction{pointer_action::Scroll{3 * 0.75F, 0}}));
  EXPECT_EQ(std::get<pe::PasteText>(pub[6].event).text, "plain");
  EXPECT_EQ(std::get<pe::Paste>(pub[7].event).content.html->view(), "<b>rich</b>");
  EXPECT_EQ(pub[10].event, (PublicEventKind{pe::Pointer{At::Offset{}, pointer_action::PrimaryUp{}}}));
  EXPECT_EQ(pub[10].t, 4.08);
  EXPECT_EQ(std::get<pe::Key>(pub[11].event).key, key_names::Key{key_names::key_kind::Character{"a"}});
  EXPECT_EQ(action(12), PointerAction{pointer_action::FlingY{2}});
  EXPECT_EQ(pub[13].event, (PublicEventKind{pe::FileDragOver{At::Key{"k"}, {"f"}}}));
  EXPECT_EQ(pub[14].event, (PublicEventKind{pe::FileDrop{At::Key{"k"}, {"f"}}}));
}

}  // namespace
}  // namespace kivra::tooling
