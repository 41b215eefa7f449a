// Text flights launched in a window with laid-out text: a visible text launches its flight with
// its glyphs frozen, and texts that cannot be seen or have nothing to show launch none.

#include <gtest/gtest.h>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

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
  f.r().launch_text_flights(tx);
  EXPECT_TRUE(tx.text_flights.empty());
  EXPECT_TRUE(tx.launches.empty());
  ASSERT_EQ(f.r().text_flights.size(), 1U) << "only the visible title flies";
  const flight::TextFlight& flight = f.r().text_flights.front();
  EXPECT_EQ(flight.departure, "title");
  EXPECT_EQ(flight.landing, "b/title");
  EXPECT_GT(flight.from.width, 0.0F);
  EXPECT_FALSE(flight.glyphs.empty()) << "its glyphs are frozen at launch";
  EXPECT_EQ(flight.depart_alpha, 1.0F);
  EXPECT_EQ(flight.land_alpha, 0.0F);
  ASSERT_EQ(f.r().launch_requests.size(), 2U) << "a launch needs laid-out text, concealed or not";
  EXPECT_EQ(f.r().launch_requests.front().first, "badge");
}

TEST(TextFlights, ANewPixelScaleDropsTheFlights) {
  Flights f;
  el::tx::Tx tx;
  tx.fly_text("title", "b/title");
  f.r().launch_text_flights(tx);
  ASSERT_EQ(f.r().text_flights.size(), 1U);
  f.r().pixel_scale = 2.0F;
  el::tx::Tx none;
  f.r().launch_text_flights(none);
  EXPECT_TRUE(f.r().text_flights.empty());
}

TEST(TextFlights, AFlightLandsWhenItsSpringEndsAndWaitsForALandingThatIsNotThere) {
  Flights f;
  f.r().pending.fly_text("a/title", "b/title");
  f.r().pending.fly_text("a/title", "nowhere/title");
  f.h.advance(0.0);
  ASSERT_EQ(f.r().text_flights.size(), 2U) << "both launch in the frame of the request";
  f.h.advance(0.1);
  ASSERT_EQ(f.r().text_flights.size(), 2U);
  const flight::TextFlight& flying = f.r().text_flights.front();
  EXPECT_GT(flying.land_alpha, 0.0F);
  EXPECT_NE(flying.to, flying.from) << "it measured its landing";
  for (int k = 0; k < 30; ++k) f.h.advance(1.0 / 60.0);
  ASSERT_EQ(f.r().text_flights.size(), 1U) << "landed after its 0.32 s spring";
  EXPECT_EQ(f.r().text_flights.front().landing, "nowhere/title") << "the other waits for its landing";
}

}  // namespace
}  // namespace kivra::runtime
