#include "platform/screencast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/pipewire_screen.hpp"
#include "platform/screenshot_portal.hpp"
#include "support/scoped_env.hpp"
#include "support/screencast_standin.hpp"
#include "support/wayland_desktop.hpp"

namespace platform::screencast {
namespace {

using namespace std::chrono_literals;

// The native window's colour, "RRGGBB" and as the stream's B, G, R bytes.
constexpr const char* kColour = "33cc66";
constexpr std::array<std::uint8_t, 3> kBgr{0x66, 0xcc, 0x33};

// Headless mutter with PipeWire, a native window of a known colour on it, and the stand-in
// portal casting mutter's screen; the client reaches the desktop's bus as the app would.
class ScreenCastOnMutter : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.emplace(waylandtest::Compositor::mutter, std::vector<std::string>{}, waylandtest::XServer::xwayland,
                     waylandtest::Desktop::Media::pipewire);
    if (!desktop_->ok()) {
      if (desktop_->unavailable()) GTEST_SKIP() << desktop_->why();
      FAIL() << desktop_->why();
    }
    portal_.emplace(desktop_->bus(), desktop_->pipewire_socket());
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", desktop_->bus());
  }

  static std::size_t pixels_of_colour(const pipewire::Picture& picture) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
      const bool near = std::abs(picture.pixels[i] - kBgr[0]) <= 2 && std::abs(picture.pixels[i + 1] - kBgr[1]) <= 2 &&
                        std::abs(picture.pixels[i + 2] - kBgr[2]) <= 2;
      count += near ? 1 : 0;
    }
    return count;
  }

  std::optional<waylandtest::Desktop> desktop_;
  std::optional<support::FakeScreenCast> portal_;
  std::optional<support::ScopedEnv> bus_;
};

TEST_F(ScreenCastOnMutter, AGrantedMonitorStreamsTheNativeWindowsPixelsUntilTheDesktopRevokesIt) {
  // The pointer is on the screen before the cast starts: mutter sends the pointer's bitmap when
  // the cast starts and when the pointer's picture changes, not when the pointer first shows.
  ASSERT_TRUE(desktop_->move_pointer(300, 200));
  auto session = Session::start({});
  ASSERT_TRUE(session) << session.error().text << " / " << portal_->why_not();
  auto& granted = (*session)->granted();
  EXPECT_EQ(granted.width, 1280);
  EXPECT_EQ(granted.height, 800);
  EXPECT_EQ(granted.restore_token, "granted-1");
  EXPECT_TRUE(granted.cursor_metadata);
  const auto asked = portal_->selected();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].types, 1u);
  EXPECT_EQ(asked[0].cursor_mode, 4u);
  EXPECT_EQ(asked[0].persist_mode, 2u);

  auto stream = pipewire::ScreenStream::open(std::move(granted.remote), granted.node);
  ASSERT_TRUE(stream) << stream.error().message();
  // The window maps once the stream is open, so that its paints come after the cast's first
  // picture, of the empty screen.
  waylandtest::NativeWindow window(*desktop_, "cast me", kColour);
  ASSERT_TRUE(window.ok()) << window.why();
  // The window draws a moment after it maps: pictures are taken until one shows it. Mutter
  // records a picture when it paints the screen, and on a busy machine it at times sent none of
  // the window's last paint (three pictures before the window's colour came, then the pointer's
  // metadata alone for a minute): a small window mapped beside it makes mutter paint again.
  std::optional<pipewire::Picture> shown;
  std::vector<std::unique_ptr<waylandtest::NativeWindow>> nudges;
  const auto shows_window = [&] { return shown && pixels_of_colour(*shown) > 10'000; };
  for (int round = 0; round < 4 && !shows_window(); ++round) {
    if (round > 0) nudges.push_back(std::make_unique<waylandtest::NativeWindow>(*desktop_, "nudge", "202020", "64x64"));
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < until && !shows_window()) {
      pipewire::Picture next;
      auto took = (*stream)->take(next, 1s);
      ASSERT_TRUE(took) << took.error().message() << "\n" << desktop_->logs();
      if (*took) shown = std::move(next);
    }
  }
  ASSERT_TRUE(shown) << "no picture from the stream\n" << desktop_->logs();
  EXPECT_EQ(shown->width, 1280u);
  EXPECT_EQ(shown->height, 800u);
  EXPECT_GT(pixels_of_colour(*shown), 10'000u);

  // The cursor metadata carries the pointer's place and its picture, whose hotspot lies on it.
  std::optional<pipewire::Cursor> cursor;
  pipewire::Picture passing;
  for (int i = 0; i < 300 && !(cursor && cursor->at == pipewire::Pointer{300, 200} && cursor->bitmap); ++i) {
    (void)(*stream)->take(passing, 100ms);
    cursor = (*stream)->cursor();
  }
  ASSERT_TRUE(cursor && cursor->bitmap) << "no pointer bitmap in the cursor metadata"
                                        << (cursor ? " at " + std::to_string(cursor->at.x) + "," + std::to_string(cursor->at.y) : " no cursor");
  EXPECT_EQ(cursor->at, (pipewire::Pointer{300, 200}));
  const auto& bitmap = *cursor->bitmap;
  ASSERT_EQ(bitmap.pixels.size(), std::size_t(bitmap.width) * bitmap.height * 4);
  EXPECT_TRUE(bitmap.hotspot_x >= 0 && bitmap.hotspot_x < std::int32_t(bitmap.width));
  EXPECT_TRUE(bitmap.hotspot_y >= 0 && bitmap.hotspot_y < std::int32_t(bitmap.height));
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < bitmap.pixels.size(); i += 4) opaque += bitmap.pixels[i] == 255 ? 1 : 0;
  EXPECT_GT(opaque, 20u) << "the pointer's picture is empty";

  portal_->revoke();
  pipewire::Picture rest;
  base::Result<bool> took = true;
  for (int i = 0; i < 300 && took; ++i) took = (*stream)->take(rest, 100ms);
  ASSERT_FALSE(took) << "the stream went on after the desktop revoked it";
  EXPECT_FALSE(took.error().message().empty());
}

TEST_F(ScreenCastOnMutter, ARefusalIsToldApartAndTheRestoreTokenIsOffered) {
  portal_->set_granting(false);
  Ask ask;
  ask.source = SourceType::window;
  ask.restore_token = "granted-7";
  auto refused = Session::start(ask);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::Kind::refused);
  const auto asked = portal_->selected();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].types, 2u);
  EXPECT_EQ(asked[0].restore_token, "granted-7");
}

// The Screenshot portal's picture is the file it names; a refusal and a missing portal are told
// apart as the cast's are.
TEST_F(ScreenCastOnMutter, TheScreenshotPortalNamesItsPictureOrIsRefused) {
  namespace shot = platform::screenshot_portal;
  auto refused = shot::take();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, shot::Failure::Kind::refused);
  portal_->set_screenshot("/tmp/a picture.png");
  auto taken = shot::take();
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_EQ(*taken, std::filesystem::path("/tmp/a picture.png"));
  EXPECT_EQ(portal_->screenshots(), 2);
}

TEST(ScreenCast, WithoutThePortalTheCastIsUnavailable) {
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  auto missing = Session::start({});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Failure::Kind::unavailable);
  EXPECT_EQ(platform::screenshot_portal::take().error().kind, platform::screenshot_portal::Failure::Kind::unavailable);
}

}  // namespace
}  // namespace platform::screencast
