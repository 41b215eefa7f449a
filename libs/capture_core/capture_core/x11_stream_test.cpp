// The recording output's movie from pictures fed by hand, in the order they were shown: what a
// recording killed part-way leaves and what a finished, held one holds are rewritten as
// a plain movie as long as the pictures it holds, as ffprobe measures it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <vector>

#include "capture_core/final_frame_hold.hpp"
#include "capture_core/x11_stream.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::platform::x11_backing {
namespace {

namespace fs = std::filesystem;
using time::HostTime;

constexpr std::uint32_t kWidth = 320, kHeight = 240, kRate = 30;
constexpr std::uint64_t kFrameNs = 1'000'000'000 / kRate;

// What ffprobe reads of a movie: the container's start and duration, the video's packets and
// the latest time one of them is shown at.
struct Probed {
  double start = 0;
  double duration = 0;
  int packets = 0;
  double last_shown = 0;
  std::string out;
};

Probed probe(const fs::path& movie) {
  support::Launch launch;
  launch.program = support::find_program("ffprobe").value_or("/usr/bin/ffprobe");
  launch.args = {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                 "format=start_time,duration:stream=nb_read_packets", "-of", "default=nw=1", movie.string()};
  launch.timeout = std::chrono::seconds(120);
  const auto ran = support::run(launch);
  Probed probed;
  probed.out = ran.out + ran.err;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("start_time=")) probed.start = std::atof(line.c_str() + 11);
    if (line.starts_with("duration=")) probed.duration = std::atof(line.c_str() + 9);
    if (line.starts_with("nb_read_packets=")) probed.packets = std::atoi(line.c_str() + 16);
  }
  launch.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                 movie.string()};
  std::istringstream times(support::run(launch).out);
  for (std::string line; std::getline(times, line);) probed.last_shown = std::max(probed.last_shown, std::atof(line.c_str()));
  return probed;
}

// When a stream's packets play, in seconds, in the order the file holds them.
std::vector<double> packet_times(const fs::path& movie, const char* stream) {
  support::Launch launch;
  launch.program = support::find_program("ffprobe").value_or("/usr/bin/ffprobe");
  launch.args = {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                 movie.string()};
  std::vector<double> times;
  std::istringstream lines(support::run(launch).out);
  for (std::string line; std::getline(lines, line);) times.push_back(std::atof(line.c_str()));
  return times;
}

// When the first audio track's packets play, in seconds.
std::vector<double> sound_times(const fs::path& movie) { return packet_times(movie, "a:0"); }

// A screen of text lines scrolling up a row each picture, so that every picture differs and the
// encoder predicts each from the ones before.
class Recording {
 public:
  explicit Recording(const fs::path& path, std::size_t sound_tracks = 0)
      : pixels_(std::size_t(kWidth) * kHeight * 4), sound_tracks_(sound_tracks) {
    OutputDelegate delegate;
    delegate.started = [] {};
    delegate.failed = [this](std::string text) { failure_ = std::move(text); };
    delegate.finished = [this] { finished_.set_value(); };
    output_ = mp4_output(path, std::move(delegate));
    opened_ = open_output(*output_, kWidth, kHeight, kRate, sound_tracks);
  }

  bool opened() const { return opened_.has_value(); }

  // Pictures `count` more, `kFrameNs` apart, the first `still_ns` later than a picture's time
  // after the one before (a still screen writes no pictures).
  void write(int count, std::uint64_t still_ns = 0) {
    shown_ns_ += still_ns;
    for (int n = 0; n < count; ++n, ++written_, shown_ns_ += kFrameNs) {
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        const std::uint32_t line = (y + std::uint32_t(written_)) / 12;
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          const bool ink = ((x / 6 + line * 7) % 5) < 2 && (y + std::uint32_t(written_)) % 12 < 9;
          std::uint8_t* p = &pixels_[(std::size_t(y) * kWidth + x) * 4];
          p[0] = p[1] = p[2] = ink ? 20 : 235;
          p[3] = 0;
        }
      }
      const ::platform::x11::Grabber::Rows rows{pixels_.data(), std::size_t(kWidth) * 4, kWidth, kHeight};
      write_picture(*output_, rows, HostTime::from_nanos(shown_ns_), true);
      // A picture's time of a quiet tone, heard as the picture was shown.
      if (sound_tracks_ > 0) {
        std::vector<float> samples(48000 / kRate * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float((i / 2) % 48) / 48.0f;
        write_sound(*output_, 0, samples, HostTime::from_nanos(shown_ns_));
      }
    }
  }

  // `count` frames of a still screen (no damage), `kFrameNs` apart, each showing the last picture.
  void idle(int count) {
    const ::platform::x11::Grabber::Rows rows{pixels_.data(), std::size_t(kWidth) * 4, kWidth, kHeight};
    for (int n = 0; n < count; ++n, shown_ns_ += kFrameNs)
      write_picture(*output_, rows, HostTime::from_nanos(shown_ns_), false);
  }

  // Tells the output that the stop was asked `after_ns` past the first picture.
  void end_at(std::uint64_t after_ns) { output_->end_at(HostTime::from_nanos(kStartNs + after_ns)); }
  cursor::MediaTime recorded_duration() { return output_->recorded_duration(); }

  // Finishes the file; false when the finish did not end within 60 s.
  bool finish() {
    detach_output(*output_);
    return finished_.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }

  int written() const { return written_; }
  // Seconds from the first picture to the end of the last.
  double length() const { return double(shown_ns_ - kStartNs) / 1e9; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::vector<std::uint8_t> pixels_;
  const std::size_t sound_tracks_;
  std::shared_ptr<RecordingOutput> output_;
  Result<> opened_;
  std::promise<void> finished_;
  std::optional<std::string> failure_;
  static constexpr std::uint64_t kStartNs = 1'000'000'000;
  std::uint64_t shown_ns_ = kStartNs;
  int written_ = 0;
};

class RecordingOutputMovie : public ::testing::Test {
 protected:
  fs::path movie() const { return dir_ / "recording.mp4"; }
  support::TempDir dir_;
};

// The pictures reach the file in the order they were shown, so that what a kill leaves ends with
// the last picture written and reads in order without a rewrite; the finished movie too.
TEST_F(RecordingOutputMovie, PicturesReachTheFileInTheOrderTheyWereShown) {
  Recording recording(movie());
  ASSERT_TRUE(recording.opened());
  recording.write(100);
  const fs::path killed = dir_ / "killed.mp4";
  fs::copy_file(movie(), killed);
  EXPECT_TRUE(recording.finish());
  EXPECT_FALSE(recording.failure()) << *recording.failure();
  for (const fs::path& file : {killed, movie()}) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<double> times = packet_times(file, "v:0");
    ASSERT_GT(times.size(), std::size_t(kRate));
    EXPECT_TRUE(std::ranges::is_sorted(times)) << ::testing::PrintToString(times);
    EXPECT_EQ(std::ranges::adjacent_find(times), times.end()) << ::testing::PrintToString(times);
  }
}

// A kill leaves the fragments on disk so far, the last maybe cut off part-way: the rewrite keeps
// every picture that reads, the first shown at the start, and the movie ends when the last of
// them has been shown for a picture's time.
TEST_F(RecordingOutputMovie, ACaptureKilledWhileRecordingIsAsLongAsThePicturesItHolds) {
  Recording recording(movie());
  ASSERT_TRUE(recording.opened());
  recording.write(100);
  const auto full = fs::file_size(movie());
  struct Case {
    const char* name;
    std::uintmax_t keep;  // bytes of the file as the kill left it
  };
  const std::string bytes = support::read_file(movie());
  const std::uintmax_t last_fragment = bytes.rfind("moof") - 4;
  for (const Case& c : {Case{"whole fragments", full}, Case{"its last fragment cut off", (last_fragment + full) / 2}}) {
    SCOPED_TRACE(c.name);
    const fs::path killed = dir_ / (std::string(c.name) + ".mp4");
    fs::copy_file(movie(), killed, fs::copy_options::overwrite_existing);
    fs::resize_file(killed, c.keep);
    ASSERT_TRUE(rewrite_as_plain_mp4(killed).has_value());
    const Probed probed = probe(killed);
    ASSERT_GT(probed.packets, kRate) << probed.out;
    EXPECT_LE(probed.packets, recording.written());
    EXPECT_NEAR(probed.start, 0.0, 0.001) << probed.out;
    EXPECT_NEAR(probed.duration, probed.last_shown + double(kFrameNs) / 1e9, 0.002) << probed.out;
    EXPECT_NEAR(probed.last_shown, (probed.packets - 1) * double(kFrameNs) / 1e9, 4 * double(kFrameNs) / 1e9);
  }
  // Told where the recording ended (the recovery record knows), nothing lasts past it: on a still
  // screen the picture before the last may have lasted seconds, and so would the last.
  const Probed whole = probe(dir_ / "whole fragments.mp4");
  const std::int64_t end_ms = std::int64_t(whole.last_shown * 1000 + double(kFrameNs) / 2e6);
  const fs::path ended = dir_ / "ended.mp4";
  fs::copy_file(movie(), ended);
  fs::resize_file(ended, full);
  ASSERT_TRUE(rewrite_as_plain_mp4(ended, std::chrono::milliseconds(end_ms)).has_value());
  const Probed cut = probe(ended);
  EXPECT_EQ(cut.packets, whole.packets) << cut.out;
  EXPECT_NEAR(cut.duration, double(end_ms) / 1000, 0.002) << cut.out;
  recording.write(10);
  EXPECT_TRUE(recording.finish());
  EXPECT_FALSE(recording.failure()) << *recording.failure();
}

// On a mostly still screen the pictures come a second or so apart, and those held back for
// reordering end by decode time: a killed recording's last picture still lasts a picture's time,
// not as long as the one before it, which may reach past the kill.
TEST_F(RecordingOutputMovie, AKilledStillScreenEndsAPicturesTimeAfterItsLastPicture) {
  Recording recording(movie());
  ASSERT_TRUE(recording.opened());
  recording.write(20);
  for (int n = 0; n < 40; ++n) recording.write(1, n % 4 == 3 ? 900'000'000 : 100'000'000);
  const fs::path killed = dir_ / "killed.mp4";
  fs::copy_file(movie(), killed);
  ASSERT_TRUE(rewrite_as_plain_mp4(killed).has_value());
  const Probed probed = probe(killed);
  ASSERT_GT(probed.packets, 20) << probed.out;
  EXPECT_NEAR(probed.duration, probed.last_shown + double(kFrameNs) / 1e9, 0.002) << probed.out;
  EXPECT_TRUE(recording.finish());
  EXPECT_FALSE(recording.failure()) << *recording.failure();
}

// A still screen's frames are not encoded again, all but about four a second: those keep the pictures
// the encoder holds back coming out, so that a recording killed on a still screen has its fragments
// up to a few seconds before the kill, and the finished movie lasts as long as the screen stood.
TEST_F(RecordingOutputMovie, AStillScreenWritesFourPicturesASecond) {
  Recording recording(movie());
  ASSERT_TRUE(recording.opened());
  recording.write(10);
  recording.idle(int(kRate) * 12);
  const fs::path killed = dir_ / "killed.mp4";
  fs::copy_file(movie(), killed);
  ASSERT_TRUE(rewrite_as_plain_mp4(killed).has_value());
  const Probed cut = probe(killed);
  EXPECT_GE(cut.duration, recording.length() - 6.0) << cut.out;
  EXPECT_TRUE(recording.finish());
  const Probed probed = probe(movie());
  // A quarter of a second rounds up to the frames' own interval: three or four a second.
  EXPECT_GE(probed.packets, 10 + 12 * 3) << probed.out;
  EXPECT_LE(probed.packets, 10 + 12 * 4 + 2) << probed.out;
  EXPECT_NEAR(probed.duration, recording.length(), 0.3) << probed.out;
  EXPECT_FALSE(recording.failure()) << *recording.failure();
}

// A finished recording is plain, held to the duration the recorder reported with one more
// picture that repeats the last; a kill while the capture is written leaves it to be rewritten
// again at the next start, which keeps it as long as the hold made it. The pictures held back
// for reordering wait for the next ones, which on a still screen come a second later: the movie
// still starts with its first picture.
TEST_F(RecordingOutputMovie, AFinishedHeldCaptureRewrittenAgainKeepsItsDuration) {
  struct Case {
    const char* name;
    std::uint64_t still_ns;  // after the first picture
  };
  for (const Case& c : {Case{"a screen that changes", 0}, Case{"a still first second", 1'000'000'000}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / (std::string(c.name) + ".mp4");
    Recording recording(path);
    ASSERT_TRUE(recording.opened());
    recording.write(1);
    recording.write(89, c.still_ns);
    ASSERT_TRUE(recording.finish());
    ASSERT_FALSE(recording.failure()) << *recording.failure();
    const Probed finished = probe(path);
    EXPECT_EQ(finished.packets, 90) << finished.out;
    EXPECT_NEAR(finished.start, 0.0, 0.001) << finished.out;
    EXPECT_NEAR(finished.duration, recording.length(), 0.002) << finished.out;

    // The recorder reports half a second more than its last picture's end: the time to the stop.
    const double reported = recording.length() + 0.5;
    const auto held = final_frame_hold::hold_final_video_frame(path, std::int64_t(reported * 1000), 1000);
    ASSERT_TRUE(held.has_value()) << held.error().message();
    const Probed after_hold = probe(path);
    EXPECT_NEAR(after_hold.duration, reported, 0.002) << after_hold.out;

    for (const char* turn : {"the rebuild's rewrite", "a second rewrite"}) {
      SCOPED_TRACE(turn);
      ASSERT_TRUE(rewrite_as_plain_mp4(path).has_value());
      const Probed rewritten = probe(path);
      EXPECT_EQ(rewritten.packets, after_hold.packets) << rewritten.out;
      EXPECT_NEAR(rewritten.start, 0.0, 0.001) << rewritten.out;
      EXPECT_NEAR(rewritten.duration, reported, 0.002) << rewritten.out;
    }
  }
}

// The writer moves the sound later with the pictures; the rewrite takes both back alike, so that
// the sound heard with the first picture plays with it, at the start (the encoder's priming
// before it).
TEST_F(RecordingOutputMovie, TheSoundStaysWithThePicturesThroughTheRewrite) {
  Recording recording(movie(), 1);
  ASSERT_TRUE(recording.opened());
  recording.write(60);
  const fs::path killed = dir_ / "killed.mp4";
  fs::copy_file(movie(), killed);
  ASSERT_TRUE(recording.finish());
  ASSERT_FALSE(recording.failure()) << *recording.failure();
  for (const fs::path& path : {killed, movie()}) {
    SCOPED_TRACE(path.filename().string());
    ASSERT_TRUE(rewrite_as_plain_mp4(path).has_value());
    EXPECT_NEAR(probe(path).start, 0.0, 0.001);
    const auto times = sound_times(path);
    ASSERT_GE(times.size(), 2U);
    EXPECT_LT(times[0], 0.0);
    EXPECT_NEAR(times[1], 0.0, 0.001);
  }
}

// The stop reaches the output well after it was asked: the pictures grabbed and the sound heard
// in between, encoded already or still coming, are left out, and the movie, held to the duration
// the output reports, ends when the stop was asked, its sound with it.
TEST_F(RecordingOutputMovie, AStopAskedBeforeTheDetachEndsTheMovieThere) {
  Recording recording(movie(), 1);
  ASSERT_TRUE(recording.opened());
  recording.write(60);
  const std::uint64_t stop_ns = 40 * kFrameNs + kFrameNs / 2;
  const double stop = double(stop_ns) / 1e9;
  recording.end_at(stop_ns);
  recording.write(10);
  ASSERT_TRUE(recording.finish());
  ASSERT_FALSE(recording.failure()) << *recording.failure();
  const auto reported = recording.recorded_duration();
  EXPECT_EQ(reported.value, std::int64_t(stop_ns));
  EXPECT_EQ(reported.timescale, 1'000'000'000);

  const Probed finished = probe(movie());
  // The encoder's last pictures before the stop may go with the first after it that they refer to.
  EXPECT_LE(finished.packets, 41) << finished.out;
  EXPECT_GE(finished.packets, 37) << finished.out;
  EXPECT_LE(finished.last_shown, stop) << finished.out;
  EXPECT_LE(finished.duration, stop + 0.002) << finished.out;
  const auto sounds = sound_times(movie());
  ASSERT_FALSE(sounds.empty());
  EXPECT_LT(sounds.back(), stop);
  EXPECT_GT(sounds.back(), stop - 0.05);

  const auto held = final_frame_hold::hold_final_video_frame(movie(), reported.value, reported.timescale);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  const Probed after_hold = probe(movie());
  EXPECT_NEAR(after_hold.duration, stop, 0.002) << after_hold.out;
}

}  // namespace
}  // namespace capture_core::platform::x11_backing
