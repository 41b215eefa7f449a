// Files dragged over a window through the headless harness: the drop target under the pointer,
// hover enters and leaves in order, coalesced moves, and the drop split into taken and refused.

#include <gtest/gtest.h>

#include <filesystem>

#include "kivra/el/drop.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::file_drags {
namespace {

using testing::Harness;
using Kind = action::Kind;

struct Seen {
  std::vector<std::string> lines;
};

el::handler_kinds::FlagTx hover(std::string what) {
  return el::handler_kinds::handler<void(states::States&, bool, el::tx::Tx&)>(
      [what](states::States& s, bool on, el::tx::Tx& tx) {
        s.get<Seen>().lines.push_back(what + (on ? " on" : " off") + (tx.drop_point ? " at" : ""));
      });
}

el::handler_kinds::Files files(std::string what) {
  return el::handler_kinds::handler<void(states::States&, const std::vector<std::filesystem::path>&, el::tx::Tx&)>(
      [what](states::States& s, const std::vector<std::filesystem::path>& p, el::tx::Tx&) {
        s.get<Seen>().lines.push_back(what + " " + std::to_string(p.size()));
      });
}

el::drop::DropSpec wav_spec(std::string key, bool rejected_hover) {
  el::drop::DropSpec spec;
  spec.accept = std::make_shared<const std::function<bool(const std::filesystem::path&)>>(
      [](const std::filesystem::path& p) { return p.extension() == ".wav"; });
  spec.on_drop_files = files(key + " drop");
  spec.on_drop_hover = hover(key);
  // Only a target that answers refusals takes a drag it refuses whole.
  if (rejected_hover) {
    spec.on_drop_rejected = files(key + " refused");
    spec.on_drop_rejected_hover = hover(key + " rejected");
  }
  return spec;
}

el::handler_kinds::Action nothing() {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
}

// Nested drop targets taking ".wav" (the outer one says when it refuses), and a drop region
// with a button painted over part of it.
el::El fixture(Seen&) {
  std::vector<el::El> top;
  top.push_back(el::group().key("outer").absolute(0, 0).size(300, 200).on_drop(wav_spec("outer", true)).child(
      el::group().key("inner").absolute(20, 20).size(100, 80).on_drop(wav_spec("inner", false))));
  top.push_back(el::group().key("region").absolute(310, 20).size(80, 60).on_drop(wav_spec("region", false)));
  top.push_back(el::group().key("cover").absolute(320, 30).size(60, 20).on_press(nothing()));
  return el::group().children(std::move(top));
}

struct Window {
  Window() : h(Seen{}, fixture) {
    h.advance(0.0);
    test_access(r()).frame().actions.take();
    r().set_event_logging(true);
  }
  RuntimeCore& r() { return h.runtime(); }
  std::vector<std::string> hover_log() {
    std::vector<std::string> out;
    for (const std::string& line : h.log()) {
      if (line.starts_with("drop")) out.push_back(line);
    }
    return out;
  }
  Harness<Seen> h;
};

TEST(FileDrag, TheTargetIsTheNearestElementThatWantsTheFilesOrSaysItRefusesThem) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    action::Point at;
    std::optional<std::pair<std::string, bool>> target;
  };
  const Case cases[] = {
      {"a wav over the inner target", {"/a.wav"}, {40, 40}, std::pair{std::string("outer/inner"), true}},
      {"a text over the inner one climbs to the outer, which says it refuses", {"/a.txt"}, {40, 40},
       std::pair{std::string("outer"), false}},
      {"outside the window there is none", {"/a.wav"}, {-1, 40}, std::nullopt},
      {"the drop region alone", {"/a.wav"}, {350, 70}, std::pair{std::string("region"), true}},
      {"a button painted over the region starts the search, which finds nothing", {"/a.wav"}, {350, 40}, std::nullopt},
  };
  Window w;
  for (const Case& c : cases) EXPECT_EQ(w.r().drop_target(c.paths, c.at), c.target) << c.what;
}

TEST(FileDrag, HoverLeavesComeBeforeEntersMovesCoalesceAndLeavingTheWindowLeaves) {
  Window w;
  w.r().begin_file_drag({"/a.wav"}, action::Point{40, 40});
  w.h.advance(0.0);
  // Two quick moves over the inner target: one move action until it ran.
  EXPECT_TRUE(PointerSteps::file_drag_moved(w.r(), action::Point{41, 40}));
  EXPECT_FALSE(PointerSteps::file_drag_moved(w.r(), action::Point{42, 40}));
  EXPECT_EQ(w.r().frame().actions.size(), 1U);
  w.h.advance(0.0);
  PointerSteps::file_drag_moved(w.r(), action::Point{200, 150});
  w.h.advance(0.0);
  PointerSteps::file_drag_moved(w.r(), action::Point{-5, 150});
  w.h.advance(0.0);
  EXPECT_EQ(w.hover_log(), (std::vector<std::string>{"drop-hover:outer/inner:true", "drop-hover:outer/inner:false",
                                                     "drop-hover:outer:true", "drop-hover:outer:false"}));
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"inner on at", "inner off", "outer on at", "outer off"}))
      << "an enter carries the drop point, a leave none";
}

TEST(FileDrag, ARefusedTypeEntersTheRejectedHoverAndAGoneTargetStillHearsItsLeave) {
  Window w;
  w.r().begin_file_drag({"/a.txt"}, action::Point{200, 150});
  w.h.advance(0.0);
  EXPECT_EQ(w.hover_log(), (std::vector<std::string>{"drop-rejected-hover:outer:true"}));
  // The target leaves the tree; its leave runs through the handler kept at the enter.
  w.h.runtime().set_view([](Seen&) { return el::group(); });
  w.r().request_rebuild();
  w.h.advance(0.0);
  w.r().file_drag_left();
  w.h.advance(0.0);
  EXPECT_EQ(w.h.state().lines.back(), "outer rejected off");
}

TEST(FileDrag, ADropOfThreePathsSplitsThemBetweenTheDropAndTheRefusal) {
  Window w;
  w.r().begin_file_drag({"/a.wav", "/b.txt", "/c.png"}, action::Point{200, 150});
  w.h.advance(0.0);
  w.r().drop_files({"/a.wav", "/b.txt", "/c.png"}, action::Point{200, 150});
  w.h.advance(0.0);
  EXPECT_EQ(w.hover_log(), (std::vector<std::string>{"drop-hover:outer:true", "drop-hover:outer:false",
                                                     "drop-files:1:outer", "drop-rejected:2:outer"}));
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"outer on at", "outer off", "outer drop 1", "outer refused 2"}));
}

}  // namespace
}  // namespace kivra::runtime::file_drags
