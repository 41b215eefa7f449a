#include "meeting/whole/whole_tracks.hpp"

#include <algorithm>
#include <thread>

#include "app_paths/app_paths.hpp"
#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "desktop/process_exit.hpp"
#include "meeting/playback.hpp"
#include "tavrin/scheduler.hpp"
#include "tavrin/speech/speech.hpp"

namespace tavrin::meeting::whole {

namespace {

constexpr std::string_view kWholeTarget = "tavrin::meeting::whole";
constexpr std::size_t kObserveBlock = 16'000;
constexpr std::size_t kBufferLimit = 9'600'000;  // ten minutes
constexpr std::uint64_t kLongestUpload = 691'200'000;  // twelve hours

namespace speech = ::tavrin::tavrin::speech;
using ::tavrin::tavrin::Failure;

std::size_t index_of(MeetingSource source) { return source == MeetingSource::system ? 0 : 1; }

std::uint64_t at_ms(std::uint64_t start_ms, std::uint64_t samples) { return start_ms + samples * 1000 / RATE; }

// The track's samples as floats, one at a time.
SampleReader samples_of(playback::WavReader& reader) {
  return [&reader]() -> base::Result<std::optional<float>> { return reader.next(); };
}

// Reads a WAV whose format this transcription can take.
base::Result<playback::WavReader> open_track(const std::filesystem::path& path) {
  auto reader = playback::WavReader::open(path);
  if (!reader) return std::unexpected(base::Report("could not read " + path.string()).caused_by(reader.error().alternate()));
  const bool pcm16 = !reader->is_float() && reader->bits() == 16;
  const bool f32 = reader->is_float() && reader->bits() == 32;
  if (!pcm16 && !f32) {
    return std::unexpected(base::Report("could not read " + path.string())
                               .caused_by("unsupported sample format of " + std::to_string(reader->bits()) + " bits"));
  }
  return std::move(*reader);
}

// Reads the whole track into the echo history only; false when it could not be read to its end.
base::Result<void> reread(const std::filesystem::path& path, MeetingSource source, std::uint64_t start_ms,
                          echo::EchoJudge& echo) {
  auto reader = BASE_TRY(open_track(path));
  echo.clear(source);
  std::vector<float> chunk;
  chunk.reserve(kObserveBlock);
  std::uint64_t before = 0;
  const std::uint64_t total = reader.sample_count();
  std::uint64_t read = 0;
  while (auto sample = reader.next()) {
    chunk.push_back(*sample);
    ++read;
    if (chunk.size() == kObserveBlock) {
      echo.observe(source, at_ms(start_ms, before), chunk, 16'000);
      before += chunk.size();
      chunk.clear();
    }
  }
  if (!chunk.empty()) echo.observe(source, at_ms(start_ms, before), chunk, 16'000);
  if (read < total) return std::unexpected(base::Report("the track ended after " + std::to_string(read) + " of " +
                                                        std::to_string(total) + " samples"));
  return {};
}

struct Scan {
  std::vector<Segment> segments;
  std::uint64_t length = 0;
};

// One pass over the track: its echo history refilled, its speech found ten minutes at a time.
base::Result<Scan> scan(playback::WavReader& reader, MeetingSource source, std::uint64_t start_ms,
                        echo::EchoJudge& echo, const Detector& detect) {
  echo.clear(source);
  Scan out;
  std::vector<float> buffer;
  buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader.sample_count(), kBufferLimit)));
  std::uint64_t buffer_offset = 0;
  std::uint64_t observed = 0;  // samples handed to the echo history
  auto observe_up_to = [&](std::uint64_t end) {
    while (observed < end) {
      const std::uint64_t n = std::min<std::uint64_t>(kObserveBlock, end - observed);
      const std::span<const float> block(buffer.data() + (observed - buffer_offset), n);
      echo.observe(source, at_ms(start_ms, observed), block, 16'000);
      observed += n;
    }
  };
  std::uint64_t read = 0;
  while (auto sample = reader.next()) {
    buffer.push_back(*sample);
    ++read;
    if ((read - observed) == kObserveBlock) observe_up_to(read);
    if (buffer.size() == kBufferLimit) {
      observe_up_to(read);
      auto found = speech_segments(buffer, buffer_offset, detect);
      out.segments.insert(out.segments.end(), found.begin(), found.end());
      buffer_offset += buffer.size();
      buffer.clear();
    }
  }
  if (read < reader.sample_count()) {
    return std::unexpected(base::Report("the track ended after " + std::to_string(read) + " of " +
                                        std::to_string(reader.sample_count()) + " samples"));
  }
  observe_up_to(read);
  auto found = speech_segments(buffer, buffer_offset, detect);
  out.segments.insert(out.segments.end(), found.begin(), found.end());
  out.length = read;
  return out;
}

void keep_live(WholeReport& report, MeetingSource source, std::string why) {
  BASE_INFO(kWholeTarget, "kept the live transcript of a meeting track", {"source", debug_name(source)}, {"why", why});
  report.add_message(std::move(why));
}

void failed(WholeReport& report, MeetingSource source, const base::Report& error, bool out_of_credits) {
  if (out_of_credits) report.may_send = false;
  BASE_WARN(kWholeTarget, "could not transcribe a whole meeting track; kept its live transcript",
            {"source", debug_name(source)}, {"error", error.alternate()});
  report.add_message(error.alternate());
}

}  // namespace

void WholeReport::add_message(std::string message) {
  if (std::find(messages.begin(), messages.end(), message) == messages.end()) messages.push_back(std::move(message));
}

std::uint64_t track_start_ms(const TrackManifest& track) {
  return track.first_arrival_us ? *track.first_arrival_us / 1000 : 0;
}

WholeServices app_whole_services() {
  WholeServices s;
  s.send = [](UploadAudio& audio, const speech::SpeechOptions& options) -> ::tavrin::tavrin::Result<TrackAnswer> {
    const ::tavrin::tavrin::flac::ByteReader reader = [&audio](std::span<char> buffer) { return audio.read(buffer); };
    auto got = speech::transcribe_meeting_track(reader, audio.total(), options);
    if (!got) return std::unexpected(std::move(got.error()));
    TrackAnswer answer;
    for (const speech::TimedText& w : got->transcript.words) answer.words.push_back({w.text, w.start_ms, w.end_ms});
    answer.labels = std::move(got->word_speakers);
    answer.retained = std::move(got->speaker_data);
    answer.bytes = got->bytes;
    return answer;
  };
  s.foreground_busy = [] { return ::tavrin::tavrin::scheduler::foreground_busy(); };
  s.quitting = [] { return desktop::process_exit::QUITTING.load(std::memory_order_acquire); };
  s.retain = [] { return app_settings::published_values().speaker_recognition && app_paths::app_data_dir().has_value(); };
  s.vocabulary = [] { return dictation::vocabulary::snapshot(); };
  return s;
}

std::optional<std::vector<TranscriptEntry>> transcribe_tracks(WholeReport& report, const std::filesystem::path& folder,
                                                              MeetingSource source, const TrackManifest& track,
                                                              std::optional<std::vector<TranscriptEntry>> kept,
                                                              echo::EchoJudge& echo, const WholeServices& services) {
  const std::size_t index = index_of(source);
  if (track.samples == 0) return std::nullopt;
  const std::filesystem::path path = folder / track.file;
  const std::uint64_t start_ms = track_start_ms(track);
  if (kept) {
    auto again = reread(path, source, start_ms, echo);
    if (again) {
      report.status[index] = TRACK_WHOLE;
      report.retained[index] = Retained{RetainedState::cleared, {}};
      return kept;
    }
    BASE_WARN(kWholeTarget, "could not reread a whole track", {"source", debug_name(source)},
              {"error", again.error().alternate()});
  }
  report.status[index] = TRACK_LIVE;
  if (!report.may_send) return std::nullopt;

  auto reader = open_track(path);
  if (!reader) {
    failed(report, source, reader.error(), false);
    return std::nullopt;
  }
  if (reader->sample_rate() != 16'000) {
    keep_live(report, source, "The track is not 16 kHz.");
    return std::nullopt;
  }
  auto found = scan(*reader, source, start_ms, echo, services.detect);
  if (!found) {
    failed(report, source, found.error(), false);
    return std::nullopt;
  }
  auto settle = [&](std::vector<TranscriptEntry> entries, Retained retained) {
    report.status[index] = TRACK_WHOLE;
    report.retained[index] = std::move(retained);
    return std::optional(std::move(entries));
  };
  if (found->segments.empty()) return settle({}, {});

  std::optional<BleedMask> mask;
  if (source == MeetingSource::microphone) mask = echo.bleed_mask(start_ms, at_ms(start_ms, found->length));
  const Stretches stretches = upload_stretches(found->segments, found->length, mask);
  if (stretches.all_bleed) return settle({}, {});
  const UploadPlan plan = upload_spans(stretches.merged);
  if (plan.total > kLongestUpload) {
    keep_live(report, source, "Its speech is longer than twelve hours.");
    return std::nullopt;
  }
  for (;;) {
    if (services.quitting && services.quitting()) {
      keep_live(report, source, "Tavrin quit before it was sent.");
      return std::nullopt;
    }
    if (!services.foreground_busy || !services.foreground_busy()) break;
    std::this_thread::sleep_for(services.poll);
  }
  auto again = open_track(path);
  if (!again) {
    failed(report, source, again.error(), false);
    return std::nullopt;
  }
  speech::SpeechOptions options;
  if (services.vocabulary) options.vocabulary = services.vocabulary();
  options.language = report.language;
  options.diarize = true;
  options.word_times = true;
  options.background = true;
  options.keep_speaker_data = services.retain && services.retain();
  UploadAudio audio(samples_of(*again), plan.spans);
  auto answer = services.send(audio, options);
  if (!answer) {
    failed(report, source, answer.error().report, answer.error().kind == Failure::Kind::out_of_credits);
    return std::nullopt;
  }
  Retained retained;
  if (answer->retained) retained = Retained{RetainedState::present, std::move(*answer->retained)};
  return settle(entries_from_words(answer->words, answer->labels, plan.spans, start_ms, source), std::move(retained));
}

std::array<std::optional<std::vector<TranscriptEntry>>, 2> kept_tracks(const std::filesystem::path& folder,
                                                                       const MeetingManifest& manifest) {
  std::array<bool, 256> marked{};
  marked[0] = manifest.system.text == TrackText::whole;
  marked[1] = manifest.microphone.text == TrackText::whole;
  if (!marked[0] && !marked[1]) return {};
  auto entries = read_transcript_entries(folder / "transcript.ndjson");
  if (!entries) {
    BASE_WARN(kWholeTarget, "could not read the transcript; sending every track again",
              {"error", entries.error().alternate()});
    return {};
  }
  return entries_for_keys(0x0100, marked, *entries);
}

}  // namespace tavrin::meeting::whole
