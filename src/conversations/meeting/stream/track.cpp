#include "meeting/stream/track.hpp"

#include <algorithm>
#include <cctype>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "tavrin/stream/stream.hpp"
#include "transcription/pcm.hpp"

namespace tavrin::meeting::stream {

namespace {

constexpr std::string_view TRACK_TARGET = "tavrin::meeting::stream";
constexpr auto SESSION_SETTLED = std::chrono::seconds(10);
constexpr auto SEND_STALL = std::chrono::milliseconds(500);

std::vector<std::string> track_words(const std::vector<LiveLine>& lines) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (const auto& line : lines) {
    for (unsigned char c : line.text) {
      if (base::unicode::kAsciiWhiteSpace.find(static_cast<char>(c)) != std::string_view::npos) {
        flush();
      } else if (std::isalnum(c) || c >= 0x80) {
        // Bytes of other scripts count as letters: a word's letters are kept whole.
        word.push_back(base::unicode::ascii_lower(static_cast<char>(c)));
      }
    }
    flush();
  }
  return words;
}

std::vector<LiveLine> track_as_lines(const std::vector<std::string>& texts) {
  std::vector<LiveLine> lines;
  for (const auto& text : texts) lines.push_back({text, 0, 0});
  return lines;
}

class CloudSession final : public Session {
 public:
  explicit CloudSession(::tavrin::tavrin::stream::LiveStream stream) : stream_(std::move(stream)) {}
  base::Result<void> send(std::span<const std::uint8_t> pcm) override { return stream_->send_audio(pcm); }
  std::vector<SessionEvent> poll() override { return convert(stream_->poll()); }
  std::vector<SessionEvent> finish() override {
    if (!stream_) return {};
    auto events = std::move(*stream_).finish();
    bytes_ = stream_->audio_bytes_sent();
    stream_.reset();
    return convert(std::move(events));
  }
  std::uint64_t bytes_sent() const override { return stream_ ? stream_->audio_bytes_sent() : bytes_; }

 private:
  static std::vector<SessionEvent> convert(std::vector<::tavrin::tavrin::stream::StreamEvent> events) {
    namespace ts = ::tavrin::tavrin::stream;
    std::vector<SessionEvent> out;
    for (auto& event : events) {
      if (auto* transcript = std::get_if<ts::Transcript>(&event)) {
        LinesEvent lines{std::move(transcript->lines), std::nullopt};
        if (!transcript->buffer.empty()) lines.buffer = std::move(transcript->buffer);
        out.emplace_back(std::move(lines));
      } else if (std::holds_alternative<ts::UpstreamReset>(event)) {
        out.emplace_back(ResetEvent{});
      } else if (std::holds_alternative<ts::RouteChanged>(event)) {
        // A new route starts its own lines: what the old one said stands.
        out.emplace_back(CommitEvent{});
      } else if (auto* closed = std::get_if<ts::Closed>(&event)) {
        out.emplace_back(ClosedEvent{static_cast<ClosedEvent::Kind>(closed->kind), std::move(closed->message)});
      }
    }
    return out;
  }

  std::optional<::tavrin::tavrin::stream::LiveStream> stream_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

Opener cloud_opener() {
  return [](const std::string& language) -> std::expected<std::unique_ptr<Session>, OpenError> {
    auto stream = ::tavrin::tavrin::stream::open(language);
    if (!stream) {
      using Kind = ::tavrin::tavrin::Failure::Kind;
      const auto kind = stream.error().kind;
      const bool refused = kind == Kind::out_of_credits || kind == Kind::not_signed_in || kind == Kind::sign_in_expired;
      return std::unexpected(OpenError{stream.error().text(), refused});
    }
    return std::make_unique<CloudSession>(std::move(*stream));
  };
}

std::chrono::milliseconds reconnect_delay(std::size_t attempt) {
  static constexpr std::array<int, MAX_RECONNECTS> delays{300, 600, 1200, 2400, 5000};
  return std::chrono::milliseconds(delays[std::clamp<std::size_t>(attempt, 1, MAX_RECONNECTS) - 1]);
}

TrackStream::TrackStream(std::string source, std::string language, bool live, Opener opener,
                         const base::Clock& clock)
    : source_(std::move(source)), language_(std::move(language)), live_(live), opener_(std::move(opener)),
      clock_(&clock) {}

StepResult TrackStream::step(std::vector<float>& pending,
                             const std::function<bool(std::uint64_t, std::uint64_t)>& echo, bool exiting) {
  std::vector<vad::Pcm> chunks;
  std::size_t used = 0;
  while (pending.size() - used >= vad::CHUNK_SAMPLES) {
    const std::uint64_t t0 = covered_ms();
    samples_counted_ += vad::CHUNK_SAMPLES;
    const bool is_echo = echo && echo(t0, covered_ms());
    gate.chunk(std::span<const float>(pending).subspan(used, vad::CHUNK_SAMPLES), is_echo, chunks);
    used += vad::CHUNK_SAMPLES;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  return send_chunks(std::move(chunks), exiting);
}

StepResult TrackStream::send_chunks(std::vector<vad::Pcm> chunks, bool exiting) {
  StepResult result;
  if (!live_ || stopped_ || exiting) return result;
  const auto now = clock_->now();
  if (!session_ && !chunks.empty() && !(retry_at_ && *retry_at_ > now)) {
    ++requests;
    auto opened = opener_(language_);
    if (opened) {
      session_ = std::move(*opened);
      opened_at_ = now;
      retry_at_.reset();
      BASE_INFO(TRACK_TARGET, "opened live streaming preview", {"source", source_}, {"language", language_});
    } else if (opened.error().refused) {
      ++failed;
      BASE_WARN(TRACK_TARGET, "live streaming preview refused", {"source", source_}, {"error", opened.error().text});
      stop(opened.error().text);
      result.stopped = true;
      return result;
    } else {
      ++failed;
      result.stopped = reconnect(opened.error().text);
      return result;
    }
  }
  if (!session_) return result;
  const std::uint64_t covered = covered_ms();
  if (opened_at_ && now - *opened_at_ >= SESSION_SETTLED) retries_ = 0;
  for (const auto& chunk : chunks) {
    const auto before = clock_->now();
    auto sent = session_->send(chunk);
    const auto took = clock_->now() - before;
    if (!sent) {
      close_session();
      commit_current(false);
      result.stopped = reconnect(sent.error().alternate());
      return result;
    }
    ++frames_sent;
    if (took >= SEND_STALL && !stall_warned_) {
      stall_warned_ = true;
      BASE_WARN(TRACK_TARGET, "live streaming PCM send stalled", {"source", source_},
                {"send_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())},
                {"elapsed_ms", covered});
    }
  }
  for (auto& event : session_->poll()) {
    if (auto* closed = std::get_if<ClosedEvent>(&event)) {
      close_session();
      if (closed->kind == ClosedEvent::Kind::fatal) {
        BASE_WARN(TRACK_TARGET, "live streaming preview closed", {"source", source_}, {"message", closed->message});
        stop(closed->message);
        result.stopped = true;
      } else if (closed->kind == ClosedEvent::Kind::retry) {
        commit_current(false);
        if (!gate.in_speech) {
          BASE_INFO(TRACK_TARGET, "live streaming preview closed while silent; will reopen on speech",
                    {"source", source_}, {"message", closed->message});
        } else {
          result.stopped = reconnect(closed->message);
        }
      } else {
        commit_current(false);
      }
      break;
    }
    if (std::holds_alternative<LinesEvent>(event)) {
      ++transcript_frames;
      last_transcript_ms = covered;
    }
    retries_ = 0;
    result.changed = apply_event(event, covered) || result.changed;
  }
  return result;
}

bool TrackStream::apply_event(const SessionEvent& event, std::uint64_t now) {
  auto& t = transcript_;
  if (std::holds_alternative<ResetEvent>(event)) {
    const bool had = !t.current_lines.empty() || t.buffer;
    t.current_lines.clear();
    t.buffer.reset();
    return had;
  }
  if (std::holds_alternative<CommitEvent>(event)) {
    commit_current(true);
    return false;
  }
  const auto* lines = std::get_if<LinesEvent>(&event);
  if (!lines) return false;

  const LiveTranscript before = t;
  const std::size_t n = lines->texts.size();
  if (n < t.current_lines.size()) {
    const auto old_words = track_words(t.current_lines);
    const auto new_words = track_words(track_as_lines(lines->texts));
    const std::size_t k = std::min<std::size_t>({12, old_words.size(), new_words.size()});
    std::size_t equal = 0;
    for (std::size_t i = 0; i < k; ++i) equal += old_words[i] == new_words[i] ? 1 : 0;
    if (k == 0 || static_cast<double>(equal) / static_cast<double>(k) < 0.5) {
      for (auto& line : t.current_lines) t.final_lines.push_back(std::move(line));
      t.current_lines.clear();
    }
  }
  std::vector<LiveLine> next;
  const std::size_t old_count = t.current_lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& text = lines->texts[i];
    if (i < old_count) {
      const LiveLine& old = t.current_lines[i];
      LiveLine line{text, old.start_ms, old.end_ms};
      if (text != old.text) line.end_ms = std::max(now, old.start_ms);
      next.push_back(std::move(line));
    } else {
      const std::uint64_t start = i == old_count && t.buffer ? std::min(now, t.buffer->start_ms) : now;
      next.push_back({text, start, std::max(start, now)});
    }
  }
  std::optional<LiveLine> buffer;
  if (lines->buffer && !lines->buffer->empty()) {
    const std::uint64_t start = !t.buffer || n > before.current_lines.size() ? now : t.buffer->start_ms;
    buffer = LiveLine{*lines->buffer, start, std::max(now, start)};
  }
  t.current_lines = std::move(next);
  t.buffer = std::move(buffer);
  return t.current_lines != before.current_lines || t.buffer != before.buffer;
}

bool TrackStream::poll_for_snapshot() {
  if (!session_) return false;
  bool changed = false;
  const std::uint64_t covered = covered_ms();
  for (auto& event : session_->poll()) {
    if (std::holds_alternative<ClosedEvent>(event)) continue;
    changed = apply_event(event, covered) || changed;
  }
  return changed;
}

bool TrackStream::finish(bool commit, bool exiting, std::span<const float> tail) {
  bool changed = false;
  if (session_) {
    auto session = std::move(session_);
    opened_at_.reset();
    if (!exiting && gate.in_speech && !tail.empty()) {
      samples_counted_ += tail.size();
      (void)session->send(transcription::to_pcm16(tail));  // the end of speech is worth a try; a failure changes nothing
    }
    if (!exiting) {
      const std::uint64_t covered = covered_ms();
      for (auto& event : session->finish()) {
        if (std::holds_alternative<ClosedEvent>(event)) continue;
        if (std::holds_alternative<LinesEvent>(event)) {
          ++transcript_frames;
          last_transcript_ms = covered;
        }
        changed = apply_event(event, covered) || changed;
      }
    }
    closed_bytes_sent += session->bytes_sent();
  }
  if (commit) commit_current(true);
  return changed;
}

TrackStream::LanguageChange TrackStream::change_language(const std::string& language, bool live) {
  LanguageChange result;
  if (live_ && live && language == language_) return result;
  const bool was_live = live_;
  const bool new_language = language != language_;
  if (was_live) {
    result.changed = finish(true, false);
    gate.reset();
  }
  live_ = live;
  language_ = language;
  if (!live_ || !was_live || new_language) {
    result.reason_cleared = stop_reason_.has_value();
    stopped_ = false;
    retries_ = 0;
    retry_at_.reset();
    stop_reason_.reset();
    if (live_ && !was_live) gate.reset();
  }
  return result;
}

void TrackStream::log_finished() const {
  if (requests == 0) return;
  std::vector<base::log::Field> fields{{"source", source_},
                                       {"requests", requests},
                                       {"failed", failed},
                                       {"frames_sent", frames_sent},
                                       {"frames_skipped_vad", gate.frames_skipped_vad},
                                       {"frames_skipped_echo", gate.frames_skipped_echo},
                                       {"transcript_frames", transcript_frames},
                                       {"audio_ms", covered_ms()}};
  if (last_transcript_ms) fields.emplace_back("last_transcript_ms", *last_transcript_ms);
  base::log::emit(base::log::Level::info, TRACK_TARGET, "live streaming preview finished", std::move(fields));
}

void TrackStream::close_session() {
  if (!session_) return;
  closed_bytes_sent += session_->bytes_sent();
  session_.reset();
  opened_at_.reset();
}

void TrackStream::commit_current(bool keep_buffer) {
  auto& t = transcript_;
  for (auto& line : t.current_lines) t.final_lines.push_back(std::move(line));
  t.current_lines.clear();
  if (keep_buffer && t.buffer) t.final_lines.push_back(std::move(*t.buffer));
  t.buffer.reset();
}

bool TrackStream::reconnect(const std::string& reason) {
  ++retries_;
  if (retries_ > MAX_RECONNECTS) {
    BASE_WARN(TRACK_TARGET, "live streaming preview stopped after retries", {"source", source_}, {"reason", reason});
    stop(reason);
    return true;
  }
  const auto delay = reconnect_delay(retries_);
  BASE_WARN(TRACK_TARGET, "live streaming preview disconnected; reconnecting", {"source", source_}, {"reason", reason},
            {"attempt", retries_}, {"backoff_ms", static_cast<std::uint64_t>(delay.count())});
  retry_at_ = clock_->now() + delay;
  return false;
}

void TrackStream::stop(std::string reason) {
  stopped_ = true;
  stop_reason_ = std::move(reason);
  retry_at_.reset();
}

}  // namespace tavrin::meeting::stream
