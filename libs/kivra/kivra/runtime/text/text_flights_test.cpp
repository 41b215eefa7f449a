// Text flights launched in a window with laid-out text: a visible text launches its flight with
// its glyphs frozen, and texts that cannot be seen or have nothing to show launch none.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

struct FlightView {
  int unused = 0;
};

el::El flight_view(FlightView&) {
  el::El secret = el::text("hidden words").key("secret");
  secret.text_part->conceal();
  el::El spacer = el::group().size(100, 200);
  spacer.style.set_flex_shrink(0.0F);
  el::El below = el::text("far below").key("below");
  below.style.set_flex_shrink(0.0F);
  return el::group()
      .column()
      .child(el::group().key("a").child(el::text("Draft title").key("title")))
      .child(el::group().key("b").child(el::text("Draft title, longer").key("title")))
      .child(std::move(secret))
      .child(el::text("").key("empty"))
      .child(el::group().key("pane").size(200, 30).column().scroll_y().child(std::move(spacer)).child(std::move(below)));
}

struct Flights {
  std::unique_ptr<Runtime<FlightView>> runtime =
      std::make_unique<Runtime<FlightView>>(FlightView{}, testing::text_config(400, 300), flight_view);
  testing::HarnessCore h{*runtime};
  Flights() { h.advance(0.0); }
  RuntimeCore& r() { return *runtime; }
};

TEST(TextFlights, AVisibleTextLaunchesWithItsGlyphsAndHiddenOrEmptyOnesLaunchNothing) {
  Flights f;
  el::tx::Tx tx;
  for (const char* departure : {"below", "secret", "empty", "missing", "title"}) tx.fly_text(departure, "b/title");
  tx.launch("title", "badge");
  tx.launch("secret", "other");
  TextSteps::launch_text_flights(f.r(), tx);
  EXPECT_TRUE(tx.text_flights.empty());
  EXPECT_TRUE(tx.launches.empty());
  ASSERT_EQ(f.r().flight().text_flights.size(), 1U) << "only the visible title flies";
  const flight::TextFlight& flight = test_access(f.r()).flight().text_flights.front();
  EXPECT_EQ(flight.departure, "title");
  EXPECT_EQ(flight.landing, "b/title");
  EXPECT_GT(flight.from.width, 0.0F);
  EXPECT_FALSE(flight.glyphs.empty()) << "its glyphs are frozen at launch";
  EXPECT_EQ(flight.depart_alpha, 1.0F);
  EXPECT_EQ(flight.land_alpha, 0.0F);
  ASSERT_EQ(f.r().flight().launches.requests.size(), 2U) << "a launch needs laid-out text, concealed or not";
  EXPECT_EQ(f.r().flight().launches.requests.front().selector, "badge");
}

TEST(TextFlights, ANewPixelScaleDropsTheFlights) {
  Flights f;
  el::tx::Tx tx;
  tx.fly_text("title", "b/title");
  TextSteps::launch_text_flights(f.r(), tx);
  ASSERT_EQ(f.r().flight().text_flights.size(), 1U);
  f.r().set_pixel_scale(2.0F);
  el::tx::Tx none;
  TextSteps::launch_text_flights(f.r(), none);
  EXPECT_TRUE(f.r().flight().text_flights.empty());
}

TEST(TextFlights, AFlightLandsWhenItsSpringEndsAndWaitsForALandingThatIsNotThere) {
  Flights f;
  test_access(f.r()).frame().pending.fly_text("a/title", "b/title");
  test_access(f.r()).frame().pending.fly_text("a/title", "nowhere/title");
  f.h.advance(0.0);
  ASSERT_EQ(f.r().flight().text_flights.size(), 2U) << "both launch in the frame of the request";
  f.h.advance(0.1);
  ASSERT_EQ(f.r().flight().text_flights.size(), 2U);
  const flight::TextFlight& flying = test_access(f.r()).flight().text_flights.front();
  EXPECT_GT(flying.land_alpha, 0.0F);
  EXPECT_NE(flying.to, flying.from) << "it measured its landing";
  for (int k = 0; k < 30; ++k) f.h.advance(1.0 / 60.0);
  ASSERT_EQ(f.r().flight().text_flights.size(), 1U) << "landed after its 0.32 s spring";
  EXPECT_EQ(f.r().flight().text_flights.front().landing, "nowhere/title") << "the other waits for its landing";
}


// The draw records of flight copies: their clip is the flight's, which no node's record has.
std::size_t copies_clipped_to(const RuntimeCore& r, const flight::Bounds& clip) {
  const float s = r.window().pixel_scale;
  const render::Vec4 device{clip.min_x * s, clip.min_y * s, clip.max_x * s, clip.max_y * s};
  return static_cast<std::size_t>(std::ranges::count(r.paint().display.draws, device, &render::Instance::clip));
}

// In the air both copies are drawn above the frame: the frozen departing glyphs and the landing
// text's own, which its paint leaves out meanwhile. Two flights onto one text both draw; each
// finished flight is drawn in its last frame and gone in the next, and the frame stops asking.
TEST(TextFlights, BothCopiesFlyAboveTheFrameUntilTheLastFrameOfTheFlight) {
  Flights f;
  const std::size_t resting = f.r().paint().display.draws.size();
  test_access(f.r()).frame().pending.fly_text("a/title", "b/title");
  test_access(f.r()).frame().pending.fly_text("a/title", "b/title");
  f.h.advance(0.0);
  f.h.advance(0.05);
  ASSERT_EQ(f.r().flight().text_flights.size(), 2U);
  const flight::TextFlight& one = test_access(f.r()).flight().text_flights.front();
  ASSERT_GT(one.depart_alpha, 0.0F);
  ASSERT_GT(one.land_alpha, 0.0F);
  const std::size_t departing = one.glyphs.size();
  const std::size_t drawn = copies_clipped_to(f.r(), one.current_clip);
  EXPECT_GT(drawn, 2 * departing) << "both flights draw both copies";
  EXPECT_EQ(drawn % 2, 0U);
  // Two flights of D departing and G landing glyphs each, and the landing's own G left out.
  EXPECT_EQ(f.r().paint().display.draws.size(), resting + drawn / 2 + departing)
      << "the landing text's own glyphs are left out while it is flown onto";
  bool last_frame_drawn = false;
  for (int k = 0; k < 60 && !f.r().flight().text_flights.empty(); ++k) {
    f.h.advance(1.0 / 60.0);
    if (f.r().flight().text_flights.empty()) {
      last_frame_drawn = copies_clipped_to(f.r(), flight::Bounds{0, 0, 400, 300}) > 0;
    }
  }
  ASSERT_TRUE(f.r().flight().text_flights.empty());
  EXPECT_TRUE(last_frame_drawn) << "the landing copy shows in the flight's last frame, opened to the window";
  EXPECT_EQ(f.r().motion().anim_sources.bits & (1U << 7U), 0U) << "\"text-flight\" asks for no more frames";
  f.h.advance(1.0 / 60.0);
  EXPECT_EQ(f.r().paint().display.draws.size(), resting) << "the text is its own again";
}

// Under reduced motion the departing glyphs fade where they were, cut by the launch clip, while
// the landing copy fades in at the landing, cut by the landing's own clip.
TEST(TextFlights, UnderReducedMotionTheDepartureFadesInPlaceAndTheLandingInItsClip) {
  Flights f;
  f.r().set_reduced_motion(true);
  test_access(f.r()).frame().pending.fly_text("a/title", "pane/below");
  f.h.advance(0.0);
  f.h.advance(0.05);
  ASSERT_EQ(f.r().flight().text_flights.size(), 1U);
  const flight::TextFlight& flying = test_access(f.r()).flight().text_flights.front();
  ASSERT_GT(flying.depart_alpha, 0.0F);
  ASSERT_GT(flying.land_alpha, 0.0F);
  EXPECT_EQ(copies_clipped_to(f.r(), flying.from_clip), flying.glyphs.size());
  const float s = f.r().window().pixel_scale;
  for (const render::Instance& g : f.r().paint().display.draws) {
    const render::Vec4 launch{flying.from_clip.min_x * s, flying.from_clip.min_y * s, flying.from_clip.max_x * s,
                              flying.from_clip.max_y * s};
    if (g.clip != launch) continue;
    EXPECT_TRUE(std::ranges::any_of(flying.glyphs, [&](const render::Instance& at) { return at.rect == g.rect; }))
        << "a departing glyph stays where it was";
  }
  const std::uint32_t pane = *f.r().find_path("pane");
  const types::Rect& clip = test_access(f.r()).arena().inherited[pane].clip;
  EXPECT_EQ(flying.current_clip, (flight::Bounds{clip.x0 / s, clip.y0 / s, clip.x1 / s, clip.y1 / s}));
  EXPECT_GT(copies_clipped_to(f.r(), flying.current_clip), 0U) << "the landing copy is cut by the pane";
}

struct NearLanding {
  float shift = 0.0F;  // points the landing text moves right
};

el::El near_landing_view(NearLanding& v) {
  return el::group()
      .size(400, 300)
      .child(el::text("Draft title").key("depart").absolute(20, 10))
      .child(el::text("Draft title").key("land").absolute(20 + v.shift, 60));
}

// A flight whose size is within 1/64 of a device pixel of its landing's takes the landing's exact
// size: with the landing's right edge just short of a half pixel, the tiny excess would round the
// flying copy one pixel wider than the text it lands on, and it would shimmer.
TEST(TextFlights, ASizeWithinAFractionOfAPixelOfTheLandingsTakesItsExactSize) {
  Runtime<NearLanding> runtime(NearLanding{}, testing::text_config(400, 300), near_landing_view);
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  const float s = runtime.window().pixel_scale;
  const auto landing = [&] {
    test_access(runtime).flight().text_flights.clear();
    test_access(runtime).frame().pending.fly_text("depart", "land");
    h.advance(0.0);
    h.advance(0.0);
    return runtime.flight().text_flights.at(0).to;
  };
  // Moves the landing so that its right edge falls 1/512 of a pixel short of a half pixel.
  const flight::Extent first = landing();
  const float edge = (first.x + first.width) * s;
  runtime.state().shift = (std::floor(edge) + 1.5F - 1.0F / 512.0F - edge) / s;
  runtime.request_rebuild();
  h.advance(0.0);
  const flight::Extent to = landing();
  const float right = (to.x + to.width) * s;
  ASSERT_NEAR(right - std::floor(right), 0.5F - 1.0F / 512.0F, 1.0F / 4096.0F) << "the landing keeps its fractional place";

  // The flight starts where it lands, 1/100 of a pixel wider: mid-flight it is still more than
  // 1/512 of a pixel wider, enough to cross the half pixel.
  flight::TextFlight& flight = test_access(runtime).flight().text_flights.at(0);
  flight.from = flight::Extent{to.x, to.y, to.width + 1.0F / (100.0F * s), to.height};
  h.advance(0.05);
  ASSERT_EQ(runtime.flight().text_flights.size(), 1U) << "still flying";
  const flight::Extent& c = test_access(runtime).flight().text_flights.at(0).current;
  const auto snap = [s](float v) { return std::round(v * s) / s; };
  EXPECT_EQ(c.x, snap(to.x));
  EXPECT_EQ(c.width, snap(to.x + to.width) - snap(to.x)) << "the landing's width, on device pixels";
  EXPECT_EQ(c.height, snap(to.y + to.height) - snap(to.y));
}

// A landing that shows no text ends its flight at once, drawing neither copy.
TEST(TextFlights, ALandingWithoutTextEndsTheFlightAtOnce) {
  Flights f;
  test_access(f.r()).frame().pending.fly_text("a/title", "a");
  f.h.advance(0.0);
  EXPECT_TRUE(f.r().flight().text_flights.empty());
}

}  // namespace
}  // namespace kivra::runtime
