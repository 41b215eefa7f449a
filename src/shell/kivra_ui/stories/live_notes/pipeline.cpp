#include "kivra_ui/stories/live_notes/pipeline.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/unicode_text.hpp"

namespace tavrin::kivra_ui::live_notes::pipeline {
namespace {

// The start of the note's last supporting line; 0 for a note without lines.
std::uint64_t note_time(const script::Script& script, std::size_t note) {
  const auto& lines = script.notes[note].lines;
  return lines.empty() ? 0 : script.lines[lines.back()].start;
}

std::string notes_part(std::size_t count) {
  if (count == 0) return {};
  if (count == 1) return " · 1 note";
  return " · " + std::to_string(count) + " notes";
}

std::string title(const script::Script& script, std::size_t topic) { return std::string(script.topics[topic].title); }

void run_pass(LiveNotesState& state, const script::Script& script) {
  const auto result = vote(state, script, state.clock);
  if (!result) return;
  ++state.pass_count;
  const std::size_t heard = hear_notes(state, script, result->end);
  std::string message;
  if (state.chapters.empty()) {
    // The first chapter starts with the call, not where the pass's lines do.
    state.chapters.push_back({result->topic, 0});
    message = "opens chapter 1, “" + title(script, result->topic) + "”";
  } else if (result->topic == state.chapters.back().topic) {
    state.pending_chapter.reset();
    message = "still the same chapter";
  } else {
    const auto pending = std::exchange(state.pending_chapter, std::nullopt);
    if (!pending || pending->start < state.chapters.back().start + CHAPTER_LENGTH_MS) {
      state.pending_chapter = Chapter{result->topic, result->start};
      message = "hears “" + title(script, result->topic) + "” once; waits for a second pass";
    } else {
      state.chapters.push_back(*pending);
      if (result->topic != pending->topic) state.pending_chapter = Chapter{result->topic, result->start};
      message = "confirms “" + title(script, pending->topic) + "”, from " + time_label(pending->start);
    }
  }
  state.log.push_back(time_label(state.clock) + " pass " + std::to_string(state.pass_count) + ": " + message +
                      notes_part(heard));
  state.last_pass_end = result->end;
}

}  // namespace

std::uint64_t script_end(const script::Script& script) {
  return script.lines.empty() ? 4000 : script.lines.back().end + 5;
}

std::string time_label(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>((ms / 1000) % 60));
  return text;
}

std::optional<PassResult> vote(const LiveNotesState& state, const script::Script& script, std::uint64_t until) {
  std::optional<PassResult> result;
  std::vector<std::size_t> bytes(script.topics.size(), 0);
  for (const auto& line : script.lines) {
    if (line.end <= state.last_pass_end || line.end > until) continue;
    bytes[line.topic] += line.text.size();
    if (!result) result = PassResult{0, line.start, line.end};
    result->end = std::max(result->end, line.end);
  }
  // max_element keeps the first of equal sums: the lower topic wins a tie.
  if (result) result->topic = static_cast<std::size_t>(std::max_element(bytes.begin(), bytes.end()) - bytes.begin());
  return result;
}

std::size_t hear_notes(LiveNotesState& state, const script::Script& script, std::uint64_t time) {
  std::size_t added = 0;
  for (std::size_t note = 0; note < script.notes.size(); ++note) {
    if (std::ranges::find(state.heard_notes, note) != state.heard_notes.end()) continue;
    const auto& lines = script.notes[note].lines;
    if (lines.empty() || script.lines[lines.back()].start > time) continue;
    state.heard_notes.push_back(note);
    ++added;
  }
  return added;
}

bool advance(LiveNotesState& state, std::uint64_t target) {
  const auto& script = script::canned_call();
  const std::uint64_t end = script_end(script);
  const std::uint64_t second = state.clock / 1000;
  const std::uint32_t passes = state.pass_count;
  const std::uint64_t until = std::min(target, end);
  while (state.clock < until) {
    state.clock = std::min(state.clock + PASS_STEP_MS, until);
    if (state.clock < state.last_pass_end + PASS_SPACING_MS) continue;
    if (script::words_between(script.lines, state.last_pass_end, state.clock) < PASS_WORDS) continue;
    run_pass(state, script);
  }
  if (state.clock >= end) stop(state);
  return state.clock / 1000 != second || state.pass_count != passes;
}

void stop(LiveNotesState& state) {
  if (state.phase != 0) return;
  const auto& script = script::canned_call();
  const auto pending = std::exchange(state.pending_chapter, std::nullopt);
  if (pending && !state.chapters.empty() && pending->start >= state.chapters.back().start + CHAPTER_LENGTH_MS) {
    state.chapters.push_back(*pending);
    state.log.push_back("Stop: opens the waiting “" + title(script, pending->topic) + "”");
  }
  state.phase = 1;
  state.phase_time = state.now;
  state.playing = false;
  state.capsule_hovered = false;
  state.hovered_chapter.reset();
  state.shown_note.reset();
}

void last_pass(LiveNotesState& state) {
  const auto& script = script::canned_call();
  const std::uint64_t window_end = script.lines.empty() ? 4000 : script.lines.back().end + 4000;
  const auto result = vote(state, script, window_end);
  if (!result) return;
  ++state.pass_count;
  const std::size_t heard = hear_notes(state, script, window_end);
  std::string message = "no new chapter";
  if (!state.chapters.empty() && result->topic != state.chapters.back().topic &&
      result->start >= state.chapters.back().start + CHAPTER_LENGTH_MS) {
    state.chapters.push_back({result->topic, result->start});
    message = "opens “" + title(script, result->topic) + "”";
  }
  state.log.push_back("After Stop, last pass: " + message + notes_part(heard));
  state.last_pass_end = window_end;
}

void boundary_pass(LiveNotesState& state) {
  const auto& script = script::canned_call();
  std::size_t moved = 0;
  for (std::size_t k = 1; k < state.chapters.size(); ++k) {
    const std::uint64_t begins = script.lines[script.topics[state.chapters[k].topic].first_line].start;
    if (state.chapters[k - 1].start < begins && begins != state.chapters[k].start) {
      state.chapters[k].start = begins;
      ++moved;
    }
  }
  state.log.push_back("Boundary pass: " + std::to_string(moved) + (moved == 1 ? " chapter" : " chapters") +
                      " moved to where the topic begins");
  state.boundary_pass_done = true;
}

std::optional<std::size_t> newest_note(const LiveNotesState& state) {
  const auto& script = script::canned_call();
  std::optional<std::size_t> newest;
  for (const std::size_t note : state.heard_notes) {
    if (!newest || note_time(script, note) > note_time(script, *newest)) newest = note;
  }
  return newest;
}

}  // namespace tavrin::kivra_ui::live_notes::pipeline
