#include "meeting/detection/detector.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace tavrin::meeting::detection {
namespace {

using app_settings::MeetingPolicy;
using app_settings::MeetingProviderChoice;
using std::chrono::milliseconds;
using std::chrono::seconds;
using watcher::CallApp;

DetectedCall zoom() {
  auto call = DetectedCall::make(CallApp::zoom, "us.zoom.xos", "Zoom meeting");
  call.bundle_id = "us.zoom.xos";
  return call;
}

DetectedCall whatsapp() {
  auto call = DetectedCall::make(CallApp::whatsapp, "net.whatsapp.WhatsApp", "WhatsApp call");
  call.bundle_id = "net.whatsapp.WhatsApp";
  return call;
}

DetectedCall in_browser(std::optional<std::string> host, std::optional<std::string> code = std::nullopt) {
  auto call = host ? DetectedCall::make(CallApp::google_meet, *host + code.value_or(""), "")
                   : DetectedCall::make(CallApp::browser_call, "com.google.Chrome", "Browser call");
  call.bundle_id = "com.google.Chrome";
  call.host = std::move(host);
  call.meeting_code = std::move(code);
  return call;
}

// Feeds the detector one sighting every half second from `from` for `length`; returns the
// first decision and when it came.
struct Feed {
  CallDetector detector;
  Instant t0 = Instant{} + std::chrono::hours(1);
  std::vector<MeetingProviderChoice> choices;
  std::int64_t now_ms = 1'000'000;

  std::optional<std::pair<CallDecision, milliseconds>> run(const std::optional<DetectedCall>& call, milliseconds from,
                                                           milliseconds length) {
    for (auto at = from; at < from + length; at += milliseconds(500)) {
      if (auto decision = detector.observe(call, choices, t0 + at, now_ms)) return std::pair{*decision, at};
    }
    return std::nullopt;
  }
};

TEST(CallDetector, ConfirmsAfterTheAppsWaitAndOffersOnce) {
  Feed feed;
  auto first = feed.run(zoom(), milliseconds(0), seconds(10));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, seconds(2));
  EXPECT_EQ(first->first.kind, CallDecision::Kind::offer);
  // Still going on: never offered twice.
  EXPECT_FALSE(feed.run(zoom(), seconds(3), seconds(60)));

  Feed slow;
  auto offered = slow.run(whatsapp(), milliseconds(0), seconds(30));
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->second, seconds(20));
}

TEST(CallDetector, GapsKeepOrRestartTheTiming) {
  Feed feed;
  // Seen for 1.5 s, away 3 s (tracking stops after 2 s without a call), back: timing starts anew.
  EXPECT_FALSE(feed.run(zoom(), milliseconds(0), milliseconds(1500)));
  EXPECT_FALSE(feed.run(std::nullopt, milliseconds(1500), seconds(3)));
  auto later = feed.run(zoom(), milliseconds(4500), seconds(5));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->second, milliseconds(6500));

  // A generic browser call that becomes a recognised one keeps its elapsed time.
  Feed browser;
  EXPECT_FALSE(browser.run(in_browser(std::nullopt), milliseconds(0), milliseconds(1500)));
  auto meet = browser.run(in_browser("meet.google.com"), milliseconds(1500), seconds(3));
  ASSERT_TRUE(meet);
  EXPECT_EQ(meet->second, seconds(2));
}

TEST(CallDetector, ForgetsTheOfferAfterTheCallEnds) {
  struct Row {
    const char* name;
    void (*mark)(CallDetector&);
    milliseconds away;
    bool offered_again;
  };
  const Row rows[] = {
      {"59 s away", [](CallDetector&) {}, seconds(59), false},
      {"60 s away", [](CallDetector&) {}, seconds(60), true},
      {"61 s away", [](CallDetector&) {}, seconds(61), true},
      {"stopped recording: 2 s", [](CallDetector& d) { d.set_fast_expiry(); }, seconds(2), false},
      {"stopped recording: 3 s", [](CallDetector& d) { d.set_fast_expiry(); }, seconds(3), true},
      {"dismissed: at once", [](CallDetector& d) { d.set_dismissed(); }, milliseconds(500), true},
  };
  for (const auto& row : rows) {
    Feed feed;
    ASSERT_TRUE(feed.run(zoom(), milliseconds(0), seconds(3))) << row.name;
    row.mark(feed.detector);
    feed.detector.expire_offer(feed.t0 + milliseconds(2000) + row.away);
    const auto again = feed.run(zoom(), milliseconds(2000) + row.away, seconds(3));
    EXPECT_EQ(again.has_value(), row.offered_again) << row.name;
  }
}

TEST(CallDetector, MeetCodesTellCallsInOneBrowserApart) {
  Feed feed;
  ASSERT_TRUE(feed.run(in_browser("meet.google.com", "abc-defg-hij"), milliseconds(0), seconds(3)));
  EXPECT_TRUE(feed.run(in_browser("meet.google.com", "xyz-defg-hij"), seconds(3), seconds(3)));
  Feed without;
  ASSERT_TRUE(without.run(in_browser(std::nullopt), milliseconds(0), seconds(21)));
  EXPECT_FALSE(without.run(in_browser("meet.google.com"), seconds(21), seconds(30)));
}

TEST(CallDetector, ChoicesByHostBeforeBundleId) {
  struct Row {
    const char* name;
    std::vector<MeetingProviderChoice> choices;
    std::optional<CallDecision::Kind> decision;
  };
  const Row rows[] = {
      {"no choice", {}, CallDecision::Kind::offer},
      {"always for the browser", {{"com.google.Chrome", "Chrome", MeetingPolicy::always_record}},
       CallDecision::Kind::record_automatically},
      {"never for the host wins over always for the browser",
       {{"com.google.Chrome", "", MeetingPolicy::always_record}, {"meet.google.com", "", MeetingPolicy::never_offer}},
       std::nullopt},
      {"ask for the host wins over always for the browser",
       {{"com.google.Chrome", "", MeetingPolicy::always_record}, {"meet.google.com", "", MeetingPolicy::ask}},
       CallDecision::Kind::offer},
  };
  for (const auto& row : rows) {
    Feed feed;
    feed.choices = row.choices;
    const auto got = feed.run(in_browser("meet.google.com"), milliseconds(0), seconds(5));
    ASSERT_EQ(got.has_value(), row.decision.has_value()) << row.name;
    if (got) {
      EXPECT_EQ(got->first.kind, *row.decision) << row.name;
    }
  }
}

TEST(CallDetector, AnsweredReminderWindow) {
  base::log::Capture log;
  Feed feed;
  feed.detector.set_answered({"us.zoom.xos", "zoom.us"}, feed.now_ms + 60'000);
  EXPECT_FALSE(feed.run(zoom(), milliseconds(0), seconds(5)));
  EXPECT_EQ(log.find("detected call already answered from its calendar reminder").size(), 1U);
  // A tab on a Zoom subdomain matches; another app does not.
  auto tab = DetectedCall::make(CallApp::browser_call, "com.google.Chrome", "");
  tab.host = "acme.zoom.us";
  tab.bundle_id = "com.google.Chrome";
  Feed web;
  web.detector.set_answered({"us.zoom.xos", "zoom.us"}, web.now_ms + 60'000);
  EXPECT_FALSE(web.run(tab, milliseconds(0), seconds(25)));
  EXPECT_TRUE(web.run(whatsapp(), seconds(25), seconds(25)));

  // Without keys exactly one confirmed call is taken as answered.
  Feed any;
  any.detector.set_answered({}, any.now_ms + 300'000);
  EXPECT_FALSE(any.run(zoom(), milliseconds(0), seconds(5)));
  EXPECT_TRUE(any.run(whatsapp(), seconds(5), seconds(25)));
  // After the window, calls are offered again.
  Feed late;
  late.detector.set_answered({"us.zoom.xos"}, late.now_ms);
  EXPECT_TRUE(late.run(zoom(), milliseconds(0), seconds(5)));
}

}  // namespace
}  // namespace tavrin::meeting::detection
