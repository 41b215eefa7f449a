// The tooling's listing over a real runtime: the element records, then the regions of texts'
// parts, and the snapshot's form of a link region.

#include "kivra/tooling/reads.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "base/json_value.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/tooling/frame_trace.hpp"
#include "kivra/tooling/snapshot.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "kivra_motion/easing.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra_motion/sequence.hpp"
#include "kivra_motion/transition.hpp"

namespace kivra::tooling::reads {

// A record in a failed comparison is named by its path.
void PrintTo(const ElementRecord& e, std::ostream* out) { *out << e.path; }

namespace {

using testing::Recording;

el::El linked_text(Recording&) {
  el::El t = el::text("see docs or mail").key("t").size(200, 20);
  std::move(t).link(text::span::Link{4, 8, "docs"}).link(text::span::Link{12, 16, "mail"});
  return el::group().size(400, 300).child(std::move(t));
}

TEST(ToolingListing, AFocusedLinksRegionFollowsTheElementsAndCarriesItsFocus) {
  runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), linked_text);
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  test_access(r).focus().focused_path = "t";
  test_access(r).focus().focused_link = 1;
  test_access(r).focus().focus_visible = true;
  const std::vector<ElementRecord> listing = of(r)->listing();
  ASSERT_EQ(listing.size(), r.arena().nodes.size() + 2) << "two link regions after the elements";
  const std::uint32_t t = *r.find_path("t");
  EXPECT_FALSE(listing[t].focused) << "the link region holds the text's focus";
  const ElementRecord& docs = listing[test_access(r).arena().nodes.size()];
  const ElementRecord& mail = listing[test_access(r).arena().nodes.size() + 1];
  EXPECT_EQ(docs.path, "t#link-0");
  EXPECT_EQ(docs.parent, t);
  EXPECT_EQ(docs.name, "docs");
  EXPECT_FALSE(docs.focused);
  EXPECT_EQ(mail.path, "t#link-1");
  EXPECT_TRUE(mail.focused);
  EXPECT_TRUE(mail.focus_visible);
  EXPECT_EQ(mail.role, "link");
  const base::json::Value json = trace::element_json(mail, nullptr);
  EXPECT_EQ(json["path"], "t#link-1");
  EXPECT_EQ(json["name"], "mail");
  EXPECT_EQ(json["text"], "mail");
}

// A selectable text lists the part of it inside the selection; a focused element with a focus
// highlight lists it as a full hover.
TEST(ToolingListing, ASelectedTextListsItsSelectedPartAndAHighlightedFocusAFullHover) {
  runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), [](Recording&) {
    return el::group().size(400, 100).child(el::text("pick these words").key("words").selectable().size(300, 20)).child(
        el::group().key("row").size(100, 20).focusable(true).focus_highlight({0, 0, 1, 1}));
  });
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  const auto words = [&] {
    for (const ElementRecord& e : of(r)->listing()) {
      if (e.key == "words") return e;
    }
    return ElementRecord{};
  };
  EXPECT_FALSE(words().selected.has_value());
  EXPECT_EQ(words().hover, 0.0F);
  ASSERT_TRUE(r.select_all());
  h.advance(1.0 / 60.0);
  EXPECT_EQ(words().selected, "pick these words");
  EXPECT_EQ(trace::element_json(words(), nullptr)["selected"], "pick these words");

  // A focused element with a focus highlight lists a full hover while the ring shows, and none
  // without the ring.
  const auto row_hover = [&] {
    for (const ElementRecord& e : of(r)->listing()) {
      if (e.key == "row") return e.hover;
    }
    return -1.0F;
  };
  test_access(r).focus().focused_path = "row";
  test_access(r).focus().focus_visible = false;
  EXPECT_EQ(row_hover(), 0.0F);
  test_access(r).focus().focus_visible = true;
  EXPECT_EQ(row_hover(), 1.0F);
}

const ElementRecord& keyed(const std::vector<ElementRecord>& listing, std::string_view key) {
  const auto at = std::ranges::find_if(listing, [key](const ElementRecord& e) { return e.key == key; });
  EXPECT_NE(at, listing.end()) << key;
  return *at;
}

// While a dialog holds the focus, what lies outside it lists as inert and cannot be focused.
TEST(ToolingListing, OutsideAnOpenDialogElementsAreInert) {
  using el::handler_kinds::handler;
  bool open = false;
  const auto button = [](const char* key) {
    return el::group().key(key).size(80, 20).focusable(true).on_press(
        handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {}));
  };
  runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), [&](Recording&) {
    el::El root = el::group().size(400, 300).child(button("outside"));
    if (open) {
      root = std::move(root).child(el::group().key("dialog").on_dismiss(
          handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {})).child(button("inside")));
    }
    return root;
  });
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  {
    const auto listing = of(r)->listing();
    EXPECT_FALSE(keyed(listing, "outside").inert);
    EXPECT_TRUE(keyed(listing, "outside").focusable);
  }
  open = true;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  const auto listing = of(r)->listing();
  EXPECT_TRUE(keyed(listing, "outside").inert);
  EXPECT_FALSE(keyed(listing, "outside").focusable);
  EXPECT_FALSE(keyed(listing, "inside").inert);
  EXPECT_TRUE(keyed(listing, "inside").focusable);
}

// A box that moves on a spring lists as moving towards its laid-out box until it settles; a
// keyframe sequence gives its element a loop phase; a removed panel lists as exiting and inert
// while it leaves. At rest the snapshot's element carries none of the motion members.
TEST(ToolingListing, ElementsListTheirMotionWhileItRunsAndNoneAtRest) {
  static const kivra_motion::sequence::Keyframe frames[] = {
      {kivra_motion::easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.0, 1.0F, 1.0F},
      {kivra_motion::easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 0.5, 1.0F, 0.9F},
      {kivra_motion::easing::CubicBezier{0.42F, 0.0F, 0.58F, 1.0F}, 1.0, 1.0F, 1.0F},
  };
  static const kivra_motion::sequence::Sequence pulse = kivra_motion::sequence::Sequence::new_(frames);
  bool moved = false;
  bool panel = true;
  runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), [&](Recording&) {
    el::El root = el::group().size(400, 300);
    root = std::move(root).child(el::group().key("box").absolute(moved ? 200.0F : 0.0F, 0).size(50, 50).bg({1, 0, 0, 1}).motion(0.4F, 0.0F));
    root = std::move(root).child(el::group().key("dot").absolute(0, 100).size(10, 10).bg({0, 1, 0, 1}).sequence(pulse));
    root = std::move(root).child(el::group().key("section").absolute(200, 200).size(20, 20).level(2).expanded(false));
    root = std::move(root).child(el::group().absolute(300, 0).size(40, 40).clip_rounded(0).child(
        el::group().key("clipped").absolute(20, 20).size(40, 40).bg({1, 1, 0, 1})));
    if (panel) {
      root = std::move(root).child(el::group().key("panel").absolute(0, 200).size(100, 50).bg({0, 0, 1, 1}).transition(kivra_motion::transition::Transition{}));
    }
    return root;
  });
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  for (int i = 0; i < 120; ++i) h.advance(1.0 / 60.0);
  {
    const auto listing = of(r)->listing();
    const ElementRecord& box = keyed(listing, "box");
    EXPECT_FALSE(box.moving);
    const base::json::Value json = trace::element_json(box, nullptr);
    for (const char* member : {"target", "moving", "exiting", "hover", "press"}) EXPECT_FALSE(json.contains(member)) << member;
    EXPECT_TRUE(keyed(listing, "dot").loop_phase.has_value()) << "a sequence's element has a loop phase";
    EXPECT_FALSE(keyed(listing, "panel").inert);
    EXPECT_EQ(keyed(listing, "section").level, 2U);
    const ElementRecord& clipped = keyed(listing, "clipped");
    ASSERT_TRUE(clipped.visible.has_value());
    EXPECT_EQ(*clipped.visible, (std::array<float, 4>{320, 20, 20, 20})) << "the part its clipping parent shows";
    EXPECT_EQ(trace::element_json(clipped, nullptr)["visible"], base::json::Value::array({320.0, 20.0, 20.0, 20.0}));
    EXPECT_EQ(keyed(listing, "section").expanded, false);
    EXPECT_FALSE(keyed(listing, "box").level.has_value());
  }
  moved = true;
  panel = false;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  h.advance(1.0 / 60.0);
  {
    const auto listing = of(r)->listing();
    const ElementRecord& box = keyed(listing, "box");
    EXPECT_TRUE(box.moving);
    EXPECT_GT(box.target[0], box.rect[0] + 1.0F) << "on its way to its laid-out box";
    const base::json::Value json = trace::element_json(box, nullptr);
    EXPECT_TRUE(json.contains("target"));
    EXPECT_EQ(json["moving"], true);
    const ElementRecord& leaving = keyed(listing, "panel");
    EXPECT_TRUE(leaving.exiting);
    EXPECT_TRUE(leaving.inert);
    for (std::size_t i = 0; i < listing.size(); ++i) {
      if (listing[i].parent) EXPECT_LT(*listing[i].parent, i) << "a parent comes before its children";
    }
    EXPECT_EQ(*keyed(listing, "box").visible, keyed(listing, "box").rect) << "nothing clips it";
  }
  for (int i = 0; i < 180; ++i) h.advance(1.0 / 60.0);
  const auto after = of(r)->listing();
  const ElementRecord& settled = keyed(after, "box");
  EXPECT_FALSE(settled.moving);
  EXPECT_NEAR(settled.rect[0], 200.0F, 0.01F);
}

// A listing kept between reads takes over the records of the elements that did not change and
// makes the others again: after one change of each kind it is the listing a read from nothing
// gives, record by record, having taken over the records of the elements left as they were.
struct KeptWindow {
  float width = 80;
  std::string words = "first words";
  bool focusable = false;
  bool expanded = false;
  bool swapped = false;
  bool removed = false;
  bool added = false;
};

el::El kept_window(const KeptWindow& w) {
  el::El root = el::group().size(400, 300).column();
  el::El text = el::text(w.words).key("words").size(200, 20);
  std::move(text).link(text::span::Link{0, 5, "docs"});
  root = std::move(root).child(el::group().key("box").size(w.width, 20).bg({1, 0, 0, 1}).motion(0.3F, 0.0F));
  root = std::move(root).child(std::move(text));
  root = std::move(root).child(el::group().key("flagged").size(40, 20).focusable(w.focusable));
  root = std::move(root).child(el::group().key("faded").size(40, 20).bg({0, 0, 1, 1}));
  root = std::move(root).child(el::group().key("section").size(40, 20).expanded(w.expanded));
  el::El a = el::group().key("a").size(30, 10).child(el::text("A").key("a-text"));
  el::El b = el::group().key("b").size(30, 10).child(el::text("B").key("b-text"));
  if (w.swapped) std::swap(a, b);
  root = std::move(root).child(std::move(a)).child(std::move(b));
  if (!w.removed) root = std::move(root).child(el::group().key("leaving").size(20, 20));
  if (w.added) root = std::move(root).child(el::group().key("new").size(20, 20).child(el::text("new text")));
  for (int i = 0; i < 6; ++i) root = std::move(root).child(el::group().key("row-" + std::to_string(i)).size(50, 10).child(el::text("Row")));
  return root;
}

// One change of each kind to the window of `kept_window`, made between frames.
struct KeptChange {
  const char* change;
  void (*apply)(KeptWindow&, runtime::RuntimeCore&);
};
using runtime::RuntimeCore;
const KeptChange kKeptChanges[] = {
    {"box, moving to its new size", [](KeptWindow& w, RuntimeCore&) { w.width = 120; }},
    {"text", [](KeptWindow& w, RuntimeCore&) { w.words = "other words"; }},
    {"flags", [](KeptWindow& w, RuntimeCore&) { w.focusable = true; }},
    {"opacity",
     [](KeptWindow&, RuntimeCore& r) {
       test_access(r).motion().scene.set(test_access(r).arena().nodes[*r.find_path("faded")].id, kivra_motion::props::PropId{kivra_motion::scene::kOpacity},
                            kivra_motion::scene::kFrameUnit, 0.5F);
       test_access(r).motion().scene.present();
     }},
    {"scale",
     [](KeptWindow&, RuntimeCore& r) {
       test_access(r).motion().scene.set(test_access(r).arena().nodes[*r.find_path("faded")].id, kivra_motion::props::PropId{kivra_motion::scene::kScale},
                            kivra_motion::scene::kFrameUnit, 1.5F);
       test_access(r).motion().scene.present();
     }},
    {"state", [](KeptWindow& w, RuntimeCore&) { w.expanded = true; }},
    {"child order", [](KeptWindow& w, RuntimeCore&) { w.swapped = true; }},
    {"removal", [](KeptWindow& w, RuntimeCore&) { w.removed = true; }},
    {"addition", [](KeptWindow& w, RuntimeCore&) { w.added = true; }},
    {"a link takes the text's focus",
     [](KeptWindow&, RuntimeCore& r) {
       test_access(r).focus().focused_path = "words";
       test_access(r).focus().focused_link = 0;
       test_access(r).focus().focus_visible = true;
     }},
};

// The scene quality that the frame trace writes counts the spring motions retargeted since the
// last frame: a box sent on its way and turned midway is one retarget of its two position lanes
// or fewer, and a frame with none counts none.
TEST(ToolingListing, TheSceneQualityCountsTheRetargetsSinceTheLastFrame) {
  float x = 0.0F;
  runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), [&](Recording&) {
    return el::group().size(400, 300).child(el::group().key("box").absolute(x, 0).size(50, 50).bg({1, 0, 0, 1}).motion(0.4F, 0.0F));
  });
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  const auto reads = of(static_cast<runtime::RuntimeCore&>(r));
  (void)reads->take_scene_quality();  // switches the counting on
  x = 200.0F;
  r.request_rebuild();
  for (int i = 0; i < 6; ++i) h.advance(1.0 / 60.0);
  (void)reads->take_scene_quality();
  x = 100.0F;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  const SceneQuality turned = reads->take_scene_quality();
  ASSERT_TRUE(turned.retargets.has_value());
  EXPECT_GE(turned.retargets->first, 1U) << "the box turned midway";
  EXPECT_TRUE(std::isfinite(turned.retargets->second));
  h.advance(1.0 / 60.0);
  const SceneQuality after = reads->take_scene_quality();
  ASSERT_TRUE(after.retargets.has_value());
  EXPECT_EQ(after.retargets->first, 0U) << "read and cleared";
}

TEST(ToolingListing, AKeptListingAfterEachKindOfChangeIsTheListingFromNothing) {
  for (const KeptChange& c : kKeptChanges) {
    SCOPED_TRACE(c.change);
    KeptWindow w;
    runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), [&](Recording&) { return kept_window(w); });
    kivra::testing::HarnessCore h(r);
    h.advance(0.0);
    for (int i = 0; i < 60; ++i) h.advance(1.0 / 60.0);
    KeptListing kept;
    const auto reads = of(r);
    const std::vector<ElementRecord> before = reads->listing_into(kept);
    EXPECT_EQ(kept.reused, 0U) << "nothing to take over at first";
    // A frame that changes nothing takes over every record.
    h.advance(1.0 / 60.0);
    EXPECT_TRUE(reads->listing_into(kept) == before);
    EXPECT_EQ(kept.reused, r.arena().nodes.size());

    c.apply(w, r);
    r.request_rebuild();
    // Removed elements leave and changed ones settle: each frame's kept listing is the fresh one.
    for (int i = 0; i < 90; ++i) {
      h.advance(1.0 / 60.0);
      const std::vector<ElementRecord>& listed = reads->listing_into(kept);
      const std::vector<ElementRecord> fresh = of(r)->listing();
      ASSERT_EQ(listed.size(), fresh.size()) << "frame " << i;
      for (std::size_t k = 0; k < fresh.size(); ++k) ASSERT_EQ(listed[k], fresh[k]) << "frame " << i << ", " << fresh[k].path;
    }
    EXPECT_FALSE(kept.records == before) << "the change shows in the listing";
    EXPECT_GE(kept.reused, 10U) << "the rows the change left alone are taken over";
  }
}


// A frame trace over the kept listing passes over the records the listing kept in place: after
// one change of each kind, frame after frame, its lines are those of a trace that compares
// every record in full.
TEST(ToolingListing, AFrameTraceOverTheKeptListingWritesTheLinesOfFullComparisons) {
  const auto dir = std::filesystem::temp_directory_path() / ("kivra-kept-trace-" + std::to_string(::getpid()));
  for (const KeptChange& c : kKeptChanges) {
    SCOPED_TRACE(c.change);
    std::filesystem::remove_all(dir);
    KeptWindow w;
    runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), [&](Recording&) { return kept_window(w); });
    kivra::testing::HarnessCore h(r);
    h.advance(0.0);
    for (int i = 0; i < 60; ++i) h.advance(1.0 / 60.0);
    // Both traces read the same window; a reader that only looks leaves the taken reads alone.
    const auto reads = of(static_cast<const RuntimeCore&>(r));
    {
      auto passing = trace::Trace::open(dir / "passing.jsonl", 400, 300, 60, 2);
      auto full = trace::Trace::open(dir / "full.jsonl", 400, 300, 60, 2);
      full.shortcuts = false;
      double t = 0;
      const auto frame = [&] {
        h.advance(1.0 / 60.0);
        t += 1000.0 / 60.0;
        passing.frame(*reads, std::nullopt, t, 1);
        full.frame(*reads, std::nullopt, t, 1);
      };
      for (int i = 0; i < 3; ++i) frame();
      c.apply(w, r);
      r.request_rebuild();
      for (int i = 0; i < 90; ++i) frame();
    }
    std::vector<std::vector<std::string>> lines;
    for (const char* name : {"passing.jsonl", "full.jsonl"}) {
      std::ifstream in(dir / name);
      auto& file = lines.emplace_back();
      for (std::string line; std::getline(in, line);) file.push_back(line);
    }
    ASSERT_EQ(lines[0].size(), 95U) << "the header, a line a frame and the summary";
    ASSERT_EQ(lines[1].size(), lines[0].size());
    for (std::size_t k = 0; k < lines[0].size(); ++k) ASSERT_EQ(lines[0][k], lines[1][k]) << "line " << k;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivra::tooling::reads
