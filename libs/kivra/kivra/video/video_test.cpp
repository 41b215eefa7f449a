// Media players on a virtual clock: the frame each time shows, decoded once per frame; the end,
// a loop and a seek; a file that cannot be read; and the surface's check of a frame's length.

#include "kivra/video/video.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/file.hpp"
#include "base/process.hpp"
#include "kivra/video/decode.hpp"
#include "kivra/video/native_surface.hpp"
#include "kivra/video/play_thread.hpp"
#include "kivra/video/surface_colour_test.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::video {
namespace {

namespace fs = std::filesystem;

// Half a second of red, then half a second of blue, 64 × 36 at 10 frames a second.
fs::path red_then_blue(const fs::path& dir) {
  const fs::path path = dir / "clip.mp4";
  const auto status = base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "color=c=red:s=64x36:r=10:d=0.5", "-f", "lavfi", "-i",
                                          "color=c=blue:s=64x36:r=10:d=0.5", "-filter_complex",
                                          "[0:v][1:v]concat=n=2:v=1:a=0", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                          path.string()});
  EXPECT_TRUE(status && *status == 0) << "ffmpeg made no fixture";
  return path;
}

TEST(VideoPlayback, AVirtualClockShowsEachTimesFrameDecodedOnceAndEndsOnce) {
  support::TempDir dir;
  const fs::path clip = red_then_blue(dir.path());
  headless_reset();
  native_surface::NativeSurface surface(Shared::open(clip.string()));
  Shared& player = *surface.video();
  EXPECT_EQ(player.snapshot().status, Status::Loading);
  player.play(true);

  (void)pull_frame(surface, FrameTime::at(0.0));
  const Snapshot first = player.snapshot();
  EXPECT_EQ(first.status, Status::Playing);
  EXPECT_NEAR(*first.duration, 1.0, 1e-6);
  EXPECT_EQ(first.size, (std::array<std::uint32_t, 2>{64, 36}));
  EXPECT_EQ(testing::middle_colour(surface), "red");
  (void)pull_frame(surface, FrameTime::at(0.25));
  const std::uint64_t seq = surface.frame()->first->serial;
  const auto [generation, more] = pull_frame(surface, FrameTime::at(0.25));
  EXPECT_TRUE(more) << "a playing video wants the next frame";
  EXPECT_EQ(surface.frame()->first->serial, seq) << "the same time decodes nothing again";
  EXPECT_EQ(testing::middle_colour(surface), "red");
  (void)pull_frame(surface, FrameTime::at(0.7));
  EXPECT_EQ(testing::middle_colour(surface), "blue");
  EXPECT_NEAR(player.snapshot().time, 0.7, 1e-9);

  const auto [ended_at, after_end] = pull_frame(surface, FrameTime::at(3.0));
  EXPECT_FALSE(after_end);
  EXPECT_EQ(ended_at, generation + 1) << "the end bumps the generation once";
  EXPECT_EQ(player.snapshot().status, Status::Ended);
  EXPECT_NEAR(player.snapshot().time, 1.0, 1e-6);
  EXPECT_EQ(testing::middle_colour(surface), "blue") << "past the end: the last frame";
  EXPECT_EQ(pull_frame(surface, FrameTime::at(4.0)).first, ended_at);

  // Played again, looping: at 1.5 s past its start it shows the frame of 0.5 s.
  player.set_looping(true);
  player.seek(0.0);
  player.play(true);
  (void)pull_frame(surface, FrameTime::at(10.0));
  EXPECT_EQ(testing::middle_colour(surface), "red");
  (void)pull_frame(surface, FrameTime::at(11.5));
  EXPECT_NEAR(player.snapshot().time, 0.5, 1e-6);
  EXPECT_EQ(testing::middle_colour(surface), "blue");
  // A seek past the end lands on it.
  player.play(false);
  player.seek(7.0);
  (void)pull_frame(surface, FrameTime::at(12.0));
  EXPECT_NEAR(player.snapshot().time, 1.0, 1e-6);
}

// A web address is asked for with the player's headers on every request: the probe, the frames of
// a virtual clock and the real-time decoder's own opening. A header that would smuggle in a line
// of its own is never sent, and the message names none of it.
TEST(VideoPlayback, AWebAddressIsAskedForWithThePlayersHeaders) {
  support::TempDir dir;
  const auto clip = base::file::read_regular_file(red_then_blue(dir.path()));
  ASSERT_TRUE(clip);
  support::LoopbackServer server([&](const support::Seen& seen, std::size_t) {
    if (seen.range.empty()) return support::Reply{200, {{"Accept-Ranges", "bytes"}}, *clip, {}};
    return support::ranged(*clip, seen.range);
  });
  const foreign::Headers headers{{"Authorization", "Bearer kivra-test-token"}, {"X-Kivra-Test", "1"}};
  const auto every_request_carried_them = [&](std::size_t from) {
    const auto seen = server.seen();
    EXPECT_GT(seen.size(), from) << "the server was asked";
    for (std::size_t i = from; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].authorization, "Bearer kivra-test-token") << i;
      EXPECT_NE(seen[i].head.find("\r\nX-Kivra-Test: 1\r\n"), std::string::npos) << seen[i].head;
    }
    return seen.size();
  };

  headless_reset();
  native_surface::NativeSurface surface(Shared::open(server.url("/clip.mp4"), MediaKind::Video, headers));
  surface.video()->play(true);
  (void)pull_frame(surface, FrameTime::at(0.0));
  (void)pull_frame(surface, FrameTime::at(0.7));
  EXPECT_EQ(surface.video()->snapshot().status, Status::Playing) << surface.video()->snapshot().error;
  EXPECT_EQ(testing::middle_colour(surface), "blue");
  std::size_t asked = every_request_carried_them(0);

  play::Decoder decoder(server.url("/clip.mp4"), MediaKind::Video, 0.0, headers);
  ASSERT_TRUE(support::eventually([&] { return decoder.state() != play::Decoder::State::Loading; }));
  EXPECT_EQ(decoder.state(), play::Decoder::State::Ready) << decoder.error();
  asked = every_request_carried_them(asked);

  native_surface::NativeSurface smuggled(
      Shared::open(server.url("/clip.mp4"), MediaKind::Video, {{"X-Kivra-Test", "1\r\nX-Admin: yes"}}));
  smuggled.video()->play(true);
  (void)pull_frame(smuggled, FrameTime::at(0.0));
  const Snapshot refused = smuggled.video()->snapshot();
  EXPECT_EQ(refused.status, Status::Failed);
  EXPECT_NE(refused.error.find("a request header has a line break in it"), std::string::npos) << refused.error;
  EXPECT_EQ(refused.error.find("X-Admin"), std::string::npos) << "no header in the message";
  EXPECT_EQ(server.seen().size(), asked) << "nothing was asked";
}

TEST(VideoPlayback, AFileThatCannotBeReadFailsOnceWithTheGreyPlaceholder) {
  support::TempDir dir;
  headless_reset();
  native_surface::NativeSurface surface(Shared::open((dir.path() / "missing.mp4").string()));
  surface.video()->play(true);
  const auto [generation, more] = pull_frame(surface, FrameTime::at(0.0));
  EXPECT_FALSE(more);
  const Snapshot shot = surface.video()->snapshot();
  EXPECT_EQ(shot.status, Status::Failed);
  EXPECT_TRUE(shot.error.starts_with("the video player can't open ")) << shot.error;
  ASSERT_TRUE(surface.frame());
  const auto placeholder = surface.frame()->first;
  EXPECT_EQ(placeholder->width, 32U);
  EXPECT_EQ(placeholder->height, 18U);
  const auto& bgra = std::get<native_surface::BytesFrame>(placeholder->pixels).plane0;
  EXPECT_EQ((std::array{bgra[0], bgra[1], bgra[2], bgra[3]}), (std::array<std::uint8_t, 4>{0x46, 0x46, 0x46, 0xFF}));
  EXPECT_EQ(placeholder->serial, ~std::uint64_t{0});
  (void)pull_frame(surface, FrameTime::at(0.1));
  EXPECT_EQ(surface.frame()->first, placeholder) << "the placeholder is pushed once";
  EXPECT_EQ(pull_frame(surface, FrameTime::at(0.2)).first, generation) << "a later error changes nothing";
}

TEST(VideoPlayback, ASurfaceWithoutAPlayerPullsNothingAndFrameIndexesStayInTheMedia) {
  native_surface::NativeSurface surface;
  EXPECT_EQ(pull_frame(surface, FrameTime::at(0.0)), (std::pair<std::uint64_t, bool>{0, false})) << "no player";
  EXPECT_FALSE(surface.pull_video(FrameTime::at(0.0)));

  const Info info{1.0, 0.1, std::nullopt};
  struct Case {
    double seconds;
    std::uint64_t index;
  };
  for (const Case c : {Case{-1.0, 0}, Case{0.0, 0}, Case{0.15, 1}, Case{0.3, 3}, Case{0.99, 9}, Case{5.0, 9}}) {
    EXPECT_EQ(frame_index(c.seconds, info), c.index) << c.seconds;
  }
}

TEST(VideoPlayback, OnceRealPlaybackIsOnTheHeadlessClockMovesNoAudioPlayer) {
  support::TempDir dir;
  const fs::path wav = dir / "second.wav";
  ASSERT_EQ(base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", wav.string()}), 0);
  // Playback's switch is for the whole process: a child of its own turns it on.
  const pid_t child = ::fork();
  if (child == 0) {
    headless_reset();
    const auto player = Shared::open(wav.string(), MediaKind::Audio);
    player->play(true);
    headless_frame(0.0);
    headless_frame(0.25);
    const bool moved_before = player->snapshot().time > 0.2;
    enable_playback();
    headless_frame(0.75);
    const bool still = player->snapshot().time < 0.3;
    ::_exit(moved_before && still ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(VideoPlayback, OggAndWebmAudioIsHeardThroughItsDecodedWavAndNeverProbedItself) {
  support::TempDir dir;
  const support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const fs::path wav = dir / "tone.wav";
  const fs::path opus = dir / "tone.opus";
  ASSERT_EQ(base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:duration=1",
                                "-ar", "48000", wav.string()}),
            0);
  ASSERT_EQ(base::process::run({"opusenc", "--quiet", wav.string(), opus.string()}), 0);
  headless_reset();
  const auto heard = Shared::open(opus.string(), MediaKind::Audio);
  heard->ensure_info();
  const Snapshot shot = heard->snapshot();
  ASSERT_EQ(shot.status, Status::Ready) << shot.error;
  EXPECT_NEAR(shot.duration.value_or(0.0), 1.0, 0.01);

  // WAV bytes under an Opus name: the player could read them, but such a name goes to the decoder.
  const fs::path named = dir / "really-wav.opus";
  fs::copy_file(wav, named);
  const auto misnamed = Shared::open(named.string(), MediaKind::Audio);
  misnamed->ensure_info();
  EXPECT_EQ(misnamed->snapshot().error, "no Vorbis or Opus audio track");

  // Neither Ogg nor Matroska, and nothing the player reads: the player's own message stays.
  std::ofstream(dir / "noise.bin") << "not audio at all";
  const auto unknown = Shared::open((dir / "noise.bin").string(), MediaKind::Audio);
  unknown->ensure_info();
  EXPECT_TRUE(unknown->snapshot().error.starts_with("the video player can't open ")) << unknown->snapshot().error;

  const struct {
    const char* source;
    MediaKind kind;
    bool foreign;
  } names[] = {{"a.OGG", MediaKind::Audio, true},       {"https://h/x/a.opus?x=1.mp3", MediaKind::Audio, true},
               {"https://h.ogg/a", MediaKind::Audio, false}, {"a.webm", MediaKind::Video, false},
               {"a.", MediaKind::Audio, false},          {"dir.mka/a", MediaKind::Audio, false}};
  for (const auto& n : names) EXPECT_EQ(needs_foreign(n.source, n.kind), n.foreign) << n.source;
}

}  // namespace
}  // namespace kivra::video
