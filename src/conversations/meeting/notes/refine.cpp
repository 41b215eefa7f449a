#include "meeting/notes/refine.hpp"

#include <algorithm>
#include <ranges>

#include "app_settings/vocabulary.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/process_exit.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "meeting/notes/markdown.hpp"
#include "model_bridge.h"

namespace tavrin::meeting::notes {

namespace {

constexpr std::string_view kRefineTarget = "tavrin::meeting::notes";
constexpr std::uint64_t kReachMs = 180'000;

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::string shown_chapter(const Chapter& chapter) {
  return chapter.summary.empty() ? chapter.title : chapter.title + " (" + chapter.summary + ")";
}

std::string elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

std::size_t refine_window_budget(const WriterAvailability& writer, std::intptr_t model_context) {
  std::size_t budget = 9288;
  if (!writer.reason && writer.writer == kOnDeviceWriter && model_context > 0) {
    const auto context = static_cast<std::uint64_t>(model_context);
    budget = static_cast<std::size_t>(3 * std::max<std::uint64_t>(context > 1000 ? context - 1000 : 0, 1000));
  } else if (!writer.reason && writer.writer <= 4) {
    budget = 93000;
  }
  return std::min<std::size_t>(budget, 6000);
}

std::optional<BoundaryWindow> boundary_window(std::span<const Chapter> chapters, std::size_t index,
                                              std::span<const NumberedLine> numbered, std::size_t budget) {
  const std::uint64_t start = chapters[index].start_ms;
  const std::uint64_t prev = chapters[index - 1].start_ms;
  const bool last = index + 1 >= chapters.size();
  std::vector<const NumberedLine*> candidates;
  for (const auto& line : numbered) {
    if (line.start_ms <= prev || (!last && line.start_ms >= chapters[index + 1].start_ms)) continue;
    if (distance(line.start_ms, start) <= kReachMs) candidates.push_back(&line);
  }
  if (candidates.empty()) return std::nullopt;
  std::ranges::stable_sort(candidates, {}, [&](const NumberedLine* l) { return distance(l->start_ms, start); });
  BoundaryWindow window;
  window.chapter = index;
  std::size_t used = 0;
  for (const NumberedLine* line : candidates) {
    const std::size_t size = line->text.size() + 1;
    if (!window.lines.empty() && used + size > budget) break;
    used += size;
    window.lines.push_back(*line);
  }
  std::ranges::sort(window.lines, {}, &NumberedLine::number);
  return window;
}

std::optional<std::uint64_t> best_split(const BoundaryWindow& window, std::span<const std::int64_t> selected,
                                        std::uint64_t old_start, std::uint64_t previous_start) {
  const auto& lines = window.lines;
  const std::size_t m = lines.size();
  std::vector<bool> sel(m);
  for (std::size_t j = 0; j < m; ++j)
    sel[j] = std::ranges::find(selected, static_cast<std::int64_t>(lines[j].number)) != selected.end();
  std::size_t a = m;
  for (std::size_t j = 0; j < m; ++j) {
    if (lines[j].start_ms >= old_start) {
      a = j;
      break;
    }
  }
  const auto c = static_cast<std::size_t>(std::count(sel.begin() + static_cast<std::ptrdiff_t>(a), sel.end(), true));
  if (c == 0 || 2 * c < m - a) return std::nullopt;
  // The cost of a split before j: selected lines before it plus unselected lines from it on.
  const auto cost = [&](std::size_t j) {
    std::size_t n = 0;
    for (std::size_t k = 0; k < m; ++k) n += (k < j) == sel[k];
    return n;
  };
  std::optional<std::size_t> best;
  for (std::size_t j = 0; j < m; ++j) {
    if (lines[j].start_ms <= previous_start) continue;
    if (!best) {
      best = j;
      continue;
    }
    const std::size_t cj = cost(j), cb = cost(*best);
    const auto near = [&](std::size_t x) { return x > a ? x - a : a - x; };
    if (cj < cb || (cj == cb && near(j) < near(*best))) best = j;
  }
  if (!best || cost(*best) >= cost(a)) return std::nullopt;
  return lines[*best].start_ms;
}

RefineEnv app_refine_env() {
  RefineEnv env;
  env.model_context = &tavrin_apple_intelligence_context_size;
  env.vocabulary = [] { return app_settings::vocabulary::terms(); };
  return env;
}

void refine_chapters(const std::filesystem::path& folder, std::span<const TranscriptEntry> lines,
                     const std::atomic<bool>& stop, const RefineEnv& env) {
  const std::size_t budget = refine_window_budget(env.writers.availability(), env.model_context());
  auto manifest = read_manifest(folder);
  if (!manifest || manifest->chapters.size() < 2 || manifest->chapters_refined) return;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> terms = env.vocabulary();
  const auto deadline = started + env.time_budget;
  const std::vector<Chapter>& read = manifest->chapters;
  std::vector<Chapter> working = read;

  std::vector<const TranscriptEntry*> spoken;
  for (const auto& line : lines)
    if (!base::unicode::trim(line.text).empty()) spoken.push_back(&line);
  std::ranges::stable_sort(spoken, {}, &TranscriptEntry::start_ms);
  const SpeakerLabels labels(lines);
  std::vector<NumberedLine> numbered;
  for (std::size_t i = 0; i < spoken.size(); ++i)
    numbered.push_back({numbered_line(i + 1, *spoken[i], labels), i + 1, spoken[i]->start_ms});

  std::size_t calls = 0, prompt_chars = 0, moved = 0;
  std::optional<std::string> first_failure;
  bool accepted = false;
  bool stopped = false;
  for (std::size_t i = 1; i < read.size(); ++i) {
    const auto window = boundary_window(read, i, numbered, budget);
    if (!window) continue;
    (void)wait_for_quiet(stop, env.quiet);
    if (stop.load() || desktop::process_exit::QUITTING.load()) {
      stopped = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::string prompt = vocabulary_line(terms) + "Chapter before: " + shown_chapter(read[i - 1]) +
                         "\nChapter after: " + shown_chapter(read[i]) + "\n\nLines:\n";
    for (const auto& line : window->lines) prompt += line.text + "\n";
    ++calls;
    prompt_chars += prompt.size();
    auto answer = generator::chapter_lines(kRefineInstructions, prompt, deadline - now, env.writers);
    if (!answer) {
      if (!first_failure) first_failure = answer.error().text();
      continue;
    }
    accepted = true;
    if (auto split = best_split(*window, answer->lines, read[i].start_ms, working[i - 1].start_ms)) {
      working[i].start_ms = *split;
      ++moved;
    }
  }
  if (stopped || (first_failure && !accepted)) {
    BASE_WARN(kRefineTarget, "could not refine meeting chapters",
              {"error", stopped ? std::string("the boundary pass stopped") : *first_failure}, {"meeting", manifest->id},
              {"elapsed_ms", elapsed_since(started)});
    return;
  }
  BASE_INFO(kRefineTarget, "refined meeting chapters", {"meeting", manifest->id},
            {"elapsed_ms", elapsed_since(started)}, {"moved", std::to_string(moved)}, {"calls", std::to_string(calls)},
            {"prompt_chars", std::to_string(prompt_chars)});
  auto current = read_manifest(folder);
  if (!current) return;
  const std::string old_title = current->display_title();
  current->chapters = std::move(working);
  current->chapters_refined = true;
  const std::string new_title = current->display_title();
  if (old_title != new_title && current->export_path) {
    const std::filesystem::path path = *current->export_path;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      if (auto retitled = retitle_markdown(path, current->export_sha256, old_title, new_title); !retitled) {
        BASE_WARN(kRefineTarget, "could not retitle meeting Markdown", {"error", retitled.error().alternate()},
                  {"meeting", current->id});
      }
    }
  }
  if (auto written = write_manifest(folder, *current); !written) {
    BASE_WARN(kRefineTarget, "could not record refined chapters", {"error", written.error().alternate()},
              {"meeting", current->id});
  }
}

}  // namespace tavrin::meeting::notes
