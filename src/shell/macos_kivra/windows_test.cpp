#include "macos_kivra/windows.hpp"

#include <gtest/gtest.h>

namespace tavrin::macos_kivra {
namespace {

TEST(ShellWindows, OverlaysHaveTheirTitlesSizesAndCaptureExclusion) {
  auto [requests, received] = base::channel<meeting::CapsuleRequest>(8);
  auto capsules = create_meeting_capsules(std::move(requests));
  struct Row {
    ShellOverlay overlay;
    const char* title;
    float width, height;
    bool excluded;
  };
  const Row rows[] = {
      {capsules.capsule, "Tavrin meeting", 420, 64, false},
      {capsules.recording_capsule, "Tavrin meeting recording", 640, 48, false},
      {create_ink_overlay(false), "Tavrin ink", 1440, 900, true},
      {create_ink_overlay(true), "Tavrin ink", 1440, 900, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(row.overlay.name, row.title);
    EXPECT_EQ(row.overlay.width, row.width);
    EXPECT_EQ(row.overlay.height, row.height);
    EXPECT_EQ(row.overlay.capture_excluded, row.excluded);
    EXPECT_EQ(row.overlay.handle.window_state(), 0);
  }
  EXPECT_EQ(capsules.generation->load(), 0u);
  EXPECT_FALSE(capsules.pending->value);
  ASSERT_TRUE(capsules.requests.try_send(meeting::CapsuleRequest{meeting::watcher::command::Stop{}}));
  EXPECT_EQ(received.try_recv()->index(), 3u);

  // Until the capsule's scene lands its handle has no host: a show does nothing and reports
  // nothing.
  capsules.capsule.handle.show();
  EXPECT_EQ(capsules.capsule.handle.status(), kivra::overlay::WindowStatus{});
  EXPECT_EQ(capsules.capsule.handle.window_state(), 0);
  EXPECT_FALSE(capsules.capsule.handle.error());
}

TEST(ShellWindows, ASecondCapsuleSinkIsReleased) {
  auto first = std::make_shared<capture_host::sink::CapsuleSink>();
  auto second = std::make_shared<capture_host::sink::CapsuleSink>();
  std::weak_ptr<capture_host::sink::CapsuleSink> second_alive = second;
  EXPECT_TRUE(publish_capsule_sink(first));
  EXPECT_FALSE(publish_capsule_sink(std::move(second)));
  EXPECT_TRUE(second_alive.expired());
  EXPECT_EQ(capture_host::sink::capsule_sink(), first);
}

}  // namespace
}  // namespace tavrin::macos_kivra
