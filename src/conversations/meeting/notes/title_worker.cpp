#include "meeting/notes/title_worker.hpp"

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "meeting/notes/notes.hpp"
#include "meeting/store.hpp"
#include "parakeet/background_qos.hpp"

namespace tavrin::meeting::notes {

namespace {

constexpr std::string_view kTitleTarget = "tavrin::meeting::notes";

// Sleeps until `until` a slice at a time; false when the stop flag was set after a slice.
bool sleep_until(std::chrono::steady_clock::time_point until, const std::atomic<bool>& cancel,
                 std::chrono::milliseconds slice) {
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(slice);
    if (cancel.load()) return false;
  }
  return true;
}

}  // namespace

std::size_t title_budget(std::uint64_t context) {
  if (context == 0) return 5000;
  const std::uint64_t usable = std::max<std::uint64_t>(context > 1000 ? context - 1000 : 0, 1000);
  return static_cast<std::size_t>(std::min<std::uint64_t>(5000, 3 * usable));
}

TitleEnv app_title_env() {
  TitleEnv env;
  auto cache = std::make_shared<TranscriptCache>();
  env.lines = [cache](std::string_view id) { return cache->lines(id); };
  env.summaries = [] { return app_settings::meeting_summaries(); };
  env.context = [] { return notes_context_size(); };
  return env;
}

void provisional_titles(const std::string& meeting_id, const std::shared_ptr<std::atomic<bool>>& cancel,
                        const std::shared_ptr<TitleSlot>& slot) {
  provisional_titles(meeting_id, *cancel, *slot, app_title_env());
}

void provisional_titles(const std::string& meeting_id, const std::atomic<bool>& cancel, TitleSlot& slot,
                        const TitleEnv& env) {
  auto next_poll = std::chrono::steady_clock::now() + env.timing.poll;
  if (cancel.load()) return;
  int titles = 0;
  int attempts = 0;
  std::uint64_t not_before = 0;
  while (titles < 2 && attempts < 3) {
    if (!sleep_until(next_poll, cancel, env.timing.slice)) return;
    next_poll = std::chrono::steady_clock::now() + env.timing.poll;
    auto lines = env.lines(meeting_id);
    if (!lines) {
      BASE_DEBUG(kTitleTarget, "could not read the transcript for a title", {"error", lines.error().alternate()},
                 {"meeting", meeting_id});
      continue;
    }
    std::size_t words = 0;
    std::uint64_t end = 0, speech = 0;
    for (const auto& line : *lines) {
      words += base::unicode::split_white_space(line.text).size();
      end = std::max(end, line.end_ms);
      if (line.end_ms >= line.start_ms) speech += line.end_ms - line.start_ms;
    }
    const bool moment = end >= not_before &&
                        (titles == 0 ? words >= 60 && (words >= 600 || speech >= 90'000) : end >= 600'000);
    if (!moment) continue;
    using app_settings::MeetingSummaries;
    const auto summaries = env.summaries();
    if (summaries == MeetingSummaries::off) continue;
    const auto writer = env.writers.availability();
    if (writer.reason || writer.writer == kCloudWriter) continue;
    if (!wait_for_quiet(cancel, env.quiet)) return;
    const auto started = std::chrono::steady_clock::now();
    const auto excerpt = transcript_excerpt(*lines, title_budget(env.context()));
    std::optional<std::string> error;
    std::string title;
    if (excerpt.text.empty()) {
      error = "the transcript has no speech yet";
    } else {
      auto answer = generator::title(kTitleInstructions, "Meeting transcript so far:\n\n" + excerpt.text,
                                     env.timing.call_limit, env.writers);
      if (!answer) {
        error = answer.error().text();
      } else {
        title = clean_title(*answer);
        if (title.empty()) error = "the notes writer returned an empty title";
      }
    }
    if (cancel.load()) return;
    if (error) {
      BASE_WARN(kTitleTarget, "could not generate a provisional meeting title", {"error", *error},
                {"meeting", meeting_id});
      not_before = end + 60'000;
    } else {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      BASE_INFO(kTitleTarget, "generated provisional meeting title", {"meeting", meeting_id},
                {"elapsed_ms", std::to_string(elapsed.count())}, {"words", std::to_string(words)});
      slot.put(std::move(title));
      ++titles;
    }
    ++attempts;
    if (cancel.load()) return;
  }
}

base::Result<std::jthread> start_title_thread(std::function<void()> body) {
  return base::try_spawn("meeting-title", std::move(body));
}

TitleWorker spawn_title_worker(std::string meeting_id, TitleJob job, const ThreadStarter& start) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::make_shared<TitleSlot>();
  auto thread = start([meeting_id = std::move(meeting_id), job = std::move(job), cancel, slot] {
    parakeet::lower_background_qos();
    job(meeting_id, cancel, slot);
  });
  if (thread) {
    thread->detach();
  } else {
    BASE_WARN("tavrin::meeting::notes", "could not start provisional meeting titles",
              {"error", thread.error().alternate()});
  }
  return TitleWorker(std::move(cancel), std::move(slot));
}

}  // namespace tavrin::meeting::notes
