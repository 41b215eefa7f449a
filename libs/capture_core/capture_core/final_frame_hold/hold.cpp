#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "base/durable.hpp"
#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "capture_core/final_frame_hold.hpp"
#include "capture_core/final_frame_hold/boxes.hpp"
#include "capture_core/final_frame_hold/hold_plan.hpp"
#include "capture_core/final_frame_hold/skip_frame.hpp"

namespace capture_core::final_frame_hold {

namespace {

std::vector<Bytes> other_tracks_snapshot(const Mp4Box& moov, std::size_t video_index) {
  std::vector<Bytes> snapshot;
  const auto& children = *moov.children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i != video_index && children[i].fourcc == fourcc("trak")) snapshot.push_back(serialize_boxes({children[i]}));
  }
  return snapshot;
}

// ".{name}.hold-{pid}-{nanoseconds since 1970}.{extension}" in the recording's folder.
HoldResult<std::filesystem::path> hold_temp_path(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !base::unicode::is_valid_utf8(name)) return malformed("recording path has no file name");
  std::string extension = path.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !base::unicode::is_valid_utf8(extension)) extension = "mp4";
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return path.parent_path() / ("." + name + ".hold-" + std::to_string(::getpid()) + "-" + std::to_string(nanoseconds) +
                               "." + extension);
}

HoldResult<void> write_held_copy(const std::filesystem::path& recording, const std::filesystem::path& temp,
                                 const MoovScan& scan, const Bytes& mdat, const Bytes& moov) {
  if (auto copied = base::file::copy(recording, temp); !copied) return io_error(copied.error());
  auto opened = base::file::open(temp, O_WRONLY);
  if (!opened) return io_error(opened.error());
  const int fd = opened->get();
  Bytes tail = mdat;
  tail.insert(tail.end(), moov.begin(), moov.end());
  auto write = [&](std::span<const std::uint8_t> bytes, std::uint64_t at) -> HoldResult<void> {
    if (auto written = base::file::write_all_at(fd, bytes, at); !written) return io_error(written.error());
    return {};
  };
  if (scan.moov_is_last) {
    BASE_TRY(write(tail, scan.moov_offset));
    if (::ftruncate(fd, static_cast<off_t>(scan.moov_offset + tail.size())) != 0) {
      return io_error("could not set the length of " + temp.string(), errno);
    }
  } else {
    // The old movie box stays where it is as a free box of the same size.
    static constexpr std::uint8_t kFree[] = {'f', 'r', 'e', 'e'};
    BASE_TRY(write(kFree, scan.moov_offset + 4));
    BASE_TRY(write(tail, scan.file_length));
  }
  if (::fsync(fd) != 0) return io_error("could not sync " + temp.string(), errno);
  if (const std::error_code closed = opened->close()) return io_error("could not close " + temp.string(), closed.value());
  return {};
}

HoldResult<void> verify_and_replace(const std::vector<TrackTiming>& before, const std::filesystem::path& temp,
                                    const ExactTime& held_end, std::size_t video_index,
                                    const std::vector<Bytes>& snapshot, const std::filesystem::path& recording,
                                    const TimingReader& read_timing) {
  const auto after = BASE_TRY(read_timing(temp));
  auto first_of = [](const std::vector<TrackTiming>& tracks, TrackKind kind) -> const TrackTiming* {
    const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const TrackTiming& t) { return t.kind == kind; });
    return found == tracks.end() ? nullptr : &*found;
  };
  const TrackTiming* video = first_of(after, TrackKind::Video);
  const auto video_end = video ? exact_sum(video->start, video->duration) : std::nullopt;
  if (!video_end || video_end->value < 0) return verification_failed("missing video");
  if (*video_end != held_end) return verification_failed("video does not end at the held time");
  const TrackTiming* audio_before = first_of(before, TrackKind::Audio);
  const TrackTiming* audio_after = first_of(after, TrackKind::Audio);
  const bool same_audio = (audio_before == nullptr && audio_after == nullptr) ||
                          (audio_before && audio_after && audio_before->start == audio_after->start &&
                           audio_before->duration == audio_after->duration);
  if (!same_audio || before.size() != after.size()) return verification_failed("audio or track set changed");

  const MoovScan scan = BASE_TRY(scan_top_level(temp));
  const auto boxes = BASE_TRY(parse_boxes(scan.moov, false));
  if (other_tracks_snapshot(boxes.front(), video_index) != snapshot) return verification_failed("another track changed");

  if (::rename(temp.c_str(), recording.c_str()) != 0) {
    return io_error("could not rename " + temp.string() + " to " + recording.string(), errno);
  }
  // The rename is in place either way; syncing the folder only makes it durable sooner.
  (void)base::durable::sync_path(recording.parent_path().empty() ? "." : recording.parent_path());
  return {};
}

}  // namespace

HoldResult<FinalFrameHold> hold_final_video_frame(const std::filesystem::path& path, std::int64_t value,
                                                  std::int32_t timescale) {
  return hold_final_video_frame(path, value, timescale, read_track_timing);
}

HoldResult<FinalFrameHold> hold_final_video_frame(const std::filesystem::path& path, std::int64_t value,
                                                  std::int32_t timescale, const TimingReader& read_timing) {
  const MoovScan scan = BASE_TRY(scan_top_level(path));
  auto boxes = BASE_TRY(parse_boxes(scan.moov, false));
  Mp4Box& moov = boxes.front();
  if (moov.fourcc != fourcc("moov")) return malformed("movie header");

  const auto planned = BASE_TRY(plan_hold(moov, value, timescale));
  if (const auto* long_enough = std::get_if<LongEnough>(&planned)) return AlreadyLongEnough{long_enough->video_end};
  const HoldPlan& plan = std::get<HoldPlan>(planned);
  const auto snapshot = other_tracks_snapshot(moov, plan.video_track_index);

  Bytes mdat;
  if (plan.reordered) {
    auto opened = base::file::open(path, O_RDONLY);
    if (!opened) return io_error(opened.error());
    const std::uint64_t data_offset = (scan.moov_is_last ? scan.moov_offset : scan.file_length) + 8;
    mdat = BASE_TRY(skip_frame::append_skip_picture(moov, opened->get(), plan, data_offset));
  }
  BASE_TRY(apply_hold_durations(moov, plan));
  const Bytes new_moov = serialize_boxes(boxes);
  const auto before = BASE_TRY(read_timing(path));
  const auto temp = BASE_TRY(hold_temp_path(path));

  const Int128 scale = plan.movie_timescale;
  const ExactTime video_end = *reduced(plan.video_end, scale);
  const ExactTime held_end = *reduced(plan.target_end, scale);
  auto replaced = write_held_copy(path, temp, scan, mdat, new_moov);
  if (replaced) {
    replaced = verify_and_replace(before, temp, held_end, plan.video_track_index, snapshot, path, read_timing);
  }
  if (!replaced) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(replaced.error());
  }
  return Held{video_end, held_end};
}

}  // namespace capture_core::final_frame_hold
