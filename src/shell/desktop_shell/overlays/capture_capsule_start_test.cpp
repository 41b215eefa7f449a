// The capsule's link to the listener: a request goes on at once, and a refused or dropped one
// leaves a warning naming the request and the reason.

#include "desktop_shell/overlays/capture_capsule_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/log.hpp"

namespace tavrin::desktop_shell::inline overlays {
namespace {

using namespace std::chrono_literals;

// The warnings of the capsule's refused requests, waiting up to 30 s for the first.
std::vector<base::log::Event> refusals(const base::log::Capture& log) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto found = log.find("the capture host refused the capsule's request"); !found.empty()) return found;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(CaptureCapsuleStart, ARefusedOrDroppedRequestIsLoggedAndAnAcceptedOneIsNot) {
  base::log::Capture log;
  auto [listener, requests] = base::channel<recognition::ListenerRequest>(4);
  auto link = capsule_capture_link(listener);
  capture_host::CaptureRequest paste;
  paste.kind = capture_host::CaptureRequest::Kind::paste_latest;

  ASSERT_TRUE(link(paste));
  auto got = requests.recv();
  ASSERT_TRUE(got);
  (void)std::move(std::get<recognition::request::Capture>(*got).reply).send(capture_host::CaptureReport{});
  ASSERT_TRUE(link(paste));
  got = requests.recv();
  ASSERT_TRUE(got);
  (void)std::move(std::get<recognition::request::Capture>(*got).reply)
      .send(std::unexpected(recognition::CodedError{"failed", "no written capture"}));
  auto found = refusals(log);
  ASSERT_EQ(found.size(), 1U) << "the accepted paste is not logged";
  EXPECT_EQ(*found[0].field("request"), "paste");
  EXPECT_EQ(*found[0].field("error"), "no written capture");

  capture_host::CaptureRequest inspect;
  inspect.kind = capture_host::CaptureRequest::Kind::inspect_latest;
  base::log::Capture dropped_log;
  ASSERT_TRUE(link(inspect));
  {
    // The listener drops it unanswered.
    auto dropped = requests.recv();
    ASSERT_TRUE(dropped);
  }
  found = refusals(dropped_log);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(*found[0].field("request"), "inspect");
  EXPECT_EQ(*found[0].field("error"), "the listener dropped it");
}

}  // namespace
}  // namespace tavrin::desktop_shell::overlays
