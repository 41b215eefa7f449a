// The replay buffer's clip ring against a real X server: a root whose colour changes every
// second is kept for the last seconds in segments that each start with a key frame, the old ones
// dropped, and a clip of the last seconds is cut at a segment boundary and plays (ffprobe, ffmpeg).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "capture_core/x11_clip_ring.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace clip_ring_x11_test {
namespace {

using namespace std::chrono_literals;
using Pixel = std::array<int, 3>;

// One colour a second, far apart from each other in RGB.
constexpr std::array<Pixel, 10> kColours{{{255, 0, 0},
                                          {0, 255, 0},
                                          {0, 0, 255},
                                          {255, 255, 0},
                                          {255, 0, 255},
                                          {0, 255, 255},
                                          {255, 255, 255},
                                          {0, 0, 0},
                                          {128, 0, 0},
                                          {0, 128, 0}}};

std::string hex(const Pixel& p) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
  return text;
}

// The colour index nearest to `p`.
std::size_t nearest(const Pixel& p) {
  std::size_t best = 0;
  int best_distance = 1 << 30;
  for (std::size_t i = 0; i < kColours.size(); ++i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += (p[c] - kColours[i][c]) * (p[c] - kColours[i][c]);
    if (d < best_distance) best_distance = d, best = i;
  }
  return best;
}

// The middle pixel of the clip's first or last frame.
std::optional<Pixel> middle_pixel(const std::filesystem::path& clip, bool last, int width, int height) {
  support::Launch ffmpeg;
  ffmpeg.program = x11test::find_program("ffmpeg");
  if (last) {
    ffmpeg.args = {"-v", "error", "-sseof", "-0.3", "-i", clip.string(), "-update", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  } else {
    ffmpeg.args = {"-v", "error", "-i", clip.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  }
  const auto out = support::run(ffmpeg).out;
  const std::size_t frame = std::size_t(width) * std::size_t(height) * 3;
  if (out.size() < frame) return std::nullopt;
  const std::size_t at = out.size() - frame + (std::size_t(height / 2) * std::size_t(width) + std::size_t(width / 2)) * 3;
  return Pixel{std::uint8_t(out[at]), std::uint8_t(out[at + 1]), std::uint8_t(out[at + 2])};
}

class ClipRingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    if (!x11test::have("ffmpeg") || !x11test::have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  x11test::Xvfb server_{{"-screen", "0", "640x480x24"}};
  support::TempDir dir_;
};

TEST_F(ClipRingX11, KeepsTheLastSecondsInKeyFramedSegmentsAndExportsThemAsAClip) {
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", hex(kColours[0])}), 0);
  capture_core::clip_ring::RingConfig config;
  config.width = 640;
  config.height = 480;
  config.monitor = 1;
  config.pixel_width = 640;
  config.pixel_height = 480;
  config.keep = 5s;
  auto ring = capture_core::clip_ring::ClipRing::start(config, {}, {});
  ASSERT_TRUE(ring.has_value()) << ring.error().message();
  // Nine seconds, a colour each; the clip asked for is the last five.
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t second = 0; second < 9; ++second) {
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", hex(kColours[second])}), 0);
    std::this_thread::sleep_until(began + std::chrono::seconds(second + 1));
  }
  const auto held = (*ring)->held();
  // The ring covers the kept time and at most a segment more, in segments of about a second.
  EXPECT_GE(held.covered, 4s);
  EXPECT_LE(held.covered, 7s);
  EXPECT_LE(held.segments, 8u);
  const auto clip = dir_.path() / "clip.mp4";
  auto wrote = (*ring)->export_clip(clip, 5.0);
  ASSERT_TRUE(wrote.has_value()) << wrote.error().message();
  // The ring goes on after an export, and a second export is a new file.
  EXPECT_FALSE((*ring)->export_clip(clip, 5.0).has_value());
  ring->reset();

  std::string out;
  x11test::run({"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_name,width,height", "-of", "json",
                clip.string()},
               &out);
  const auto probed = nlohmann::json::parse(out.empty() ? "{}" : out, nullptr, false);
  ASSERT_TRUE(probed.contains("streams")) << out;
  EXPECT_EQ(probed["streams"][0]["codec_name"], "h264") << out;
  EXPECT_EQ(probed["streams"][0]["width"], 640) << out;
  // The clip lies inside the five seconds asked for: from the first key frame in them, so at most
  // a segment shorter, never longer, and its length is what the export says.
  const double duration = std::stod(probed["format"].value("duration", "0"));
  // Shorter at most by the segment the cut fell inside: a second, more where a grab came late; the
  // whole ring when it held no more than the five seconds.
  const double cut_segment = std::chrono::duration<double>(wrote->cut_segment).count();
  EXPECT_GE(duration, cut_segment > 0 ? 5.0 - cut_segment - 0.05 : 3.9) << out << " with the cut inside a segment of " << cut_segment << " s";
  EXPECT_LE(duration, 5.0) << out;
  EXPECT_LE(wrote->length, 5s);
  EXPECT_NEAR(std::chrono::duration<double>(wrote->length).count(), duration, 0.1);
  // A key frame starts the clip and about every second after.
  std::string packets;
  x11test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0",
                clip.string()},
               &packets);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0], 'K') << packets;
  EXPECT_GE(std::count(packets.begin(), packets.end(), 'K'), 4) << packets;
  // Its first frame shows the colour of about five seconds before the end, its last the last.
  const auto first = middle_pixel(clip, false, 640, 480);
  const auto last = middle_pixel(clip, true, 640, 480);
  ASSERT_TRUE(first && last);
  const auto first_second = nearest(*first);
  EXPECT_GE(first_second, 3u);
  EXPECT_LE(first_second, 5u);
  EXPECT_EQ(nearest(*last), 8u);
}

// A microphone named in the ring's configuration is kept beside the picture and goes into the
// clip as one AAC track of 48 kHz mono, as long as the picture.
TEST_F(ClipRingX11, TheMicrophoneGoesIntoTheClipAsOneTrack) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  support::PulseServer sound;
  const auto fifo = sound.add_pipe_source("desk_mic", "Desk microphone");
  std::jthread speaking([fifo](std::stop_token stop) {
    support::PipeWriter writer(fifo);
    const std::vector<std::int16_t> tone(480, 3000);
    while (!stop.stop_requested() && writer.write(tone)) std::this_thread::sleep_for(10ms);
  });
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  capture_core::clip_ring::RingConfig config;
  config.width = 640;
  config.height = 480;
  config.monitor = 1;
  config.pixel_width = 640;
  config.pixel_height = 480;
  config.keep = 3s;
  config.microphone = "desk_mic";
  auto ring = capture_core::clip_ring::ClipRing::start(config, {}, {});
  ASSERT_TRUE(ring.has_value()) << ring.error().message();
  std::this_thread::sleep_for(4s);
  EXPECT_GT((*ring)->held().audio_bytes, 0u);
  const auto clip = dir_.path() / "clip.mp4";
  auto wrote = (*ring)->export_clip(clip, 3.0);
  ASSERT_TRUE(wrote.has_value()) << wrote.error().message();
  ring->reset();
  speaking.request_stop();
  std::string out;
  x11test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,sample_rate,channels,duration", "-of",
                "json", clip.string()},
               &out);
  const auto probed = nlohmann::json::parse(out.empty() ? "{}" : out, nullptr, false);
  ASSERT_TRUE(probed.contains("streams")) << out;
  std::vector<nlohmann::json> audio;
  double video = 0;
  for (const auto& stream : probed["streams"]) {
    if (stream.value("codec_type", "") == "audio") audio.push_back(stream);
    if (stream.value("codec_type", "") == "video") video = std::stod(stream.value("duration", "0"));
  }
  ASSERT_EQ(audio.size(), 1u) << out;
  EXPECT_EQ(audio[0]["codec_name"], "aac") << out;
  EXPECT_EQ(audio[0]["sample_rate"], "48000") << out;
  EXPECT_EQ(audio[0]["channels"], 1) << out;
  EXPECT_NEAR(std::stod(audio[0].value("duration", "0")), video, 0.6) << out;
  support::Launch decode;
  decode.program = x11test::find_program("ffmpeg");
  // In the file's own time base, so that two close frames do not collide at the null muxer.
  decode.args = {"-v", "error", "-i", clip.string(), "-enc_time_base", "-1", "-f", "null", "-"};
  EXPECT_EQ(support::run(decode).err, "");
}

}  // namespace
}  // namespace clip_ring_x11_test
