#include "meeting/notes/writer_calls.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/unicode_text.hpp"
#include "tavrin/scheduler.hpp"

namespace tavrin::meeting::notes {

namespace {

constexpr std::size_t kLineLimit = 600;
constexpr std::size_t kTitleWords = 8;
constexpr std::string_view kSkipped = "[…]";

std::vector<std::string> excerpt_lines(std::span<const TranscriptEntry> entries) {
  std::vector<std::string> lines;
  const SpeakerLabels labels(entries);
  for (const TranscriptEntry& turn : transcript::merge_turns(entries)) {
    const std::string prefix = "[" + elapsed_label(turn.start_ms) + "] " + labels(turn) + ": ";
    std::string line = prefix;
    for (const std::string_view word : base::unicode::split_white_space(turn.text)) {
      if (line.size() > prefix.size() && line.size() + 1 + word.size() > kLineLimit) {
        lines.push_back(std::move(line));
        line = prefix;
      }
      if (line.size() > prefix.size()) line += ' ';
      line += word;
    }
    if (line.size() > prefix.size()) lines.push_back(std::move(line));
  }
  return lines;
}

// Lines taken from `from` on (backwards when `step` is -1) while the running sum of their
// lengths plus one, plus the next line's length, stays below `budget`, never reaching `stop`.
std::size_t take_within(const std::vector<std::string>& lines, std::size_t from, std::size_t stop,
                        std::size_t budget) {
  std::size_t used = 0, i = from;
  while (i < stop && used + lines[i].size() < budget) {
    used += lines[i].size() + 1;
    ++i;
  }
  return i;
}

}  // namespace

TranscriptExcerpt transcript_excerpt(std::span<const TranscriptEntry> entries, std::size_t budget) {
  const std::vector<std::string> lines = excerpt_lines(entries);
  TranscriptExcerpt out;
  for (const std::string& line : lines) out.transcript_chars += line.size();
  if (!lines.empty()) out.transcript_chars += lines.size() - 1;
  const auto join = [&](std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) text += '\n';
      text += lines[i];
    }
    return text;
  };
  if (out.transcript_chars <= budget) {
    out.text = join(0, lines.size());
    return out;
  }
  const std::size_t n = lines.size();
  const std::size_t windows = budget < 2000 ? 1 : std::min<std::size_t>(budget / 2000, 6);
  const std::size_t room = budget > 7 * windows + 7 ? budget - (7 * windows + 7) : 0;
  const std::size_t head_budget = (3 * room) / 10;
  const std::size_t tail_budget = room / 5;
  const std::size_t window_budget = (room - head_budget - tail_budget) / windows;

  const std::size_t head_end = take_within(lines, 0, n, head_budget);
  std::size_t tail_start = n, used = 0;
  while (tail_start > head_end && used + lines[tail_start - 1].size() < tail_budget) {
    used += lines[tail_start - 1].size() + 1;
    --tail_start;
  }
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (head_end > 0) ranges.emplace_back(0, head_end);
  std::size_t previous_end = head_end;
  for (std::size_t l = 0; l < windows; ++l) {
    std::size_t start = head_end + ((2 * l + 1) * (tail_start - head_end)) / (2 * windows);
    start = std::max(start, previous_end);
    const std::size_t end = take_within(lines, start, tail_start, window_budget);
    if (end == start) continue;
    ranges.emplace_back(start, end);
    previous_end = end;
  }
  if (tail_start < n) ranges.emplace_back(tail_start, n);

  std::size_t ended = 0;
  bool first = true;
  for (const auto& [from, to] : ranges) {
    if (!first) out.text += '\n';
    if (from != ended || (first && from != 0)) {
      out.text += kSkipped;
      out.text += '\n';
    }
    out.text += join(from, to);
    ended = to;
    first = false;
  }
  if (ended < n) {
    out.text += '\n';
    out.text += kSkipped;
  }
  return out;
}

std::string clean_title(std::string_view title) {
  static constexpr std::string_view kMarks[] = {"\"", "'", "“", "”", "#", "*"};
  std::string_view text = base::unicode::trim(title);
  const auto strip = [&](bool front) {
    for (bool again = true; again;) {
      again = false;
      for (const std::string_view mark : kMarks) {
        if (front ? text.starts_with(mark) : text.ends_with(mark)) {
          text = front ? text.substr(mark.size()) : text.substr(0, text.size() - mark.size());
          again = true;
        }
      }
    }
  };
  strip(true);
  strip(false);
  std::string out;
  std::size_t words = 0;
  for (const std::string_view word : base::unicode::split_white_space(text)) {
    if (words++ == kTitleWords) break;
    if (!out.empty()) out += ' ';
    out += word;
  }
  while (!out.empty() && std::string_view(":;,.").find(out.back()) != std::string_view::npos) out.pop_back();
  return out;
}

QuietWatch app_quiet_watch() { return {&::tavrin::tavrin::scheduler::foreground_busy, &base::steady_clock()}; }

bool wait_for_quiet(const std::atomic<bool>& stop, const QuietWatch& watch) {
  using namespace std::chrono_literals;
  const base::Clock& clock = watch.clock ? *watch.clock : base::steady_clock();
  const auto started = clock.now();
  while (watch.busy && watch.busy()) {
    if (clock.now() - started >= 30s) break;
    if (stop.load()) return false;
    clock.sleep_for(100ms);
  }
  return !stop.load();
}

}  // namespace tavrin::meeting::notes
