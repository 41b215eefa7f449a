#include "marvex_capture/finish.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "marvex_capture/audio.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/helper.hpp"
#include "marvex_capture/keyframes.hpp"
#include "marvex_capture/log.hpp"
#include "marvex_capture/recover.hpp"
#include "marvex_capture/render.hpp"
#include "marvex_capture/sketch.hpp"
#include "marvex_capture/transcribe.hpp"
#include "marvex_capture/util.hpp"

namespace marvex_capture::pipeline {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using model::RgbaFrame;

namespace {

std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

void draw_badges(std::vector<KeyframePair>& pairs) {
  for (auto& [keyframe, frame] : pairs) {
    if (frame.width == 0 || frame.height == 0) continue;
    const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
    const float scale = std::max(std::min(h / 480, w / 280), 0.45F);
    render::draw_number_badge(frame, {0, 0, w, h}, keyframe, frame.badge_right, scale);
  }
}

std::vector<std::uint64_t> times_of(std::span<const KeyframePair> pairs) {
  std::vector<std::uint64_t> out;
  out.reserve(pairs.size());
  for (const auto& pair : pairs) out.push_back(pair.first.t);
  return out;
}

std::optional<std::string> file_name(const std::optional<fs::path>& video) {
  if (!video || !video->has_filename()) return std::nullopt;
  return base::unicode::utf8_lossy(video->filename().string());
}

recover::UnfinishedCapture recovery_record(const CaptureParts& parts, const std::optional<fs::path>& video,
                                           std::uint64_t offset) {
  return recover::UnfinishedCapture{.target = parts.target,
                                    .duration_ms = parts.recording.duration_ms,
                                    .video = file_name(video),
                                    .video_offset_ms = offset,
                                    .strokes = parts.strokes,
                                    .events = parts.events,
                                    .note = parts.note,
                                    .windows = parts.context.windows,
                                    .cursor = parts.context.cursor};
}

bool same_path(const fs::path& a, const fs::path& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

FrameGrabber helper_grabber() {
  return [](const fs::path& video, std::span<const std::uint64_t> times, std::uint32_t max_edge) {
    return helper::frames(video, helper::At{{times.begin(), times.end()}}, max_edge);
  };
}

FullQualityDecoder::FullQualityDecoder(fs::path video, std::uint64_t offset_ms, std::vector<RgbaFrame> cache,
                                       FrameGrabber grabber)
    : video_(std::move(video)), offset_ms_(offset_ms), grabber_(std::move(grabber)), cache_(std::move(cache)) {}

base::Result<std::vector<RgbaFrame>> FullQualityDecoder::operator()(std::span<const std::uint64_t> times) {
  std::vector<RgbaFrame> out;
  std::vector<std::uint64_t> missing;
  {
    std::lock_guard guard(lock_);
    for (const std::uint64_t t : times) {
      const auto cached = std::ranges::find(cache_, t, &RgbaFrame::t);
      if (cached == cache_.end()) {
        missing.push_back(t);
        continue;
      }
      out.push_back(std::move(*cached));
      // The last frame takes the slot of the one handed out.
      if (cached != std::prev(cache_.end())) *cached = std::move(cache_.back());
      cache_.pop_back();
    }
  }
  if (!missing.empty()) {
    auto decoded = decode_keyframes_at(grabber_, video_, missing, offset_ms_, 0);
    if (!decoded) return std::unexpected(decoded.error());
    std::ranges::move(*decoded, std::back_inserter(out));
  }
  return out;
}

std::size_t keyframe_count(std::uint64_t duration_ms) {
  const std::uint64_t past = duration_ms > 20'000 ? duration_ms - 20'000 : 0;
  return 6 + static_cast<std::size_t>(std::min<std::uint64_t>(6, past / 20'000));
}

std::vector<model::Mark> capture_marks(std::span<const model::Stroke> strokes, std::span<const std::uint64_t> flags) {
  auto marks = sketch::marks_of(strokes);
  marks.reserve(marks.size() + flags.size());
  for (std::size_t i = 0; i < flags.size(); ++i) {
    model::Mark& flag = marks.emplace_back();
    flag.id = fmt::format("f{}", i + 1);
    flag.t0 = flag.t1 = flags[i];
    flag.box_norm = {0, 0, 1, 1};
    flag.shape = model::Shape::flag;
    flag.description = "flagged this moment";
  }
  return marks;
}

base::Result<std::vector<RgbaFrame>> decode_keyframes_at(const FrameGrabber& grabber, const fs::path& video,
                                                         std::span<const std::uint64_t> times, std::uint64_t offset_ms,
                                                         std::uint32_t max_edge) {
  std::vector<std::uint64_t> video_times;
  video_times.reserve(times.size());
  for (const std::uint64_t t : times) video_times.push_back(t > offset_ms ? t - offset_ms : 0);
  auto frames = grabber(video, video_times, max_edge);
  if (!frames) return frames;
  for (RgbaFrame& frame : *frames) {
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < video_times.size(); ++i) {
      if (distance(video_times[i], frame.t) < distance(video_times[nearest], frame.t)) nearest = i;
    }
    if (!times.empty()) frame.t = times[nearest];
  }
  return frames;
}

std::size_t swap_in_full_quality(std::vector<KeyframePair>& pairs, std::vector<RgbaFrame> decoded) {
  std::vector<bool> used(decoded.size(), false);
  std::size_t replaced = 0;
  for (auto& [keyframe, frame] : pairs) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      const std::uint64_t d = distance(decoded[i].t, keyframe.t);
      if (used[i] || d > 250) continue;
      if (!best || d < distance(decoded[*best].t, keyframe.t)) best = i;
    }
    if (!best) continue;
    used[*best] = true;
    frame = std::move(decoded[*best]);
    ++replaced;
  }
  return replaced;
}

void annotate_frames(std::vector<KeyframePair>& pairs, std::span<const model::Stroke> strokes,
                     std::span<const model::Mark> marks, std::span<const model::InteractionEvent> events) {
  base::for_each_index(pairs.size(), pairs.size(), "marvex-annotate", [&](std::size_t i) {
    // Drawn on a copy, so that a drawing that fails half-way leaves the frame as it was.
    try {
      RgbaFrame drawn = pairs[i].second;
      render::annotate_keyframe_marks_in_place(drawn, pairs[i].first, strokes, marks, events);
      pairs[i].second = std::move(drawn);
    } catch (const std::exception& error) {
      log::emit(fmt::format("could not annotate {}: {}", pairs[i].first.file, error.what()));
    }
  });
}

std::optional<PreparedVisuals> prepare_visuals(std::vector<KeyframePair> pairs, std::uint64_t duration_ms,
                                               std::span<const model::Stroke> strokes,
                                               std::span<const model::Mark> marks,
                                               std::span<const model::InteractionEvent> events) {
  if (pairs.empty()) return std::nullopt;
  annotate_frames(pairs, strokes, marks, events);
  PreparedVisuals out;
  for (const auto& pair : pairs) out.keyframes.push_back(pair.first);
  const RgbaFrame sheet = render::render_contact_sheet_for_duration(duration_ms, pairs);
  draw_badges(pairs);
  auto sheet_png = render::encode_png(sheet);
  if (!sheet_png) return std::nullopt;
  out.contact_sheet_png = std::move(*sheet_png);
  std::vector<std::optional<std::string>> pngs(pairs.size());
  base::for_each_index(pairs.size(), pairs.size(), "marvex-png", [&](std::size_t i) {
    if (auto png = render::encode_png(pairs[i].second)) pngs[i] = std::move(*png);
  });
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!pngs[i]) return std::nullopt;
    out.frames.push_back(capture::PreparedPng{pairs[i].first.file, std::move(*pngs[i])});
  }
  return out;
}

bool prepared_fits(std::span<const model::Keyframe> prepared, std::span<const KeyframePair> selected) {
  if (prepared.size() != selected.size()) return false;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const model::Keyframe& a = prepared[i];
    const model::Keyframe& b = selected[i].first;
    if (a.index != b.index || a.t != b.t || a.mark_id != b.mark_id || a.cursor != b.cursor || a.file != b.file) return false;
  }
  return true;
}

std::string timing_line(const StageTimings& timings, std::span<const std::uint64_t, 6> stages) {
  std::vector<std::string> items;
  const std::pair<const char*, const std::optional<std::uint64_t>*> given[] = {
      {"stop", &timings.stop_ms},
      {"audio", &timings.audio_ms},
      {"candidates", &timings.candidates_ms},
      {"transcribe", &timings.transcribe_ms},
  };
  for (const auto& [name, value] : given) {
    if (*value) items.push_back(fmt::format("{} {}ms", name, **value));
  }
  const char* names[] = {"select", "decode", "annotate", "sheet", "write", "total"};
  for (std::size_t i = 0; i < 6; ++i) items.push_back(fmt::format("{} {}ms", names[i], stages[i]));
  return fmt::format("{}", fmt::join(items, " \u00b7 "));
}

std::string bench_line(std::string_view name, Clock::duration took) {
  return fmt::format("BENCH {}={:.3f}", name, std::chrono::duration<double, std::milli>(took).count());
}

base::Result<FinishedBundle> build_bundle_from_parts(BundleParts parts) {
  const Clock::time_point start = parts.timings.started.value_or(Clock::now());
  std::vector<model::Mark> marks = capture_marks(parts.strokes, parts.flags);
  const bool bench = std::getenv("MARVEX_BENCH") != nullptr;

  const Clock::time_point t0 = Clock::now();
  std::vector<KeyframePair> pairs = keyframes::select_keyframes(parts.frames, parts.strokes, marks, parts.events,
                                                                parts.transcript, keyframe_count(parts.duration_ms));
  const Clock::time_point t1 = Clock::now();
  Clock::time_point t2, t3, t4;
  std::vector<model::Keyframe> keyframes;
  RgbaFrame sheet;
  const bool reuse = parts.prepared && prepared_fits(parts.prepared->keyframes, pairs);
  if (reuse) {
    for (auto& pair : pairs) keyframes.push_back(std::move(pair.first));
    pairs.clear();
    t2 = t3 = t4 = Clock::now();
  } else {
    parts.prepared.reset();
    if (parts.decoder && !pairs.empty()) {
      const auto times = times_of(pairs);
      auto decoded = (*parts.decoder)(times);
      if (!decoded) {
        log::emit("Full-quality keyframes failed: " + decoded.error().alternate());
      } else if (const std::size_t replaced = swap_in_full_quality(pairs, std::move(*decoded)); replaced < times.size()) {
        log::emit(fmt::format("Full-quality keyframes: decoded {} of {}", replaced, times.size()));
      }
    }
    t2 = Clock::now();
    annotate_frames(pairs, parts.strokes, marks, parts.events);
    for (const auto& pair : pairs) keyframes.push_back(pair.first);
    t3 = Clock::now();
    sheet = render::render_contact_sheet_for_duration(parts.duration_ms, pairs);
    draw_badges(pairs);
    t4 = Clock::now();
  }

  model::MarvexBundle bundle;
  const std::string stem = parts.dir.stem().string();
  bundle.id = !stem.empty() && base::unicode::is_valid_utf8(stem) ? stem : "marvex-bundle";
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  bundle.created_at_ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  bundle.duration_ms = parts.duration_ms;
  bundle.target = std::move(parts.target);
  bundle.transcript = std::move(parts.transcript);
  bundle.note = std::move(parts.note);
  bundle.strokes = std::move(parts.strokes);
  bundle.marks = std::move(marks);
  bundle.events = std::move(parts.events);
  bundle.keyframes = std::move(keyframes);
  bundle.contact_sheet = "contact-sheet.png";
  std::error_code missing;
  if (parts.video && fs::exists(*parts.video, missing)) {
    const std::string name = parts.video->filename().string();
    if (base::unicode::is_valid_utf8(name)) bundle.video = name;
  }
  bundle.video_offset_ms = parts.video_offset_ms;
  if (fs::exists(parts.dir / "audio.wav", missing)) bundle.audio = "audio.wav";
  FinishContext& context = parts.context;
  bundle.source = std::move(context.source);
  bundle.device = std::move(context.device);
  bundle.context = std::move(context.context);
  bundle.context_changes = std::move(context.context_changes);
  bundle.screens = std::move(context.screens);
  bundle.windows = std::move(context.windows);
  bundle.cursor = std::move(context.cursor);
  bundle.no_screen = std::move(context.no_screen);

  const std::string summary = parts.agent_context == AgentContext::no_configuration
                                  ? sketch::summary_markdown(bundle, parts.dir)
                                  : sketch::summary_markdown_with(bundle, parts.dir, parts.agent_context == AgentContext::on);
  auto written = reuse ? capture::write_prepared_files(parts.dir, bundle, parts.prepared->contact_sheet_png,
                                                       parts.prepared->frames, summary)
                       : capture::write_bundle_files(parts.dir, bundle, pairs, sheet, summary);
  if (!written) return std::unexpected(written.error());
  if (auto published = capture::publish_manifest(parts.dir, bundle); !published) {
    return std::unexpected(published.error());
  }
  const Clock::time_point t5 = Clock::now();
  const std::uint64_t stages[] = {whole_ms(t1 - t0), whole_ms(t2 - t1), whole_ms(t3 - t2),
                                  whole_ms(t4 - t3), whole_ms(t5 - t4), whole_ms(t5 - start)};
  log::emit("finish timings: " + timing_line(parts.timings, stages));
  if (bench) {
    const std::pair<const char*, Clock::duration> lines[] = {
        {"selection_ms", t2 - t0}, {"annotation_ms", t3 - t2}, {"contact_sheet_ms", t4 - t3},
        {"artifacts_ms", t5 - t4}, {"pipeline_ms", t5 - t0},
    };
    for (const auto& [name, took] : lines) std::fprintf(stderr, "%s\n", bench_line(name, took).c_str());
  }
  return FinishedBundle{std::move(bundle), parts.dir, summary};
}

base::Result<FinishedBundle> finalize_capture_bundle_for_config(CaptureParts parts,
                                                                std::shared_ptr<transcribe::Transcriber> transcriber,
                                                                const handoff::EngineConfig* config,
                                                                const FrameGrabber& grabber) {
  StageTimings timings;
  timings.stop_ms = parts.context.stop_ms;
  timings.started = parts.context.started.value_or(Clock::now());
  const fs::path audio_path = parts.dir / "audio.wav";
  if (parts.audio) {
    std::vector<unsigned char> storage;
    if (auto bytes = parts.audio->wav_bytes_16k(storage); bytes && !bytes->empty()) {
      std::error_code made;
      fs::create_directories(parts.dir, made);
      const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (auto wrote = util::write_private(audio_path, text); !wrote) {
        // A file cut off half-way is no audio: it must not be named in the manifest.
        std::error_code ignored;
        fs::remove(audio_path, ignored);
        log::emit("could not write audio.wav: " + wrote.error().message());
      }
    }
  }
  std::error_code absent;
  const bool audio_present = fs::exists(fs::symlink_status(audio_path, absent));
  const std::optional<fs::path> provisional =
      parts.recording.movie ? std::optional(parts.recording.movie->path()) : std::nullopt;
  const std::uint64_t provisional_offset = parts.recording.movie ? parts.recording.movie->provisional_offset_ms() : 0;
  recover::write(parts.dir, recovery_record(parts, provisional, provisional_offset));
  const AgentContext agent_context = config == nullptr                  ? AgentContext::no_configuration
                                     : config->experiment("agentContext") ? AgentContext::on
                                                                          : AgentContext::off;

  const std::optional<fs::path> heard = audio_present ? std::optional(audio_path) : std::nullopt;
  const audio::RecordedAudio* audio = parts.audio.get();
  const auto transcribe = [&]() -> std::pair<model::TranscriptData, std::uint64_t> {
    const Clock::time_point began = Clock::now();
    try {
      auto data = transcriber ? transcribe::transcribe_with(heard, audio, *transcriber)
                              : transcribe::not_transcribed(heard, audio);
      return {std::move(data), whole_ms(Clock::now() - began)};
    } catch (const std::exception& error) {
      log::emit(std::string("Transcription failed: ") + error.what());
      return {transcribe::missing_transcript(fmt::format("Transcription failed ({}).", error.what())),
              whole_ms(Clock::now() - began)};
    }
  };
  std::optional<std::pair<model::TranscriptData, std::uint64_t>> heard_text;
  // A transcription thread that cannot start runs its work here, after the visuals.
  auto transcription = base::try_spawn_unnamed([&] { heard_text = transcribe(); });

  std::optional<std::pair<fs::path, std::uint64_t>> final_video;
  if (parts.recording.movie) {
    final_video = std::move(*parts.recording.movie).wait();
    // From here on the movie is closed and whole: an app that ends now leaves all of it to the
    // rebuild, where before only the fragments the encoder had given up were on disk.
    if (final_video) log::emit("the screen recording is written: " + final_video->first.string());
  }
  const bool changed = final_video.has_value() != provisional.has_value() ||
                       (final_video && (!same_path(final_video->first, *provisional) || final_video->second != provisional_offset));
  if (changed) {
    recover::write(parts.dir, recovery_record(parts, final_video ? std::optional(final_video->first) : std::nullopt,
                                              final_video ? final_video->second : 0));
  }
  std::vector<RgbaFrame> cache;
  std::optional<PreparedVisuals> prepared;
  if (final_video && !parts.recording.frames.empty()) {
    std::vector<model::Mark> marks = capture_marks(parts.strokes, parts.flags);
    const std::size_t count = keyframe_count(parts.recording.duration_ms);
    auto pairs = keyframes::select_keyframes(parts.recording.frames, parts.strokes, marks, parts.events,
                                             model::TranscriptData{}, count);
    const bool complete = pairs.size() == count && std::ranges::all_of(pairs, [](const KeyframePair& p) {
                            return p.first.reason == model::KeyframeReason::mark;
                          });
    auto decoded = decode_keyframes_at(grabber, final_video->first, times_of(pairs), final_video->second, 0);
    std::vector<RgbaFrame> full = decoded ? std::move(*decoded) : std::vector<RgbaFrame>{};
    if (parts.recording.duration_ms < 20'000) {
      cache = std::move(full);
    } else {
      if (!complete) cache = full;
      swap_in_full_quality(pairs, std::move(full));
      prepared = prepare_visuals(std::move(pairs), parts.recording.duration_ms, parts.strokes, marks, parts.events);
    }
  }
  if (transcription) {
    transcription->join();
  } else {
    heard_text = transcribe();
  }
  if (!heard_text) {
    // The thread ended by an exception that escaped even the guard above.
    heard_text.emplace(transcribe::missing_transcript("Transcription failed (panicked)."), 0);
  }
  timings.transcribe_ms = heard_text->second;

  std::unique_ptr<FullQualityDecoder> decoder;
  if (final_video) decoder = std::make_unique<FullQualityDecoder>(final_video->first, final_video->second, std::move(cache), grabber);
  parts.context.no_screen = std::move(parts.recording.no_screen_reason);
  auto built = build_bundle_from_parts(BundleParts{
      .dir = parts.dir,
      .target = std::move(parts.target),
      .duration_ms = parts.recording.duration_ms,
      .frames = std::move(parts.recording.frames),
      .strokes = std::move(parts.strokes),
      .events = std::move(parts.events),
      .transcript = std::move(heard_text->first),
      .note = std::move(parts.note),
      .video = final_video ? std::optional(final_video->first) : std::nullopt,
      .context = std::move(parts.context),
      .flags = std::move(parts.flags),
      .timings = timings,
      .prepared = std::move(prepared),
      .decoder = std::move(decoder),
      .agent_context = agent_context,
      .video_offset_ms = final_video ? final_video->second : 0,
  });
  if (built) recover::finished(parts.dir);
  return built;
}

}  // namespace marvex_capture::pipeline
