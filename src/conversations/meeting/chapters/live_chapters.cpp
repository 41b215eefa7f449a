#include "meeting/chapters/live_chapters.hpp"

#include <algorithm>
#include <thread>

#include "app_settings/vocabulary.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "meeting/notes/topic_words.hpp"
#include "meeting/store.hpp"
#include "parakeet/background_qos.hpp"

namespace tavrin::meeting::chapters {

namespace {

constexpr std::string_view kLiveChaptersTarget = "tavrin::meeting::chapters";
constexpr std::uint64_t kNewTranscriptMs = 180'000;
constexpr std::size_t kNewWords = 40;
constexpr std::size_t kWindowBytes = 3600;
constexpr std::uint64_t kSpacingMs = 90'000;
constexpr std::size_t kChapterLimit = 24;

std::string joined_words(std::string_view text) {
  std::string out;
  for (const auto word : base::unicode::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

std::string_view strip_quotes(std::string_view text) {
  static constexpr std::string_view kQuotes[] = {"\"", "\xE2\x80\x9C", "\xE2\x80\x9D"};
  for (bool again = true; again;) {
    again = false;
    for (const auto quote : kQuotes) {
      if (text.starts_with(quote)) text.remove_prefix(quote.size()), again = true;
      if (text.ends_with(quote)) text.remove_suffix(quote.size()), again = true;
    }
  }
  return text;
}

}  // namespace

std::string_view outcome_name(PassOutcome outcome) {
  switch (outcome) {
    case PassOutcome::Changed: return "Changed";
    case PassOutcome::Unchanged: return "Unchanged";
    case PassOutcome::Refused: return "Refused";
  }
  return "Unchanged";
}

bool pass_due(std::span<const TranscriptEntry> lines, std::uint64_t covered_ms, std::uint64_t backoff_ms) {
  if (lines.empty()) return false;
  std::uint64_t end = 0;
  for (const auto& line : lines) end = std::max(end, line.end_ms);
  if (end < covered_ms + kNewTranscriptMs || end < backoff_ms) return false;
  std::size_t words = 0;
  for (const auto& line : lines) {
    if (line.end_ms <= covered_ms) continue;
    words += base::unicode::split_white_space(line.text).size();
    if (words >= kNewWords) return true;
  }
  return false;
}

PassOutcome apply_chapter_answer(LiveChapterState& state, const generator::GeneratedChapter& answer,
                                 std::uint64_t window_start, std::uint64_t window_end) {
  const auto outcome = [&] {
    std::string name = notes::clean_title(answer.title);
    if (const auto words = base::unicode::split_white_space(name); words.size() > 6) {
      std::string kept;
      for (std::size_t i = 0; i < 6; ++i) kept += (i ? " " : "") + std::string(words[i]);
      name = std::move(kept);
    }
    const std::string summary = notes::cut_text(strip_quotes(joined_words(answer.summary)), 160);
    if (name.empty()) return PassOutcome::Unchanged;
    if (state.chapters.empty()) {
      state.push_chapter(Chapter{name, 0, summary});
      return PassOutcome::Changed;
    }
    const float same = notes::topic_overlap(name, state.recent_names);
    if (same > 0.5f || (same > 0 && answer.same_topic)) {
      state.add_recent_name(name);
      state.pending.reset();
      return PassOutcome::Unchanged;
    }
    const std::uint64_t limit = state.chapters.back().start_ms + kSpacingMs;
    auto pending = std::exchange(state.pending, std::nullopt);
    if (!pending || state.chapters.size() >= kChapterLimit || pending->start_ms < limit) {
      state.pending = Chapter{name, window_start, summary};
      return PassOutcome::Unchanged;
    }
    const std::vector<std::string> proposed = {pending->title};
    const float continues = notes::topic_overlap(name, proposed);
    state.push_chapter(std::move(*pending));
    if (continues > 0.5f) {
      state.add_recent_name(name);
    } else {
      state.pending = Chapter{name, window_start, summary};
    }
    return PassOutcome::Changed;
  }();
  state.covered_ms = std::max(state.covered_ms, window_end);
  return outcome;
}

void run_live_chapters(const std::string& meeting_id, const LiveChapterEnv& env, const std::atomic<bool>& stop,
                       preview::ChaptersSlot& shared) {
  parakeet::lower_background_qos();
  if (stop.load()) return;
  const auto slice = std::min(env.timing.slice, env.timing.interval);
  auto next_tick = std::chrono::steady_clock::now() + env.timing.interval;
  std::uint32_t failures = 0;
  std::uint64_t backoff_ms = 0;
  for (;;) {
    while (std::chrono::steady_clock::now() < next_tick) {
      std::this_thread::sleep_for(slice);
      if (stop.load()) return;
    }
    next_tick = std::chrono::steady_clock::now() + env.timing.interval;
    if (!env.can_write_chapters()) continue;
    auto lines = env.lines();
    if (!lines) {
      BASE_DEBUG(kLiveChaptersTarget, "could not read the transcript for chapters",
                 {"error", lines.error().alternate()}, {"meeting", meeting_id});
      continue;
    }
    LiveChapterState copy;
    {
      std::lock_guard lock(shared.mutex);
      copy = shared.state;
    }
    if (!pass_due(*lines, copy.covered_ms, backoff_ms)) continue;
    std::uint64_t end = 0;
    for (const auto& line : *lines) end = std::max(end, line.end_ms);

    std::vector<const TranscriptEntry*> fresh;
    for (const auto& line : *lines)
      if (line.end_ms > copy.covered_ms && !base::unicode::trim(line.text).empty()) fresh.push_back(&line);
    if (fresh.empty()) continue;
    std::ranges::stable_sort(fresh, {}, &TranscriptEntry::start_ms);
    const std::uint64_t window_start = fresh.front()->start_ms;
    std::uint64_t window_end = 0;
    for (const auto* line : fresh) window_end = std::max(window_end, line->end_ms);
    // The newest lines that fit the window; the newest is always sent.
    std::size_t first = fresh.size() - 1;
    for (std::size_t sum = fresh.back()->text.size() + 16; first > 0;) {
      const std::size_t next = sum + fresh[first - 1]->text.size() + 16;
      if (next > kWindowBytes) break;
      sum = next;
      --first;
    }
    const bool skipped = first > 0;
    std::vector<TranscriptEntry> window;
    for (std::size_t i = first; i < fresh.size(); ++i) window.push_back(*fresh[i]);
    std::string joined;
    for (const auto& turn : transcript::merge_turns(std::move(window))) {
      if (!joined.empty()) joined.push_back('\n');
      joined += notes::prompt_line(turn, kWindowBytes);
    }

    if (!notes::wait_for_quiet(stop, env.quiet)) return;
    const auto started = std::chrono::steady_clock::now();
    std::string prompt = notes::vocabulary_line(env.vocabulary ? env.vocabulary() : std::vector<std::string>{});
    prompt += "New transcript:\n";
    if (skipped) prompt += "[\xE2\x80\xA6]\n";
    prompt += joined;
    prompt += "\n\nCurrent chapter: ";
    prompt += copy.chapters.empty() ? std::string("none yet") : copy.chapters.back().title;
    auto answer = env.write_chapter(kLiveChapterInstructions, prompt, env.timing.call_limit);
    std::optional<PassOutcome> outcome;
    if (answer) {
      outcome = apply_chapter_answer(copy, *answer, window_start, window_end);
    } else if (answer.error().kind == generator::GenerationError::Kind::Refused) {
      copy.covered_ms = std::max(copy.covered_ms, window_end);
      outcome = PassOutcome::Refused;
    }
    const std::string elapsed = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (!outcome) {
      BASE_WARN(kLiveChaptersTarget, "live meeting chapter pass failed", {"error", answer.error().text()},
                {"meeting", meeting_id}, {"elapsed_ms", elapsed});
      ++failures;
      backoff_ms = end + std::min<std::uint64_t>(std::uint64_t{failures} * 60'000, 300'000);
      continue;
    }
    BASE_INFO(kLiveChaptersTarget, "live meeting chapter pass", {"meeting", meeting_id}, {"elapsed_ms", elapsed},
              {"skipped", skipped ? "true" : "false"}, {"outcome", outcome_name(*outcome)},
              {"chapters", std::to_string(copy.chapters.size())});
    {
      std::lock_guard lock(shared.mutex);
      // A pass under way when the recording stopped writes nothing.
      if (stop.load()) return;
      const bool changed = shared.state.changed || *outcome == PassOutcome::Changed;
      shared.state = std::move(copy);
      shared.state.changed = changed;
    }
    failures = 0;
    backoff_ms = 0;
    if (stop.load()) return;
  }
}

LiveChapterEnv app_live_chapter_env(const std::string& meeting_id) {
  LiveChapterEnv env;
  auto cache = std::make_shared<TranscriptCache>();
  env.lines = [cache, meeting_id] { return cache->lines(meeting_id); };
  env.can_write_chapters = [] { return generator::is_available(); };
  env.write_chapter = [](std::string_view instructions, std::string_view prompt, generator::Timeout timeout) {
    return generator::chapter(instructions, prompt, timeout);
  };
  env.vocabulary = [] { return app_settings::vocabulary::terms(); };
  return env;
}

bool start_live_chapters(const std::string& meeting_id, LiveChapterEnv env, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<preview::ChaptersSlot> shared) {
  auto thread = base::try_spawn("meeting-chapters", [meeting_id, env = std::move(env), stop, shared] {
    run_live_chapters(meeting_id, env, *stop, *shared);
  });
  if (!thread) {
    BASE_WARN(kLiveChaptersTarget, "could not start live meeting chapters", {"error", thread.error().alternate()});
    return false;
  }
  // A writer call that takes long never holds up the end of a recording.
  thread->detach();
  return true;
}

bool finish_live_chapters(LiveChapterState& state) {
  auto pending = std::exchange(state.pending, std::nullopt);
  bool appended = false;
  if (pending && !state.chapters.empty() && state.chapters.size() < kChapterLimit &&
      pending->start_ms >= state.chapters.back().start_ms + kSpacingMs) {
    state.push_chapter(std::move(*pending));
    appended = true;
  }
  const bool record = appended || state.changed;
  state.changed = false;
  return record;
}

}  // namespace tavrin::meeting::chapters
