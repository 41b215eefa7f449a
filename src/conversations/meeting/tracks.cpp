#include "meeting/tracks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/pcm16.hpp"
#include "base/wav.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBuffer = 32 * 1024;  // samples: 64 KiB

base::Result<void> sync_file(const fs::path& path) {
  auto fd = base::file::open(path, O_WRONLY);
  if (!fd) return std::unexpected(base::Report(fd.error()));
  if (::fsync(fd->get()) != 0) return std::unexpected(base::errno_report("could not sync " + path.string()));
  return {};
}

struct Track {
  TrackManifest record;
  std::optional<WavWriter> writer;
};

}  // namespace

base::Result<WavWriter> WavWriter::create(const fs::path& path, std::uint32_t rate) {
  auto fd = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) return std::unexpected(base::Report(fd.error()));
  if (::fchmod(fd->get(), 0600) != 0) return std::unexpected(base::errno_report("could not restrict " + path.string()));
  auto writer = BASE_TRY(base::wav::Writer::open(std::move(*fd), {rate, 1}));
  return WavWriter(path, std::move(writer), rate);
}

base::Result<void> WavWriter::flush() {
  BASE_TRY(writer_.write(buffer_));
  buffer_.clear();
  // A recorder that dies leaves the file readable up to here.
  return writer_.update_sizes();
}

base::Result<void> WavWriter::write(std::int16_t sample) {
  buffer_.push_back(sample);
  ++frames_;
  // At most a second of audio waits in the buffer, and so at most that is lost to a reader that
  // trusts the header when the recorder dies.
  if (buffer_.size() >= std::min<std::size_t>(kBuffer, std::max<std::uint32_t>(rate_, 1))) return flush();
  return {};
}

base::Result<void> WavWriter::write_zeros(std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) BASE_TRY(write(0));
  return {};
}

base::Result<void> WavWriter::finish() {
  BASE_TRY(flush());
  return writer_.finish();
}

base::Result<void> write_empty_track(const fs::path& path) {
  auto writer = BASE_TRY(WavWriter::create(path, 16000));
  BASE_TRY(writer.finish());
  return sync_file(path);
}

base::Result<void> finish_track(const fs::path& path, std::optional<WavWriter>& writer) {
  if (!writer) return write_empty_track(path);
  BASE_TRY(writer->finish());
  return sync_file(path);
}

namespace {

base::Result<void> write_chunk(const fs::path& folder, Track& track, AudioChunk& chunk) {
  TrackManifest& t = track.record;
  if (t.sample_rate && *t.sample_rate != chunk.sample_rate) {
    return std::unexpected(base::Report(t.file + " sample rate changed from " + std::to_string(*t.sample_rate) +
                                        " to " + std::to_string(chunk.sample_rate)));
  }
  t.sample_rate = chunk.sample_rate;
  const std::uint64_t rate = chunk.sample_rate == 0 ? 1 : chunk.sample_rate;
  if (!track.writer) track.writer = BASE_TRY(WavWriter::create(folder / t.file, chunk.sample_rate));
  if (chunk.pts_us) {
    if (!t.first_pts_us) t.first_pts_us = chunk.pts_us;
    t.last_pts_us = chunk.pts_us;
  }
  if (!t.first_arrival_us) {
    t.first_arrival_us = chunk.arrival_us;
  } else {
    const std::uint64_t elapsed = chunk.arrival_us > *t.first_arrival_us ? chunk.arrival_us - *t.first_arrival_us : 0;
    // Split so that the product cannot overflow.
    const std::uint64_t expected_end = elapsed / 1'000'000 * rate + elapsed % 1'000'000 * rate / 1'000'000;
    const std::uint64_t expected_start =
        expected_end > chunk.samples.size() ? expected_end - chunk.samples.size() : 0;
    const std::uint64_t missing = expected_start > t.samples ? expected_start - t.samples : 0;
    const std::uint64_t gap_ms = missing * 1000 / rate;
    if (missing > 0 && gap_ms >= 1000) {
      t.gaps.push_back({t.samples * 1000 / rate, gap_ms});
      BASE_WARN("tavrin::meeting", "meeting source resumed after a gap; padding silence",
                {"source", std::string(debug_name(chunk.source))}, {"gap_ms", std::to_string(gap_ms)});
      BASE_TRY(track.writer->write_zeros(missing));
      t.samples += missing;
    }
  }
  chunk.start_position = t.samples;
  t.samples += chunk.samples.size();
  for (const float sample : chunk.samples) BASE_TRY(track.writer->write(base::pcm16::from_float(sample)));
  return {};
}

}  // namespace

base::Result<std::pair<TrackManifest, TrackManifest>> write_tracks(const fs::path& folder,
                                                                   base::Receiver<AudioChunk>& chunks,
                                                                   const ChunkFeed& feed) {
  Track tracks[2] = {{track_named("system.wav"), std::nullopt}, {track_named("microphone.wav"), std::nullopt}};
  while (auto chunk = chunks.recv()) {
    Track& track = tracks[chunk->source == MeetingSource::system ? 0 : 1];
    BASE_TRY(write_chunk(folder, track, *chunk));
    if (feed) feed(*chunk);
  }
  for (Track& track : tracks) BASE_TRY(finish_track(folder / track.record.file, track.writer));
  return std::pair{std::move(tracks[0].record), std::move(tracks[1].record)};
}

}  // namespace tavrin::meeting
