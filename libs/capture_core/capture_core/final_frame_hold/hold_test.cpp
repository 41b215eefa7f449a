// The final-frame hold on real recordings: Debian's ffmpeg makes each fixture once per run, and
// ffprobe and ffmpeg check what the hold wrote.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "capture_core/final_frame_hold.hpp"
#include "capture_core/final_frame_hold/boxes.hpp"
#include "capture_core/final_frame_hold/hold_test_support.hpp"
#include "capture_core/final_frame_hold/sample_tables.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::final_frame_hold {
namespace {

using namespace testing;

const std::vector<std::string> kVideoInput = {"-f", "lavfi", "-t", "2", "-i", "testsrc2=size=320x240:rate=30"};
const std::vector<std::string> kAudioInput = {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
const std::vector<std::string> kPlain = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0"};
const std::vector<std::string> kReordered = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2",
                                             "-x264-params", "b-pyramid=none"};
const std::vector<std::string> kWithAudio = {"-map", "0:v", "-map", "1:a", "-c:a", "aac"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

support::Outcome run_tool(const std::string& tool, const std::vector<std::string>& args) {
  const auto program = support::find_program(tool);
  EXPECT_TRUE(program.has_value()) << tool << " is not installed";
  support::Launch launch;
  launch.program = program.value_or(tool);
  launch.args = args;
  launch.timeout = std::chrono::milliseconds(120000);
  return support::run(launch);
}

class FinalFrameHoldOnRecordings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<support::TempDir>();
    const std::map<std::string, std::vector<std::string>> recipes = {
        {"plain", joined({kVideoInput, kPlain})},
        {"plain_audio", joined({kVideoInput, kAudioInput, kWithAudio, kPlain})},
        {"plain_faststart", joined({kVideoInput, kPlain, {"-movflags", "+faststart"}})},
        {"reordered", joined({kVideoInput, kReordered})},
        {"reordered_audio", joined({kVideoInput, kAudioInput, kWithAudio, kReordered})},
        {"reordered_no_edits", joined({kVideoInput, kReordered, {"-use_editlist", "0"}})},
        {"fragmented", joined({kVideoInput, kPlain, {"-movflags", "frag_keyframe+empty_moov"}})},
        {"two_videos", joined({kVideoInput, {"-map", "0:v", "-map", "0:v"}, kPlain})},
    };
    for (const auto& [name, args] : recipes) {
      const auto made = run_tool("ffmpeg", joined({{"-v", "error", "-y"}, args, {(*folder_ / (name + ".mp4")).string()}}));
      ASSERT_EQ(made.status, 0) << name << ": " << made.err;
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // A fresh copy of a fixture as "rec.mp4" in this test's own folder.
  std::filesystem::path recording(const std::string& fixture) {
    const auto path = dir_ / "rec.mp4";
    std::filesystem::copy_file(*folder_ / (fixture + ".mp4"), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".rec.mp4.hold-")) names.push_back(name);
    }
    return names;
  }

  static std::unique_ptr<support::TempDir> folder_;
  support::TempDir dir_;
};
std::unique_ptr<support::TempDir> FinalFrameHoldOnRecordings::folder_;

struct Movie {
  MoovScan scan;
  Mp4Box moov;
  const Mp4Box& track(std::size_t index) const { return moov.children()->at(index); }
  const Mp4Box& video() const {
    for (const Mp4Box& child : *moov.children()) {
      const Bytes* hdlr = find_path(child, {fourcc("mdia"), fourcc("hdlr")});
      if (hdlr && handler_type(*hdlr) == fourcc("vide")) return child;
    }
    throw std::runtime_error("no video track");
  }
  const Mp4Box& video_stbl() const {
    return *find_child(*find_child(*find_child(video(), fourcc("mdia")), fourcc("minf")), fourcc("stbl"));
  }
  std::uint64_t movie_duration() const {
    return read_timescale_and_duration(*find_child(moov, fourcc("mvhd"))->payload())->duration;
  }
  std::uint64_t video_tkhd() const { return *read_track_duration(*find_child(video(), fourcc("tkhd"))->payload()); }
  std::uint64_t video_mdhd() const {
    return read_timescale_and_duration(*find_path(video(), {fourcc("mdia"), fourcc("mdhd")}))->duration;
  }
  std::vector<EditEntry> video_edits() const { return *parse_edit_list(*find_path(video(), {fourcc("edts"), fourcc("elst")})); }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> video_stts() const {
    const Bytes stts = *child_payload_copy(video_stbl(), fourcc("stts"));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (std::size_t i = 0; i < get_u32(stts, 4); ++i) entries.emplace_back(get_u32(stts, 8 + 8 * i), get_u32(stts, 12 + 8 * i));
    return entries;
  }
};

Movie read_movie(const std::filesystem::path& path) {
  Movie movie;
  auto scan = scan_top_level(path);
  EXPECT_TRUE(scan.has_value()) << scan.error().message();
  movie.scan = std::move(*scan);
  movie.moov = std::move(parse_boxes(movie.scan.moov, false)->front());
  return movie;
}

// What ffprobe counts and measures of the first video stream, and whether decoding says anything.
struct Playback {
  std::string frames;
  std::string duration;
  std::string decode_errors;
};

Playback play(const std::filesystem::path& path) {
  const auto probe = run_tool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                          "stream=nb_read_frames,duration", "-of", "default=noprint_wrappers=1",
                                          path.string()});
  Playback playback;
  std::istringstream lines(probe.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("nb_read_frames=")) playback.frames = line.substr(15);
    if (line.starts_with("duration=")) playback.duration = line.substr(9);
  }
  // In the file's own time base, so that two close frames do not collide at the null muxer.
  playback.decode_errors =
      run_tool("ffmpeg", {"-v", "error", "-i", path.string(), "-enc_time_base", "-1", "-f", "null", "-"}).err;
  return playback;
}

std::string contents(const std::filesystem::path& path) { return support::read_file(path); }

TEST_F(FinalFrameHoldOnRecordings, PlainVideoGetsALongerLastSample) {
  const auto path = recording("plain");
  const Movie before = read_movie(path);
  ASSERT_EQ(before.video_stts(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{60, 512}}));

  const auto held = hold_final_video_frame(path, 3000, 1000);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  const auto& result = std::get<Held>(*held);
  EXPECT_EQ(result.video_end, (ExactTime{2, 1}));
  EXPECT_EQ(result.held_end, (ExactTime{3, 1}));

  const Movie after = read_movie(path);
  EXPECT_EQ(after.movie_duration(), 3000u);
  EXPECT_EQ(after.video_tkhd(), 3000u);
  EXPECT_EQ(after.video_edits().back().segment_duration, 3000u);
  EXPECT_EQ(after.video_stts(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{59, 512}, {1, 15872}}));
  EXPECT_EQ(after.video_mdhd(), before.video_mdhd() + 15360);
  const Playback playback = play(path);
  EXPECT_EQ(playback.frames, "60");
  EXPECT_EQ(playback.duration, "3.000000");
  EXPECT_EQ(playback.decode_errors, "");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FinalFrameHoldOnRecordings, ReorderedVideoWithAudioGetsOneRepeatingPictureUntilTheAudioEnds) {
  const auto path = recording("reordered_audio");
  const Movie before = read_movie(path);
  ASSERT_TRUE(before.scan.moov_is_last);
  const auto timing_before = read_track_timing(path);
  ASSERT_TRUE(timing_before.has_value()) << timing_before.error().message();

  // The held time says 2 s; the audio's 3 s decide.
  const auto held = hold_final_video_frame(path, 2, 1);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(std::get<Held>(*held).held_end, (ExactTime{3, 1}));

  const Movie after = read_movie(path);
  EXPECT_EQ(read_sample_sizes(after.video_stbl())->size(), read_sample_sizes(before.video_stbl())->size() + 1);
  const auto avcc = locate_avc_config(*child_payload_copy(after.video_stbl(), fourcc("stsd")));
  const auto config = parse_avc_config(avcc->payload);
  ASSERT_EQ(config->pps.size(), 2u);
  EXPECT_EQ(h264::parse_pps(config->pps[1])->id, 1u);

  // A new media box and the new movie stand where the old movie was, and the file ends with them.
  Bytes head(8);
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(before.scan.moov_offset));
  file.read(reinterpret_cast<char*>(head.data()), 8);
  EXPECT_EQ(get_u32(head, 4), fourcc("mdat"));
  EXPECT_EQ(after.scan.moov_offset, before.scan.moov_offset + get_u32(head, 0));
  EXPECT_TRUE(after.scan.moov_is_last);

  const auto timing = read_track_timing(path);
  ASSERT_TRUE(timing.has_value()) << timing.error().message();
  ASSERT_EQ(timing->size(), 2u);
  const TrackTiming& video = (*timing)[0];
  const TrackTiming& audio = (*timing)[1];
  EXPECT_EQ(video.kind, TrackKind::Video);
  EXPECT_EQ(audio, (*timing_before)[1]);
  EXPECT_EQ(exact_sum(video.start, video.duration), exact_sum(audio.start, audio.duration));

  const auto frames = run_tool("ffmpeg", {"-v", "error", "-i", path.string(), "-map", "0:v", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(frames.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  ASSERT_GE(hashes.size(), 2u);
  EXPECT_EQ(hashes[hashes.size() - 1], hashes[hashes.size() - 2]);
  EXPECT_EQ(play(path).decode_errors, "");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FinalFrameHoldOnRecordings, ReorderedVideoWithoutAudioIsHeldToTheRecordedDuration) {
  const auto path = recording("reordered");
  const auto held = hold_final_video_frame(path, 3000, 1000);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(std::get<Held>(*held).held_end, (ExactTime{3, 1}));
  const auto timing = read_track_timing(path);
  ASSERT_TRUE(timing.has_value()) << timing.error().message();
  EXPECT_EQ(exact_sum(timing->at(0).start, timing->at(0).duration), (ExactTime{3, 1}));
  const Playback playback = play(path);
  EXPECT_EQ(playback.frames, "61");
  EXPECT_EQ(playback.decode_errors, "");
}

TEST_F(FinalFrameHoldOnRecordings, AMovieBoxBeforeTheMediaBecomesFreeSpace) {
  const auto path = recording("plain_faststart");
  const Movie before = read_movie(path);
  ASSERT_FALSE(before.scan.moov_is_last);
  const auto held = hold_final_video_frame(path, 3000, 1000);
  ASSERT_TRUE(held.has_value()) << held.error().message();

  const std::string bytes = contents(path);
  const Bytes old_head(bytes.begin() + static_cast<std::ptrdiff_t>(before.scan.moov_offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(before.scan.moov_offset + 8));
  EXPECT_EQ(get_u32(old_head, 0), before.scan.moov.size());
  EXPECT_EQ(get_u32(old_head, 4), fourcc("free"));
  const Movie after = read_movie(path);
  EXPECT_EQ(after.scan.moov_offset, before.scan.file_length);
  EXPECT_TRUE(after.scan.moov_is_last);
  EXPECT_EQ(after.video_tkhd(), 3000u);
  EXPECT_EQ(after.video_stts(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{59, 512}, {1, 15872}}));
  const Playback playback = play(path);
  EXPECT_EQ(playback.frames, "60");
  EXPECT_EQ(playback.duration, "3.000000");
  EXPECT_EQ(playback.decode_errors, "");
}

TEST_F(FinalFrameHoldOnRecordings, AVideoLongEnoughIsLeftAloneWithoutATemporaryFile) {
  const auto path = recording("plain");
  const std::string bytes = contents(path);
  struct stat file_before{}, folder_before{};
  ASSERT_EQ(::stat(path.c_str(), &file_before), 0);
  ASSERT_EQ(::stat(dir_.path().c_str(), &folder_before), 0);

  const auto held = hold_final_video_frame(path, 2, 1);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(std::get<AlreadyLongEnough>(*held).video_end, (ExactTime{2, 1}));

  struct stat file_after{}, folder_after{};
  ASSERT_EQ(::stat(path.c_str(), &file_after), 0);
  ASSERT_EQ(::stat(dir_.path().c_str(), &folder_after), 0);
  EXPECT_EQ(contents(path), bytes);
  EXPECT_EQ(file_after.st_mtim.tv_sec, file_before.st_mtim.tv_sec);
  EXPECT_EQ(file_after.st_mtim.tv_nsec, file_before.st_mtim.tv_nsec);
  EXPECT_EQ(folder_after.st_mtim.tv_sec, folder_before.st_mtim.tv_sec);
  EXPECT_EQ(folder_after.st_mtim.tv_nsec, folder_before.st_mtim.tv_nsec);
}

TEST_F(FinalFrameHoldOnRecordings, BadInputsKeepTheRecordingAsItWas) {
  // The check after writing sees the copy's audio a frame shorter.
  const TimingReader shortened_audio = [](const std::filesystem::path& path) -> HoldResult<std::vector<TrackTiming>> {
    auto timing = BASE_TRY(read_track_timing(path));
    if (path.filename().string().find(".hold-") != std::string::npos) {
      for (TrackTiming& track : timing) {
        if (track.kind == TrackKind::Audio) track.duration.value -= 1;
      }
    }
    return timing;
  };
  struct Row {
    const char* name;
    std::string fixture;  // empty: made by `make`
    std::function<void(const std::filesystem::path&)> make;
    std::int64_t value;
    std::int32_t timescale;
    TimingReader reader;
    const char* error;
  };
  auto nested = [](const std::filesystem::path& path) {
    constexpr std::size_t kLevels = 1'000'000;
    Bytes file = box("ftyp", Bytes(8, 'x'));
    const std::size_t at = file.size();
    file.resize(at + 8 * kLevels);
    for (std::size_t level = 0; level < kLevels; ++level) {
      put_be(file, at + 8 * level, 8 * (kLevels - level), 4);
      put_be(file, at + 8 * level + 4, level == 0 ? fourcc("moov") : fourcc("trak"), 4);
    }
    support::write_file(path, std::string(file.begin(), file.end()));
  };
  auto cut = [](const std::filesystem::path& path) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
  };
  const Row rows[] = {
      {"fragmented", "fragmented", nullptr, 3000, 1000, nullptr, "unsupported MP4 layout: fragmented movie"},
      {"two video tracks", "two_videos", nullptr, 3000, 1000, nullptr, "unsupported MP4 layout: multiple video tracks"},
      {"cut inside the movie box", "plain", cut, 3000, 1000, nullptr, "malformed MP4 container: top-level box size"},
      {"an empty file", "", [](const auto& path) { support::write_file(path, ""); }, 3000, 1000, nullptr,
       "malformed MP4 container: missing movie header"},
      {"held timescale 0 without audio", "plain", nullptr, 3000, 0, nullptr, "malformed MP4 container: timescale"},
      {"reordered without an edit list", "reordered_no_edits", nullptr, 3000, 1000, nullptr,
       "unsupported MP4 layout: reordered video without an edit list"},
      {"a failed check after writing", "plain_audio", nullptr, 3000, 1000, shortened_audio,
       "held recording failed verification: audio or track set changed"},
      {"a movie box nested past the limit", "", nested, 3000, 1000, nullptr, "malformed MP4 container: box nesting"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = row.fixture.empty() ? dir_ / "rec.mp4" : recording(row.fixture);
    if (row.make) row.make(path);
    const std::string bytes = contents(path);
    const auto held = row.reader ? hold_final_video_frame(path, row.value, row.timescale, row.reader)
                                 : hold_final_video_frame(path, row.value, row.timescale);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().message(), row.error);
    EXPECT_TRUE(contents(path) == bytes);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(FinalFrameHoldOnRecordings, TheCheckComparesReducedFractionsExactly) {
  // The copy's video as the reader reports it, unreduced: 6006/2000 s is the held 3003/1000 s.
  auto video_ending = [](ExactTime duration) -> TimingReader {
    return [duration](const std::filesystem::path& path) -> HoldResult<std::vector<TrackTiming>> {
      auto timing = BASE_TRY(read_track_timing(path));
      if (path.filename().string().find(".hold-") != std::string::npos) timing.at(0).duration = duration;
      return timing;
    };
  };
  const auto path = recording("plain");
  const auto matched = hold_final_video_frame(path, 3003, 1000, video_ending({6006, 2000}));
  ASSERT_TRUE(matched.has_value()) << matched.error().message();
  EXPECT_EQ(std::get<Held>(*matched).held_end, (ExactTime{3003, 1000}));

  const auto again = recording("plain");
  const std::string bytes = contents(again);
  const auto missed = hold_final_video_frame(again, 3003, 1000, video_ending({3, 1}));
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(missed.error().message(), "held recording failed verification: video does not end at the held time");
  EXPECT_TRUE(contents(again) == bytes);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace capture_core::final_frame_hold
