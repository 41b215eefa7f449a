// The element listing, picks and the bare-leaf set over a real runtime, and the listing and a
// pick against the pixels the real renderer draws on lavapipe.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "kivra/el/handler_set.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_motion/transition.hpp"
#include "support/tree_paths.hpp"
#include "kivra/runtime/listing/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Recording;
using Listing = elements::ElementListing;

const elements::ElementInfo* listed_entry(const Listing& listing, std::string_view path) {
  for (const auto& e : listing) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// The fixture of the listing's texts: a concealed field, a label of role "text" and one of
// another role, and one label twice, cut short and fitting, both with help on truncation.
el::El listed_texts(Recording&) {
  el::El concealed = el::text("hunter2").key("secret").size(200, 20).help("the password");
  concealed.text_part->concealed = true;
  const std::string long_text = "a label far too long for the forty points it is given";
  return el::group()
      .column()
      .size(400, 300)
      .child(std::move(concealed))
      .child(el::group().key("caption").size(100, 20).role_text("text").label("Caption"))
      .child(el::group().key("box").size(100, 20).role_text("group").label("Box"))
      .child(el::text(long_text).key("cut").size(40, 20).truncate().help_when_cut(long_text))
      .child(el::text("fits").key("whole").size(300, 20).truncate().help_when_cut("fits"));
}

// The walk stores an entry's flags in one write of their word: each flag given sets its own
// field and nothing else of the entry.
TEST(ElementListing, EachFlagOfTheStoredWordSetsItsOwnFieldAlone) {
  for (unsigned k = 0; k < 12; ++k) {
    std::array<bool, 12> given{};
    given[k] = true;
    elements::ElementInfo e;
    e.expanded = true;
    e.intent = 0xffff;
    e.paint_entry = 0xff;
    elements::store_flags(e, elements::flag_bits(given[0], given[1], given[2], given[3], given[4], given[5], given[6],
                                                 given[7], given[8], given[9], given[10], given[11]));
    const std::array<bool, 12> listed{e.focusable,       e.focused,         e.focus_visible,   e.inert,
                                      e.exiting,         e.moving,          e.settling,        e.ancestor_scrolling,
                                      e.ancestor_moving, e.hidden_in_traces, e.drag_out,       e.item_selected};
    EXPECT_EQ(listed, given) << "flag " << k;
    EXPECT_EQ(e.expanded, std::optional<bool>(true)) << "flag " << k;
    EXPECT_EQ(e.intent, 0xffffU) << "flag " << k;
    EXPECT_EQ(e.paint_entry, 0xffU) << "flag " << k;
  }
}

TEST(ElementListing, TextsFollowConcealmentRoleAndTruncation) {
  Runtime<Recording> r(Recording{}, kivra::testing::text_config(), listed_texts);
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  h.advance(1.0 / 60);
  const Listing listing = r.elements();
  const auto* secret = listed_entry(listing, "secret");
  ASSERT_NE(secret, nullptr);
  EXPECT_FALSE(secret->text) << "a concealed text lists none of its words";
  EXPECT_FALSE(secret->selected);
  EXPECT_FALSE(secret->help);
  struct Row {
    const char* path;
    std::optional<std::string> text;
    std::optional<std::string> help;
  };
  const Row rows[] = {
      {"caption", "Caption", std::nullopt},  // role "text" without a text spec: its label
      {"box", std::nullopt, std::nullopt},   // another role lists no text
      {"cut", "a label far too long for the forty points it is given",
       "a label far too long for the forty points it is given"},
      {"whole", "fits", std::nullopt},  // fitting: the help waits for a cut
  };
  for (const Row& row : rows) {
    const auto* e = listed_entry(listing, row.path);
    ASSERT_NE(e, nullptr) << row.path;
    EXPECT_EQ(e->text, row.text) << row.path;
    EXPECT_EQ(e->help, row.help) << row.path;
  }
}

struct Taps {
  int clicks = 0;
};

// A scrolling column holding a clickable row and a wheel-taking row, beside a plain box.
el::El intent_view(Taps&) {
  const el::handler_kinds::Action click = std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>(
      [](states::States&, el::tx::Tx&) {});
  return el::group()
      .size(400, 300)
      .child(el::group().key("list").size(200, 200).scroll_y().child(
          el::group().key("row").size(200, 40).on_click(click)))
      .child(el::group().key("plain").size(100, 40));
}

TEST(ElementListing, IntentIsTheHandlersOwnOredWithTheScrollersAbove) {
  testing::Harness<Taps> h(Taps{}, intent_view);
  h.advance(0.0);
  const Listing listing = h.runtime().elements();
  const auto* row = listed_entry(listing, "list/row");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->intent, 1U | elements::kInsideScroller) << "a click, inside a scrolling container";
  const auto* plain = listed_entry(listing, "plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->intent, 0U);
  EXPECT_EQ(plain->parent, 0U);
  EXPECT_EQ(plain->rect, plain->visible_rect);
}

// A 100-point row in a 50-point scroller shows its top half; flying from a launch, all of it.
TEST(ElementListing, AFlyingElementIsVisibleOutsideItsClip) {
  testing::Harness<Taps> h(Taps{}, [](Taps&) {
    return el::group().size(400, 300).child(
        el::group().key("clip").size(100, 50).scroll_y().child(el::group().key("tall").size(100, 100)));
  });
  h.advance(0.0);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  const auto tall = [&] { return *listed_entry(r.elements(), "clip/tall"); };
  EXPECT_EQ(tall().visible_rect, (elements::Box{0, 0, 100, 50}));
  test_access(r).flight().launches.launched.push_back(flights::Launched{test_access(r).arena().nodes[*r.find_path("clip/tall")].id});
  EXPECT_EQ(tall().visible_rect, tall().rect);
}

// Scrolled by 30 inside a quarter turn, the rows move along the turned axis; a pop-over anchored
// to a row of a scroller it lies outside of moves with that scroller.
TEST(ElementListing, TheScrollShiftTurnsWithItsLayerAndFollowsAnAnchorUp) {
  testing::Harness<Taps> h(Taps{}, [](Taps&) {
    el::El turned = el::group().key("turned").size(200, 200);
    turned.visual.rotation = std::numbers::pi_v<float> / 2.0F;
    return el::group()
        .size(400, 300)
        .child(std::move(turned).child(
            el::group().key("list").size(200, 200).scroll_y().child(el::group().key("row").size(200, 600))))
        .child(el::group().key("side").size(100, 100).scroll_y().child(el::group().key("anchor").size(100, 300)))
        .child(el::group().key("pop").size(50, 10).anchor(el::Anchor{.key = "anchor"}));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  for (const char* scroller : {"turned/list", "side"}) test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path(scroller)].id).y = 30.0;
  h.advance(1.0 / 60);
  const Listing listing = r.elements();
  const auto* row = listed_entry(listing, "turned/list/row");
  ASSERT_NE(row, nullptr);
  EXPECT_NEAR(row->scroll_shift[0], -30.0F, 1e-4F);
  EXPECT_NEAR(row->scroll_shift[1], 0.0F, 1e-4F);
  const auto* pop = listed_entry(listing, "pop");
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(pop->scroll_shift, (std::array{0.0F, 30.0F}));
  EXPECT_EQ(pop->intent & elements::kInsideScroller, elements::kInsideScroller);
  // A node asked alone walks its steps up; the listing carries what they hand down: both agree.
  for (std::uint32_t p = 0; p < r.arena().nodes.size(); ++p) {
    const auto alone = ListingSteps::element_info(r, p, r.arena().nodes[p]);
    ASSERT_TRUE(alone);
    const auto* entry = listed_entry(listing, alone->path);
    ASSERT_NE(entry, nullptr) << alone->path;
    EXPECT_EQ(alone->scroll_shift, entry->scroll_shift) << alone->path;
    EXPECT_EQ(alone->intent, entry->intent) << alone->path;
    EXPECT_EQ(alone->moving, entry->moving) << alone->path;
    EXPECT_EQ(alone->ancestor_scrolling, entry->ancestor_scrolling) << alone->path;
    EXPECT_EQ(alone->exiting, entry->exiting) << alone->path;
  }
}

// A text in flight that lands on an element carries it: moving and settling, at the flight's
// opacity, drawn where the flight's rectangle is and inside the flight's clip.
TEST(ElementListing, ATextInFlightCarriesTheElementItLandsOn) {
  testing::Harness<Taps> h(Taps{}, [](Taps&) {
    return el::group().column().size(400, 300).child(el::group().size(400, 20)).child(
        el::group().key("dest").size(100, 40));
  });
  h.advance(0.0);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  flight::TextFlight flying;
  flying.landing = "dest";
  flying.land_alpha = 0.25F;
  // The landing text fills (10, 30, 80, 20) of the box at (0, 20, 100, 40); the flight shows it
  // at half that size with its corner at (200, 100).
  flying.to = flight::Extent{10, 30, 80, 20};
  flying.current = flight::Extent{200, 100, 40, 10};
  flying.current_clip = flight::Bounds{0, 0, 220, 400};
  test_access(r).flight().text_flights.push_back(std::move(flying));
  const elements::ElementInfo dest = *listed_entry(r.elements(), "dest");
  EXPECT_TRUE(dest.moving);
  EXPECT_TRUE(dest.settling);
  EXPECT_EQ(dest.opacity, 0.25F);
  EXPECT_EQ(dest.rect, (elements::Box{195, 95, 50, 20}));
  EXPECT_EQ(dest.target, (elements::Box{0, 20, 100, 40}));
  EXPECT_EQ(dest.visible_rect, (elements::Box{195, 95, 25, 20}));
  // Landed, the flight's rectangle is the landing's: the node is where it was laid out.
  test_access(r).flight().text_flights.back().current = test_access(r).flight().text_flights.back().to;
  EXPECT_EQ(listed_entry(r.elements(), "dest")->rect, (elements::Box{0, 20, 100, 40}));
}

// A growth row that has not come to rest moves, and its children list their ancestor moving.
TEST(ElementListing, AnUnsettledGrowthRowMovesAndItsChildrenSeeIt) {
  testing::Harness<Taps> h(Taps{}, [](Taps&) {
    return el::group().size(400, 300).child(el::group().key("row").size(100, 40).child(el::group().key("cell").size(10, 10)));
  });
  h.advance(0.0);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  growth::GrowTrack track = growth::GrowTrack::at(40.0F, 0.0F, false, false);
  test_access(r).growth().grow_tracks[test_access(r).arena().nodes[*r.find_path("row")].id] = track;
  EXPECT_FALSE(listed_entry(r.elements(), "row")->moving) << "at rest";
  EXPECT_FALSE(listed_entry(r.elements(), "row/cell")->ancestor_moving);
  track.target = 80.0F;
  test_access(r).growth().grow_tracks[test_access(r).arena().nodes[*r.find_path("row")].id] = track;
  EXPECT_TRUE(listed_entry(r.elements(), "row")->moving);
  EXPECT_TRUE(listed_entry(r.elements(), "row/cell")->ancestor_moving);
  // The same as a row of a growth list, on a row track; a slide of the list holds the cell.
  test_access(r).growth().grow_tracks.clear();
  test_access(r).growth().row_tracks[test_access(r).arena().nodes[*r.find_path("row")].id.value] = track;
  EXPECT_TRUE(listed_entry(r.elements(), "row")->moving);
  EXPECT_TRUE(listed_entry(r.elements(), "row/cell")->ancestor_moving);
  EXPECT_FALSE(listed_entry(r.elements(), "row/cell")->settling);
  test_access(r).growth().stacks[test_access(r).arena().nodes[0].id].slides.slides.push_back(
      content_slide::Slide{.content_id = r.arena().nodes[*r.find_path("row/cell")].id.value, .offset = -5.0F});
  EXPECT_TRUE(listed_entry(r.elements(), "row/cell")->settling);
  EXPECT_FALSE(listed_entry(r.elements(), "row")->settling);
}

// Two overlapping siblings: "under" (keyed, with a child) lies below "over"; a faded box.
struct PickState {
  std::vector<std::optional<el::pick::Picked>> answers;
};

el::El overlapped_pick_view(PickState&) {
  return el::group()
      .size(400, 300)
      .child(el::group().key("under").absolute(0, 0).size(100, 100).bg({0, 0, 1, 1}).child(
          el::group().key("inner").size(50, 50).bg({0, 1, 0, 1})))
      .child(el::group().key("over").absolute(0, 0).size(100, 100).bg({1, 0, 0, 1}))
      .child(el::group().key("faded").absolute(200, 0).size(100, 100).bg({1, 1, 1, 1}).opacity(0.0F));
}

// Asks one pick and runs the frame that answers it.
void ask_pick(testing::Harness<PickState>& h, float x, float y, std::optional<std::string> scope,
              bool transparent = false) {
  h.with_tx([&](PickState&, el::tx::Tx& tx) {
    tx.pick(x, y, el::pick::PickAnswer([](states::States& s, std::optional<el::pick::Picked> picked, el::tx::Tx&) {
              s.get<PickState>().answers.push_back(std::move(picked));
            }),
            std::move(scope), transparent);
  });
}

TEST(ElementPicking, ScopeTransparencyAndPicksAskedWhileAnswering) {
  testing::Harness<PickState> h(PickState{}, overlapped_pick_view);
  h.advance(0.0);
  h.advance(1.0 / 60);
  ask_pick(h, 20, 20, std::nullopt);
  ask_pick(h, 20, 20, "under");
  ask_pick(h, 20, 20, "nowhere");
  ask_pick(h, 250, 50, std::nullopt);
  ask_pick(h, 250, 50, std::nullopt, true);
  const auto& answers = h.state().answers;
  ASSERT_EQ(answers.size(), 5U);
  EXPECT_EQ(answers[0], (el::pick::Picked{"over", "over"})) << "the topmost";
  EXPECT_EQ(answers[1], (el::pick::Picked{"under/inner", "inner"})) << "the scope's topmost descendant";
  EXPECT_EQ(answers[2], std::nullopt) << "an unknown scope answers none";
  EXPECT_EQ(answers[3], (el::pick::Picked{"", std::nullopt})) << "the faded box is passed over to the root";
  EXPECT_EQ(answers[4], (el::pick::Picked{"faded", "faded"})) << "unless transparency is allowed";

  // A pick asked by an answer waits for the next serving.
  h.with_tx([&](PickState&, el::tx::Tx& tx) {
    tx.pick(20, 20, el::pick::PickAnswer([](states::States&, std::optional<el::pick::Picked>, el::tx::Tx& again) {
              again.pick(20, 20, el::pick::PickAnswer([](states::States& s, std::optional<el::pick::Picked> picked,
                                                         el::tx::Tx&) {
                           s.get<PickState>().answers.push_back(std::move(picked));
                         }));
            }));
  });
  EXPECT_EQ(h.state().answers.size(), 5U) << "not answered in the turn that asked it";
  EXPECT_EQ(h.runtime().requests().pending_picks.size(), 1U);
  h.advance(1.0 / 60);
  ASSERT_EQ(h.state().answers.size(), 6U) << "answered by the next frame step";
  EXPECT_EQ(h.state().answers[5], (el::pick::Picked{"over", "over"}));
}

TEST(ElementListing, BareLeavesAreLeavesThatDrawNothing) {
  testing::Harness<Taps> h(Taps{}, [](Taps&) {
    return el::group()
        .size(400, 300)
        .child(el::group().key("empty").size(10, 10))
        .child(el::group().key("bordered").size(10, 10).border({0, 0, 0, 1}, 1))
        .child(el::group().key("filled").size(10, 10).bg({1, 0, 0, 1}))
        .child(el::group().key("holder").size(20, 20).child(el::group().key("leaf").size(5, 5)));
  });
  h.advance(0.0);
  const std::unordered_set<std::string> bare = ListingSteps::bare_leaf_paths(h.runtime());
  EXPECT_EQ(bare, (std::unordered_set<std::string>{"empty", "holder/leaf"}));
}

// While a removed node fades out behind the new ones, the other leaves are still judged by their
// own elements: a focusable leaf draws nothing yet is no bare leaf.
struct FadingRow {
  bool shown = true;
};

TEST(ElementListing, BareLeavesAreJudgedByTheirElementsWhileANodeLeaves) {
  testing::Harness<FadingRow> h(FadingRow{}, [](FadingRow& s) {
    el::El root = el::group().size(400, 300).child(el::group().key("focusable").size(10, 10).focusable());
    if (s.shown) {
      kivra_motion::transition::Transition fade;
      fade.exit = {0.5F, 0.0F};
      root = std::move(root).child(el::group().key("fading").size(10, 10).bg({1, 0, 0, 1}).transition(fade));
    }
    return root;
  });
  h.advance(0.0);
  EXPECT_EQ(ListingSteps::bare_leaf_paths(h.runtime()), std::unordered_set<std::string>{});
  h.state().shown = false;
  h.runtime().request_rebuild();
  h.advance(1.0 / 60);
  ASSERT_GT(h.runtime().arena().nodes.size(), h.runtime().commit().retained_tree.nodes.size()) << "the faded row is not kept while it leaves";
  EXPECT_EQ(ListingSteps::bare_leaf_paths(h.runtime()), std::unordered_set<std::string>{});
}

// The listing of a small tree as plain text, one line per entry, positions on 1/64 point.
std::string listing_dump(const Listing& listing) {
  const auto q = [](float v) { return std::round(v * 64.0F) / 64.0F; };
  std::ostringstream out;
  for (const auto& e : listing) {
    out << "path=" << e.path << " role=" << e.role;
    if (e.key) out << " key=" << *e.key;
    if (e.parent) out << " parent=" << *e.parent;
    out << " rect=" << q(e.rect[0]) << "," << q(e.rect[1]) << "," << q(e.rect[2]) << "," << q(e.rect[3]);
    out << " visible_rect=" << q(e.visible_rect[0]) << "," << q(e.visible_rect[1]) << "," << q(e.visible_rect[2])
        << "," << q(e.visible_rect[3]);
    out << " opacity=" << e.opacity << " scale=" << e.scale << " intent=" << e.intent;
    if (e.text) out << " text=" << *e.text;
    if (e.label) out << " label=" << *e.label;
    if (e.help) out << " help=" << *e.help;
    if (e.focusable) out << " focusable";
    if (e.inert) out << " inert";
    out << "\n";
  }
  return out.str();
}

TEST(ElementListing, TheFixturesDumpEqualsItsStoredFile) {
  Runtime<Recording> r(Recording{}, kivra::testing::text_config(), listed_texts);
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  h.advance(1.0 / 60);
  const std::string dump = listing_dump(r.elements());
  const auto stored_at = support::in_tree("libs/kivra/kivra/runtime/listing/testdata/element_listing.txt");
  std::ifstream in(stored_at);
  ASSERT_TRUE(in) << stored_at << "\nthe dump:\n" << dump;
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(dump, stored.str());
}

// Through the real renderer: a 400 × 300 view with a keyed 100 × 40 box at (30, 20).
constexpr std::uint32_t kPickedWidth = 400;
constexpr std::uint32_t kPickedHeight = 300;

el::El boxed_view(PickState&) {
  return el::group().size(400, 300).bg({0, 0, 0, 1}).child(
      el::group().key("box").absolute(30, 20).size(100, 40).bg({1, 0, 0, 1}));
}

TEST(ElementListingOnTheGpu, TheListedRectIsWhereTheBoxIsDrawnAndWhatAPickAnswers) {
  testing::Harness<PickState> h(PickState{}, boxed_view, kPickedWidth, kPickedHeight);
  h.runtime().set_pixel_scale(1.0F);
  h.advance(0.0);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  const Listing listing = r.elements();
  const auto* box = listed_entry(listing, "box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->rect, (elements::Box{30, 20, 100, 40}));

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  auto target =
      render::Offscreen::with_format((*gpu)->device, kPickedWidth, kPickedHeight, gpu::TextureFormat::Rgba8Unorm);
  render::Renderer renderer((*gpu)->device, gpu::TextureFormat::Rgba8Unorm);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kPickedWidth, kPickedHeight);
  auto encoder = (*gpu)->device.create_command_encoder("listing probes");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const std::vector<std::uint8_t> rgba = target.read((*gpu)->device);
  const auto red = [&](std::uint32_t x, std::uint32_t y) { return rgba[(std::size_t{y} * kPickedWidth + x) * 4]; };
  // One pixel inside each edge shows the box's fill, one pixel outside the background.
  const auto [x, y, w, hh] = box->rect;
  const auto left = static_cast<std::uint32_t>(x);
  const auto top = static_cast<std::uint32_t>(y);
  const auto right = static_cast<std::uint32_t>(x + w) - 1;
  const auto bottom = static_cast<std::uint32_t>(y + hh) - 1;
  const std::uint32_t mid_x = left + 50;
  const std::uint32_t mid_y = top + 20;
  struct Probe {
    std::uint32_t x, y;
    bool inside;
  };
  const Probe probes[] = {{left, mid_y, true},  {left - 1, mid_y, false},  {right, mid_y, true},
                          {right + 1, mid_y, false}, {mid_x, top, true}, {mid_x, top - 1, false},
                          {mid_x, bottom, true}, {mid_x, bottom + 1, false}};
  for (const Probe& p : probes) {
    if (p.inside) {
      EXPECT_GT(red(p.x, p.y), 200) << p.x << "," << p.y;
    } else {
      EXPECT_LT(red(p.x, p.y), 30) << p.x << "," << p.y;
    }
  }

  ask_pick(h, 80, 40, std::nullopt);
  ask_pick(h, 200, 200, std::nullopt);
  ASSERT_EQ(h.state().answers.size(), 2U);
  EXPECT_EQ(h.state().answers[0], (el::pick::Picked{"box", "box"}));
  EXPECT_EQ(h.state().answers[1], (el::pick::Picked{"", std::nullopt})) << "the root";
}

}  // namespace
}  // namespace kivra::runtime
