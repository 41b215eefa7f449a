#include "meeting/chapters/live_chapters.hpp"

#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "meeting/stream/registry.hpp"

namespace tavrin::meeting::chapters {

namespace {

constexpr const char* kLiveChaptersTarget = "tavrin::meeting::chapters";

std::string live_numbered_lines(const std::vector<TranscriptEntry>& entries, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < entries.size(); ++i) {
    out += std::to_string(i + 1) + " " + entries[i].text + "\n";
  }
  return out;
}

}  // namespace

std::optional<std::vector<Chapter>> live_pass_step(LivePass& pass, const std::vector<TranscriptEntry>& entries,
                                                   const ChapterAsk& ask) {
  const auto turns = preview::turn_ranges(entries);
  if (turns.size() < pass.seen_turns + kTurnsPerLook) return std::nullopt;
  const std::size_t first_new = turns[pass.seen_turns].first;
  const std::string current = pass.state.chapters.empty() ? std::string() : pass.state.chapters.back().title;
  std::string instructions =
      "These are the newest lines of a meeting that is still going on. Give a short title for what they are about";
  if (!current.empty()) {
    instructions += ", and set same_topic to true when they still talk about \"" + current + "\"";
  }
  instructions += ".";
  pass.seen_turns = turns.size();
  auto answer = ask(instructions, live_numbered_lines(entries, first_new));
  if (!answer) {
    BASE_DEBUG(kLiveChaptersTarget, "no live chapter this time", {"error", answer.error().text()});
    return std::nullopt;
  }
  if (!pass.state.chapters.empty() && answer->same_topic) return std::nullopt;
  const std::uint64_t start = pass.state.chapters.empty() ? entries.front().start_ms : entries[first_new].start_ms;
  pass.state.start_chapter(Chapter{answer->title, start, answer->summary});
  return pass.state.chapters;
}

LivePassOptions app_live_pass_options() {
  LivePassOptions options;
  options.entries = [](const std::string& meeting_id) -> std::optional<std::vector<TranscriptEntry>> {
    auto snapshot = stream::live_transcript_snapshot(meeting_id, std::chrono::seconds(2));
    if (auto* entries = std::get_if<std::vector<TranscriptEntry>>(&snapshot)) return std::move(*entries);
    return std::nullopt;
  };
  options.ask = [](std::string_view instructions, std::string_view prompt) {
    return generator::chapter(instructions, prompt, std::chrono::seconds(60));
  };
  return options;
}

void spawn_live_pass(std::string meeting_id, std::shared_ptr<std::atomic<bool>> cancel,
                     std::shared_ptr<preview::ChaptersSlot> slot, LivePassOptions options) {
  auto thread = base::try_spawn("meeting-live-chapters", [meeting_id = std::move(meeting_id), cancel, slot,
                                                          options = std::move(options)] {
    LivePass pass;
    const auto step = std::chrono::milliseconds(50);
    while (!cancel->load(std::memory_order_relaxed)) {
      for (auto waited = std::chrono::milliseconds(0); waited < options.interval; waited += step) {
        if (cancel->load(std::memory_order_relaxed)) return;
        std::this_thread::sleep_for(step);
      }
      auto entries = options.entries(meeting_id);
      if (!entries) continue;
      if (auto chapters = live_pass_step(pass, *entries, options.ask)) {
        std::lock_guard lock(slot->mutex);
        slot->chapters = std::move(*chapters);
        slot->changed = true;
      }
    }
  });
  if (!thread) {
    BASE_WARN(kLiveChaptersTarget, "could not start the live chapters", {"error", thread.error().alternate()});
    return;
  }
  thread->detach();
}

}  // namespace tavrin::meeting::chapters
