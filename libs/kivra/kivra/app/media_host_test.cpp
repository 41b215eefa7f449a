// A desktop run's media host: an Opus clip of a 1 kHz tone, played by an audio element, reaches
// the default PulseAudio sink. The test runs a PulseAudio server of its own with one null sink and
// records the sink's monitor source.

#include "kivra/app/media_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/file.hpp"
#include "base/process.hpp"
#include "kivra/platform/services.hpp"
#include "kivra/video/host.hpp"
#include "kivra/video/native_surface.hpp"
#include "kivra/video/player.hpp"
#include "kivra/video/video.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool media_host_has(const char* program) { return ::access((std::string("/usr/bin/") + program).c_str(), X_OK) == 0; }

// The recorded 16-bit mono samples at 48 kHz.
std::vector<double> media_host_samples(const fs::path& raw) {
  const std::string bytes = base::file::read_file(raw).value_or(std::string());
  std::vector<double> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::int16_t s = 0;
    std::memcpy(&s, bytes.data() + 2 * i, sizeof s);
    out[i] = s / 32768.0;
  }
  return out;
}

TEST(MediaHost, AnOpusToneOfOneKilohertzPlaysIntoTheDefaultPulseAudioSink) {
  if (!media_host_has("pulseaudio") || !media_host_has("parec") || !media_host_has("opusenc")) {
    GTEST_SKIP() << "pulseaudio, parec or opusenc is not installed";
  }
  support::TempDir dir;
  const support::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", dir.path().string());
  const fs::path wav = dir.path() / "tone.wav";
  const fs::path opus = dir.path() / "tone.opus";
  ASSERT_EQ(base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=4",
                                "-ar", "48000", wav.string()}),
            0);
  ASSERT_EQ(base::process::run({"opusenc", "--quiet", wav.string(), opus.string()}), 0);

  // The server, on a socket of its own.
  const fs::path home = dir.path() / "pulse";
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  const fs::path socket = home / "native";
  auto server = base::process::start(
      {"/usr/bin/env", "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string(), "pulseaudio",
       "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
       "--load=module-null-sink sink_name=kivra_null rate=48000 channels=1",
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()});
  ASSERT_TRUE(server.has_value());
  for (int i = 0; i < 1500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(socket));
  const support::ScopedEnv pulse("PULSE_SERVER", "unix:" + socket.string());
  const fs::path recording = dir.path() / "monitor.raw";
  auto recorder = base::process::start({"/usr/bin/parec", "--server=unix:" + socket.string(),
                                        "--device=kivra_null.monitor", "--raw", "--format=s16le", "--channels=1",
                                        "--rate=48000", recording.string()});
  ASSERT_TRUE(recorder.has_value());

  install_media_host();
  native_surface::NativeSurface surface(video::Shared::open(opus.string(), video::MediaKind::Audio));
  surface.video()->play(true);
  (void)video::pull_frame(surface, video::FrameTime::host());
  // The jobs the event loop would run: the probe's start and the 50 ms ticks.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<double> heard;
  while (std::chrono::steady_clock::now() < deadline) {
    platform::main_queue::run_jobs();
    std::this_thread::sleep_for(10ms);
    heard = media_host_samples(recording);
    // Half a second of sound past its first loud sample.
    const auto loud = std::ranges::find_if(heard, [](double s) { return std::fabs(s) > 0.05; });
    if (loud != heard.end() && heard.end() - loud > 24'000) break;
  }
  const video::Snapshot shot = surface.video()->snapshot();
  EXPECT_EQ(shot.status, video::Status::Playing) << shot.error;
  recorder->kill();
  recorder->wait();
  server->kill();
  server->wait();
  video::host::install({});
  // The ticker's thread ends once nothing is left to tick on: no thread of this test outlives it.
  EXPECT_TRUE(support::eventually([] { return !video::audio_ticker_running(); }));

  // The tone's frequency from its zero crossings over the half second after it began.
  const auto loud = std::ranges::find_if(heard, [](double s) { return std::fabs(s) > 0.05; });
  ASSERT_GT(heard.end() - loud, 24'000) << "no tone reached the sink's monitor";
  int crossings = 0;
  for (auto it = loud + 1; it != loud + 24'000; ++it) {
    if ((*(it - 1) < 0.0) != (*it < 0.0)) ++crossings;
  }
  EXPECT_NEAR(crossings / 2.0 / 0.5, 1000.0, 20.0);
}

}  // namespace
}  // namespace kivra::app
