// Media players on the host clock: the poster before the first play, real-time frames and sound
// through a scripted sound output, seeks, the loop and the end, the idle list, the loading
// time-out, the wakes of the windows that painted a player, and the audio ticker. The clock is
// the instants the test paints at, so only decoding is waited for.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.hpp"
#include "base/process.hpp"
#include "kivra/live/source.hpp"
#include "kivra/video/decode.hpp"
#include "kivra/video/host.hpp"
#include "kivra/video/native_surface.hpp"
#include "kivra/video/surface_colour_test.hpp"
#include "kivra/video/player.hpp"
#include "kivra/video/video.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kivra::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One second at 10 frames a second: red, then blue from 0.5 s; its mono sound is a ramp whose
// every sample is half its own time, so a sample tells where in the clip it comes from.
fs::path ramp_clip(const fs::path& dir, const std::string& name = "ramp.mkv") {
  const fs::path path = dir / name;
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36:r=10:d=0.5",
                                    "-f", "lavfi", "-i", "color=c=blue:s=64x36:r=10:d=0.5", "-f", "lavfi", "-i",
                                    "aevalsrc=t/2:s=48000:d=1", "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]",
                                    "-map", "[v]", "-map", "2:a", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a",
                                    "pcm_s16le"};
  args.push_back(path.string());
  const auto status = base::process::run(args);
  EXPECT_TRUE(status && *status == 0) << "ffmpeg made no fixture";
  return path;
}


// The scripted host: a sound output the test pulls samples from, and main-thread jobs the test
// runs when it wants.
struct ScriptedHost {
  struct Sink {
    std::mutex lock;
    host::Render render;
    host::AudioFormat format;
    int opened = 0;
  };
  class Output final : public host::AudioOutput {
   public:
    explicit Output(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
    ~Output() override {
      const std::lock_guard lock(sink_->lock);
      sink_->render = nullptr;
    }

   private:
    std::shared_ptr<Sink> sink_;
  };

  ScriptedHost() {
    host::Hooks hooks;
    hooks.open_audio = [sink = sink](const std::string&, host::AudioFormat format, host::Render render)
        -> std::expected<std::unique_ptr<host::AudioOutput>, Error> {
      const std::lock_guard lock(sink->lock);
      sink->render = std::move(render);
      sink->format = format;
      ++sink->opened;
      return std::make_unique<Output>(sink);
    };
    hooks.on_main = [jobs = jobs](std::function<void()> job) {
      const std::lock_guard lock(jobs->lock);
      jobs->queued.push_back(std::move(job));
    };
    host::install(std::move(hooks));
  }
  ~ScriptedHost() { host::install({}); }

  // Plays `seconds` of sound, as the output's thread would; the clip times of the samples.
  std::vector<double> listen(double seconds) const {
    const std::lock_guard lock(sink->lock);
    if (!sink->render) return {};
    std::vector<float> frames(static_cast<std::size_t>(seconds * 48000) * sink->format.channels);
    sink->render(frames, sink->format.channels);
    std::vector<double> times;
    for (std::size_t i = 0; i < frames.size(); i += sink->format.channels) times.push_back(2.0 * frames[i]);
    return times;
  }

  void run_jobs() const {
    std::vector<std::function<void()>> now;
    {
      const std::lock_guard lock(jobs->lock);
      now.swap(jobs->queued);
    }
    for (auto& job : now) job();
  }

  struct Jobs {
    std::mutex lock;
    std::vector<std::function<void()>> queued;
  };
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();
};

Instant after(Instant t0, double seconds) {
  return t0 + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
}

// Pulls at `at` until the surface shows `colour`.
bool shows(native_surface::NativeSurface& surface, Instant at, const std::string& colour) {
  return support::eventually([&] {
    (void)pull_frame(surface, FrameTime::host(at));
    return testing::middle_colour(surface) == colour;
  });
}

TEST(RealTimePlayback, ThePosterComesFirstThenFramesAndSoundFollowTheClockThroughASeekToTheEndAndALoop) {
  support::TempDir dir;
  const fs::path clip = ramp_clip(dir.path());
  const ScriptedHost scripted;
  native_surface::NativeSurface surface(Shared::open(clip.string()));
  Shared& player = *surface.video();
  int woken_a = 0;
  int woken_b = 0;
  const auto wake_a = live::Wake::new_([&] { ++woken_a; });
  const auto wake_b = live::Wake::new_([&] { ++woken_b; });
  const Instant t0 = std::chrono::steady_clock::now();

  // Paused and never played: a poster, and no player. The newest time asked for is served.
  player.seek(0.2);
  EXPECT_FALSE(pull_frame(surface, FrameTime::host(t0), wake_a).second);
  player.seek(0.8);
  (void)pull_frame(surface, FrameTime::host(t0), wake_a);
  (void)pull_frame(surface, FrameTime::host(t0), wake_b);
  ASSERT_TRUE(support::eventually([&] { return woken_a > 0 && woken_b > 0; })) << "both windows hear of the poster";
  ASSERT_TRUE(shows(surface, t0, "blue"));
  EXPECT_FALSE(player.has_player());
  EXPECT_EQ(player.snapshot().status, Status::Ready);
  EXPECT_NEAR(player.snapshot().duration.value_or(0.0), 1.0, 0.05);
  EXPECT_EQ(player.snapshot().size, (std::array<std::uint32_t, 2>{64, 36}));
  EXPECT_EQ(scripted.sink->opened, 0);

  // Play makes the player, from the element's position; its sound starts there.
  player.seek(0.0);
  player.play(true);
  ASSERT_TRUE(shows(surface, t0, "red"));
  EXPECT_TRUE(player.has_player());
  EXPECT_TRUE(pull_frame(surface, FrameTime::host(t0)).second) << "a playing video wants the next frame";
  EXPECT_EQ(scripted.sink->opened, 1);
  EXPECT_EQ(scripted.sink->format.rate, 48000U);
  std::vector<double> heard;
  ASSERT_TRUE(support::eventually([&] {
    const auto more = scripted.listen(0.01);
    heard.insert(heard.end(), more.begin(), more.end());
    return heard.size() >= 4800 && heard.back() > 0.0;
  }));
  EXPECT_LT(heard.front(), 0.01);
  EXPECT_TRUE(std::ranges::is_sorted(heard)) << "the samples arrive in their order";

  // 0.7 s later on the clock: blue, and the sound has caught up with the clock.
  ASSERT_TRUE(shows(surface, after(t0, 0.7), "blue"));
  EXPECT_NEAR(player.snapshot().time, 0.7, 1e-6);
  const auto caught_up = scripted.listen(0.05);
  ASSERT_FALSE(caught_up.empty());
  EXPECT_GE(caught_up.front(), 0.7 - 0.26);
  EXPECT_LE(caught_up.front(), 0.72);

  // A seek while playing: the frame and the sound of its time.
  player.seek(0.2);
  ASSERT_TRUE(shows(surface, after(t0, 0.7), "red"));
  std::vector<double> sought;
  ASSERT_TRUE(support::eventually([&] {
    sought = scripted.listen(0.01);
    return !sought.empty() && sought.back() > 0.0;
  }));
  EXPECT_NEAR(sought.front(), 0.2, 0.01);

  // The end: the clock passes the duration.
  const std::uint64_t before_end = pull_frame(surface, FrameTime::host(after(t0, 0.7))).first;
  const auto [ended_at, more] = pull_frame(surface, FrameTime::host(after(t0, 2.0)));
  EXPECT_FALSE(more);
  EXPECT_EQ(ended_at, before_end + 1) << "the end bumps the generation once";
  EXPECT_EQ(player.snapshot().status, Status::Ended);
  EXPECT_NEAR(player.snapshot().time, 1.0, 0.05);
  EXPECT_EQ(player.applied_rate(), 0.0F);
  EXPECT_EQ(pull_frame(surface, FrameTime::host(after(t0, 3.0))).first, ended_at);
  // A decoder behind the clock catches up after the end: the last frame shows, so the red of
  // the next play is that play's own.
  ASSERT_TRUE(shows(surface, after(t0, 3.0), "blue"));

  // Looping, played again: past the end it starts over at 0 and bumps the generation.
  player.set_looping(true);
  player.play(true);
  const Instant t1 = after(t0, 10.0);
  ASSERT_TRUE(shows(surface, t1, "red"));
  const std::uint64_t before_loop = pull_frame(surface, FrameTime::host(t1)).first;
  const Instant t2 = after(t1, 1.2);
  const auto [looped_at, still] = pull_frame(surface, FrameTime::host(t2));
  EXPECT_TRUE(still);
  EXPECT_EQ(looped_at, before_loop + 1);
  EXPECT_EQ(player.snapshot().status, Status::Playing);
  EXPECT_NEAR(player.snapshot().time, 0.0, 1e-6);
  ASSERT_TRUE(shows(surface, after(t2, 0.1), "red"));
  ASSERT_TRUE(shows(surface, after(t2, 0.6), "blue"));
}

// Plays the element until it shows a frame of `colour`, then pauses it there.
void play_then_pause(native_surface::NativeSurface& surface, Instant at, const std::string& colour) {
  surface.video()->play(true);
  ASSERT_TRUE(shows(surface, at, colour));
  surface.video()->play(false);
  (void)pull_frame(surface, FrameTime::host(at));
}

TEST(RealTimePlayback, PausedSeeksRepaintOnlyForANewFrameAndTheIdleListKeepsFourPlayers) {
  support::TempDir dir;
  const fs::path clip = ramp_clip(dir.path());
  const ScriptedHost scripted;
  const Instant t0 = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<native_surface::NativeSurface>> surfaces;
  for (int i = 0; i < 5; ++i) surfaces.push_back(std::make_unique<native_surface::NativeSurface>(Shared::open(clip.string())));
  native_surface::NativeSurface& first = *surfaces[0];

  // Paused on the frame of 0.6 s: a seek inside it needs nothing; one to 0.2 s paints until its
  // frame shows.
  first.video()->seek(0.6);
  play_then_pause(first, t0, "blue");
  const std::uint64_t seq = first.frame()->first->serial;
  first.video()->seek(0.65);
  EXPECT_FALSE(pull_frame(first, FrameTime::host(t0)).second);
  EXPECT_EQ(first.frame()->first->serial, seq);
  first.video()->seek(0.2);
  // The decoder may bring the frame within that one pull when this thread loses its core between
  // the seek and the take: then no further paint is needed.
  const bool painting = pull_frame(first, FrameTime::host(t0)).second;
  EXPECT_TRUE(painting || first.frame()->first->serial != seq) << "the window paints until the frame comes";
  ASSERT_TRUE(shows(first, t0, "red"));
  EXPECT_FALSE(pull_frame(first, FrameTime::host(t0)).second);
  EXPECT_NEAR(first.video()->snapshot().time, 0.2, 1e-6);

  // Four more paused players: the one idle longest lets its player go, and made again it starts
  // at its position.
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_TRUE(first.video()->has_player() || i == 4) << i;
    play_then_pause(*surfaces[i], t0, "red");
  }
  EXPECT_FALSE(first.video()->has_player());
  for (std::size_t i = 1; i < 5; ++i) EXPECT_TRUE(surfaces[i]->video()->has_player()) << i;
  first.video()->play(true);
  (void)pull_frame(first, FrameTime::host(after(t0, 5.0)));
  EXPECT_TRUE(first.video()->has_player());
  EXPECT_NEAR(first.video()->snapshot().time, 0.2, 1e-6);
  // It plays from the pull that finds it ready.
  ASSERT_TRUE(support::eventually([&] {
    (void)pull_frame(first, FrameTime::host(after(t0, 5.0)));
    return first.video()->applied_rate() > 0.0F;
  }));
  ASSERT_TRUE(shows(first, after(t0, 5.4), "blue"));
}

TEST(RealTimePlayback, ASourceThatNeverAnswersTimesOutAfterThirtySecondsAndOnlyTheMainThreadDrives) {
  const ScriptedHost scripted;
  // A server that takes the connection and never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip.mp4";

  native_surface::NativeSurface surface(Shared::open(url));
  surface.video()->play(true);
  bool elsewhere = true;
  std::thread([&] { elsewhere = pull_frame(surface, FrameTime::host()).second; }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(surface.video()->has_player()) << "another thread changes nothing";

  const Instant t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(pull_frame(surface, FrameTime::host(t0)).second) << "loading keeps the window painting";
  EXPECT_TRUE(pull_frame(surface, FrameTime::host(after(t0, 30.0))).second) << "30 s still waits";
  EXPECT_EQ(surface.video()->snapshot().status, Status::Loading);
  EXPECT_FALSE(pull_frame(surface, FrameTime::host(after(t0, 30.5))).second);
  EXPECT_EQ(surface.video()->snapshot().status, Status::Failed);
  EXPECT_EQ(surface.video()->snapshot().error, "timed out loading after 30 s");
  EXPECT_FALSE(surface.video()->has_player());
  EXPECT_EQ(testing::middle_colour(surface), "other") << "the grey placeholder";
  ::close(listener);
}

TEST(RealTimePlayback, AnAudioElementIsDrivenByTheTickerAndAPausedOneLetsItStop) {
  support::TempDir dir;
  const fs::path wav = dir / "ramp.wav";
  ASSERT_EQ(base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc=t/2:s=48000:d=1", wav.string()}), 0);
  const ScriptedHost scripted;
  native_surface::NativeSurface surface(Shared::open(wav.string(), MediaKind::Audio));
  Shared& player = *surface.video();

  // Painted while paused: one tick, and no ticker keeps going for it.
  EXPECT_FALSE(pull_frame(surface, FrameTime::host()).second);
  EXPECT_TRUE(support::eventually([] { return !audio_ticker_running(); }));
  EXPECT_FALSE(player.has_player());

  // Played: the probe first (the poster worker), then the player, ticked on the main thread.
  player.play(true);
  EXPECT_FALSE(pull_frame(surface, FrameTime::host()).second) << "an audio element never asks for frames";
  ASSERT_TRUE(support::eventually([&] {
    scripted.run_jobs();
    return player.has_player() && player.snapshot().status == Status::Playing && scripted.sink->opened == 1;
  }));
  EXPECT_TRUE(audio_ticker_running());
  std::vector<double> heard;
  ASSERT_TRUE(support::eventually([&] {
    scripted.run_jobs();
    const auto more = scripted.listen(0.01);
    heard.insert(heard.end(), more.begin(), more.end());
    return !heard.empty() && heard.back() > 0.05;
  }));
  EXPECT_TRUE(std::ranges::is_sorted(heard));
  ASSERT_TRUE(support::eventually([&] {
    scripted.run_jobs();
    return player.snapshot().time > 0.0;
  })) << "the ticks follow its position";

  player.play(false);
  ASSERT_TRUE(support::eventually([&] {
    scripted.run_jobs();
    return !audio_ticker_running();
  })) << "a paused player lets the ticker end";
  EXPECT_TRUE(scripted.listen(0.01) == std::vector<double>(480, 0.0)) << "paused: silence";
}

TEST(RealTimePlayback, ATurnedClipReportsAndShowsItsDisplayedSizeAndPostersFitIn1920) {
  support::TempDir dir;
  // A QuickTime clip whose track header turns it a quarter: the matrix (0 1 / -1 0) in place of
  // the identity that follows "tkhd".
  const fs::path turned = ramp_clip(dir.path(), "turned.mov");
  std::string bytes = base::file::read_file(turned).value_or(std::string());
  const auto word = [](std::uint32_t v) {
    return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
  };
  const std::string identity = word(0x10000) + word(0) + word(0) + word(0) + word(0x10000) + word(0);
  const std::string quarter = word(0) + word(0x10000) + word(0) + word(0xFFFF0000) + word(0) + word(0);
  const auto header = bytes.find("tkhd");
  ASSERT_NE(header, std::string::npos);
  const auto matrix = bytes.find(identity, header);
  ASSERT_NE(matrix, std::string::npos);
  bytes.replace(matrix, identity.size(), quarter);
  std::ofstream(turned, std::ios::binary | std::ios::trunc) << bytes;
  const auto info = decode::probe(turned.string(), MediaKind::Video);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->size, (std::array<std::uint32_t, 2>{36, 64}));
  EXPECT_NEAR(info->frame_duration, 0.1, 1e-6);
  const auto frame = decode::frame_at(turned.string(), 0.0);
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(frame->width, 36U);
  EXPECT_EQ(frame->height, 64U);

  const fs::path wide = dir / "wide.mp4";
  ASSERT_EQ(base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=3840x160:r=10:d=0.2",
                                "-pix_fmt", "yuv420p", "-c:v", "libx264", wide.string()}),
            0);
  const auto poster = decode::frame_at(wide.string(), 0.0, 1920);
  ASSERT_TRUE(poster) << poster.error().message();
  EXPECT_EQ(poster->width, 1920U);
  EXPECT_EQ(poster->height, 80U);
}

}  // namespace
}  // namespace kivra::video
