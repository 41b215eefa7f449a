#include "capture_host/kept_so_far.hpp"

#include <fcntl.h>

#include <cstdint>

#include "base/durable.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/pcm16.hpp"

namespace tavrin::capture_host {
namespace {

constexpr const char* kKeptTarget = "tavrin::capture_host";

}  // namespace

void KeptSoFar::narration(const sink::MicrophoneTrack& track) {
  if (audio_failed_ || !track.first_ns || track.samples.size() <= samples_written_) return;
  const auto fail = [&](const base::Report& report) {
    BASE_WARN(kKeptTarget, "could not keep a capture's narration as it records", {"error", report.message()},
              {"bundle", bundle_});
    audio_failed_ = true;
    audio_.reset();
  };
  std::vector<std::int16_t> out;
  if (!audio_) {
    auto fd = base::file::open(bundle_ / "audio.wav", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!fd) return fail(base::Report(fd.error().code()));
    auto writer = base::wav::Writer::open(std::move(*fd), {sink::kTrackRate, 1});
    if (!writer) return fail(writer.error());
    audio_.emplace(std::move(*writer));
    // "audio.wav" starts at capture time 0, as the finished one does.
    const std::uint64_t lead = *track.first_ns > track.start_ns ? (*track.first_ns - track.start_ns) / sink::kSampleNs : 0;
    out.assign(static_cast<std::size_t>(lead), 0);
  }
  const auto fresh = std::span(track.samples).subspan(samples_written_);
  out.reserve(out.size() + fresh.size());
  for (const float sample : fresh) out.push_back(base::pcm16::from_float(sample));
  if (auto wrote = audio_->write(out); !wrote) return fail(wrote.error());
  if (auto sized = audio_->update_sizes(); !sized) return fail(sized.error());
  samples_written_ = track.samples.size();
}

void KeptSoFar::ink(const std::vector<marvex_capture::model::Stroke>& strokes) {
  if (strokes.size() == strokes_written_) return;
  auto text = base::json::write_text(strokes, base::json::Style::compact);
  if (!text) return;
  base::durable::WriteOptions options;
  options.mode = 0600;
  options.sync = false;  // kept against the app's death, not the machine's
  if (auto wrote = base::durable::write_atomic(bundle_ / kInkLog, *text, options); !wrote) {
    BASE_WARN(kKeptTarget, "could not keep a capture's ink as it records", {"error", wrote.error().message()},
              {"bundle", bundle_});
    return;
  }
  strokes_written_ = strokes.size();
}

void KeptSoFar::close() {
  if (!audio_) return;
  (void)audio_->finish();
  audio_.reset();
}

void remove_ink_log(const std::filesystem::path& bundle) {
  std::error_code ignored;
  std::filesystem::remove(bundle / kInkLog, ignored);
}

std::vector<marvex_capture::model::Stroke> read_ink_log(const std::filesystem::path& bundle) {
  auto text = base::file::read_regular_file(bundle / kInkLog);
  if (!text) return {};
  auto strokes = base::json::read_text<std::vector<marvex_capture::model::Stroke>>(*text);
  return strokes ? std::move(*strokes) : std::vector<marvex_capture::model::Stroke>{};
}

}  // namespace tavrin::capture_host
