// Media players on the host clock: the poster before the first play, real-time frames and sound
// through a scripted sound output, seeks, the loop and the end, the idle list, the loading
// time-out, the wakes of the windows that painted a player, and the audio ticker. The clock is
// the instants the test paints at, so only decoding is waited for.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/process.hpp"
#include "kivra/live/source.hpp"
#include "kivra/video/decode.hpp"
#include "kivra/video/host.hpp"
#include "kivra/video/native_surface.hpp"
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
fs::path ramp_clip(const fs::path& dir, const std::string& name = "ramp.mkv", const std::string& rotate = "") {
  const fs::path path = dir / name;
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36:r=10:d=0.5",
                                    "-f", "lavfi", "-i", "color=c=blue:s=64x36:r=10:d=0.5", "-f", "lavfi", "-i",
                                    "aevalsrc=t/2:s=48000:d=1", "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]",
                                    "-map", "[v]", "-map", "2:a", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a",
                                    "pcm_s16le"};
  if (!rotate.empty()) {
    args.insert(args.end(), {"-metadata:s:v", "rotate=" + rotate});
  }
  args.push_back(path.string());
  const auto status = base::process::run(args);
  EXPECT_TRUE(status && *status == 0) << "ffmpeg made no fixture";
  return path;
}

std::string colour_of(const native_surface::NativeSurface& surface) {
  const auto held = surface.frame();
  if (!held) return "none";
  const pixels::Frame frame = held->frame();
  const std::size_t i = (std::size_t{frame.height / 2} * frame.width + frame.width / 2) * 4;
  const int r = (*frame.rgba)[i];
  const int b = (*frame.rgba)[i + 2];
  return r > 200 && b < 60 ? "red" : b > 200 && r < 60 ? "blue" : "other";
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
        -> std::expected<std::unique_ptr<host::AudioOutput>, std::string> {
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
    return colour_of(surface) == colour;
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

}  // namespace
}  // namespace kivra::video
