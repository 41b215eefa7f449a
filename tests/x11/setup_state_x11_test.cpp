// The permission facts as Linux has them, against a real X server and a sound server of the
// test's own: key posting is XTest on the display, the microphone a capture source that is not a
// monitor.

#include <gtest/gtest.h>

#include "kivra_ui/host/link.hpp"
#include "desktop_shell/window/window_host.hpp"
#include "support/pulse_server.hpp"
#include "support/scoped_env.hpp"
#include "support/xvfb.hpp"
#include "system_setup/setup_state.hpp"

namespace {

using namespace std::chrono_literals;
namespace host = tavrin::kivra_ui::host;

std::uint32_t accessibility_byte() { return (tavrin::desktop::onboarding::setup_state_with(0) >> 16) & 0xFF; }
std::uint32_t microphone_byte() { return (tavrin::desktop::onboarding::setup_state_with(0) >> 8) & 0xFF; }

// A display without XTest cannot take posted keys, and nothing there ever goes stale. The probe
// keeps a display's XTest once seen, so the display without it comes first.
TEST(SetupStateX11, KeyPostingIsTheDisplaysXTest) {
  {
    x11test::Xvfb display({"-extension", "XTEST"});
    if (!display.ok()) GTEST_SKIP() << display.why();
    EXPECT_EQ(accessibility_byte(), 2U);
    // The host over the Linux privacy layer, on a clock the test moves.
    auto now = std::chrono::steady_clock::time_point(1h);
    tavrin::desktop_shell::HostServices services;
    services.setup_bytes = [] { return tavrin::desktop::onboarding::setup_state_with(0); };
    services.now = [&] { return now; };
    tavrin::desktop_shell::MacosHost host(nullptr, std::move(services));
    host::HostRecord record;
    EXPECT_EQ(host.handle(host::HostRequest::with_value(host::PERMISSION, 1, 1)), std::nullopt);
    for (int second = 0; second < 10; ++second) {
      now += 1s;
      host.sync(record);
    }
    EXPECT_EQ((record.setup_bytes >> 16) & 0xFF, 2U) << "no key posting";
    EXPECT_TRUE(record.pending_lists.empty());
  }
  x11test::Xvfb display;
  if (!display.ok()) GTEST_SKIP() << display.why();
  EXPECT_EQ(accessibility_byte(), 0U);
}

TEST(SetupStateX11, TheMicrophoneIsACaptureSourceThatIsNotAMonitor) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is missing";
  support::ScopedEnv no_fixture("TAVRIN_AUDIO_FIXTURE", std::nullopt);
  support::PulseServer sound;
  sound.add_null_sink("speakers", "Speakers");
  EXPECT_EQ(microphone_byte(), 1U) << "only the speakers' monitor";
  sound.add_pipe_source("desk_mic", "Desk microphone");
  EXPECT_TRUE(x11test::eventually([] { return microphone_byte() == 0U; }, 30s));
}

}  // namespace
