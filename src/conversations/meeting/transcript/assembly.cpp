#include "meeting/transcript/assembly.hpp"

#include <algorithm>
#include <numeric>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "meeting/echo/echo.hpp"
#include "parakeet/background_qos.hpp"

namespace tavrin::meeting {

namespace echo {
namespace {
class UndecidedEcho final : public EchoJudge {
 public:
  void clear(MeetingSource) override {}
  void observe(MeetingSource, std::uint64_t, std::span<const float>, std::uint32_t) override {}
  std::optional<std::vector<bool>> bleed_mask(std::uint64_t, std::uint64_t) override { return std::nullopt; }
  Verdict verdict(std::uint64_t, std::uint64_t) override { return Verdict::undecided; }
};

// The level meter of both tracks: its bleed gate and its verdict over a range.
// The bleed gate and range verdict over a meter.
Verdict verdict_of(EchoMeter& meter, std::uint64_t start_ms, std::uint64_t end_ms) {
  switch (range_verdict(meter, start_ms, end_ms)) {
    case EchoVerdict::echo: return Verdict::bleed;
    case EchoVerdict::speech: return Verdict::own_speech;
    case EchoVerdict::unsure: break;
  }
  return Verdict::undecided;
}

class MeteredEcho final : public EchoJudge {
 public:
  // Each track is read once per assembly into a fresh meter, so nothing is left to forget.
  void clear(MeetingSource) override {}
  void observe(MeetingSource source, std::uint64_t at_ms, std::span<const float> samples,
               std::uint32_t rate) override {
    meter_.push(source == MeetingSource::system ? SYSTEM : MICROPHONE, at_ms, samples, rate);
  }
  std::optional<std::vector<bool>> bleed_mask(std::uint64_t start_ms, std::uint64_t end_ms) override {
    return bleed_gate(meter_, start_ms, end_ms > start_ms ? end_ms - start_ms : 0);
  }
  Verdict verdict(std::uint64_t start_ms, std::uint64_t end_ms) override { return verdict_of(meter_, start_ms, end_ms); }

 private:
  EchoMeter meter_;
};

class BorrowedEcho final : public EchoJudge {
 public:
  explicit BorrowedEcho(EchoMeter& meter) : meter_(meter) {}
  void clear(MeetingSource) override {}
  void observe(MeetingSource, std::uint64_t, std::span<const float>, std::uint32_t) override {}
  std::optional<std::vector<bool>> bleed_mask(std::uint64_t start_ms, std::uint64_t end_ms) override {
    return bleed_gate(meter_, start_ms, end_ms > start_ms ? end_ms - start_ms : 0);
  }
  Verdict verdict(std::uint64_t start_ms, std::uint64_t end_ms) override { return verdict_of(meter_, start_ms, end_ms); }

 private:
  EchoMeter& meter_;
};
}  // namespace

std::unique_ptr<EchoJudge> undecided_echo() { return std::make_unique<UndecidedEcho>(); }
std::unique_ptr<EchoJudge> metered_echo() { return std::make_unique<MeteredEcho>(); }
std::unique_ptr<EchoJudge> judge_of(EchoMeter& meter) { return std::make_unique<BorrowedEcho>(meter); }
}  // namespace echo

namespace transcript {

namespace {

constexpr float kEchoLikeness = 0.6F;
constexpr std::uint64_t kGroupGap = 700;
constexpr std::uint64_t kWindow = 1'500;
constexpr std::uint64_t kLookBack = 2'000;

using echo::Verdict;

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (const auto& c : base::unicode::chars(text)) out.push_back(c.c);
  return out;
}

std::size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool near_match(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto ca = code_points(a);
  const auto cb = code_points(b);
  if (ca.size() < 3 || cb.size() < 3) return false;
  const double longest = static_cast<double>(std::max(ca.size(), cb.size()));
  return 1.0 - static_cast<double>(levenshtein(ca, cb)) / longest >= 0.6;
}

std::vector<std::string> words_of(std::span<const TranscriptEntry* const> entries) {
  std::vector<std::string> out;
  for (const TranscriptEntry* e : entries) {
    auto w = words(e->text);
    out.insert(out.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
  }
  return out;
}

// The two variants differ only in how a range is judged.
struct Judged {
  bool own;       // the first look-up said own speech (only the live variant keeps on that)
  Verdict verdict;  // the verdict that decides
};
using Judge = std::function<Judged(std::uint64_t start, std::uint64_t end)>;

Suppressed suppress(std::vector<TranscriptEntry> entries, const Judge& judge) {
  std::vector<TranscriptEntry> reference;
  std::vector<std::size_t> mic;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].source == MeetingSource::system) reference.push_back(entries[i]);
    else mic.push_back(i);
  }
  std::stable_sort(mic.begin(), mic.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].start_ms < entries[b].start_ms; });
  std::vector<bool> dropped(entries.size(), false);
  std::uint64_t count = 0;
  auto similar = [&](const std::vector<std::string>& w, std::uint64_t s, std::uint64_t e) {
    return echo_similarity(w, reference, s, e) >= kEchoLikeness;
  };
  std::size_t at = 0;
  while (at < mic.size()) {
    std::size_t end = at + 1;
    while (end < mic.size()) {
      const auto& prev = entries[mic[end - 1]];
      const auto& next = entries[mic[end]];
      const std::uint64_t gap = next.start_ms > prev.end_ms ? next.start_ms - prev.end_ms : 0;
      if (gap > kGroupGap) break;
      ++end;
    }
    std::vector<const TranscriptEntry*> group;
    std::uint64_t g_start = entries[mic[at]].start_ms;
    std::uint64_t g_end = 0;
    for (std::size_t k = at; k < end; ++k) {
      group.push_back(&entries[mic[k]]);
      g_end = std::max(g_end, entries[mic[k]].end_ms);
    }
    const auto group_words = words_of(group);
    const Judged whole = judge(g_start, g_end);
    const bool echo_group =
        !whole.own && (whole.verdict == Verdict::bleed ||
                       (whole.verdict == Verdict::undecided && similar(group_words, g_start, g_end)));
    if (echo_group) {
      ++count;
      for (std::size_t k = at; k < end; ++k) {
        const TranscriptEntry& e = entries[mic[k]];
        const auto w = words(e.text);
        if (w.size() <= 2) {
          dropped[mic[k]] = true;
        } else {
          const Judged own = judge(e.start_ms, e.end_ms);
          if (!own.own && own.verdict != Verdict::own_speech) dropped[mic[k]] = true;
        }
      }
    } else if (end - at > 1) {
      for (std::size_t k = at; k < end; ++k) {
        const TranscriptEntry& e = entries[mic[k]];
        const Judged own = judge(e.start_ms, e.end_ms);
        if (own.own) continue;
        const auto w = words(e.text);
        if (own.verdict == Verdict::bleed ||
            (own.verdict == Verdict::undecided && w.size() >= 3 && similar(w, e.start_ms, e.end_ms))) {
          dropped[mic[k]] = true;
          ++count;
        }
      }
    }
    at = end;
  }
  Suppressed out;
  out.count = count;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!dropped[i]) out.entries.push_back(std::move(entries[i]));
  }
  return out;
}

void add_live_lines(const std::filesystem::path& folder, const whole::WholeReport& report,
                    std::vector<TranscriptEntry>& all) {
  const bool system_live = report.status[0] == whole::TRACK_LIVE;
  const bool microphone_live = report.status[1] == whole::TRACK_LIVE;
  if (!system_live && !microphone_live) return;
  auto text = base::file::read_file(folder / "transcript.rolling.ndjson");
  if (!text) return;
  const std::size_t complete = text->rfind('\n');
  if (complete == std::string::npos) return;
  auto lines = read_rolling_lines(std::string_view(*text).substr(0, complete + 1));
  if (!lines) {
    BASE_WARN("tavrin::meeting", "could not read the live transcript", {"error", lines.error().alternate()});
    return;
  }
  for (TranscriptEntry& e : split_rolling_lines(std::move(*lines)).entries) {
    const bool live = e.source == MeetingSource::system ? system_live : microphone_live;
    if (live) all.push_back(std::move(e));
  }
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) out.push_back(base::unicode::to_lower(current));
    current.clear();
  };
  for (const auto& c : base::unicode::chars(text)) {
    if (c.valid && base::unicode::is_alphanumeric(c.c)) current.append(text.substr(c.offset, c.length));
    else flush();
  }
  flush();
  return out;
}

float echo_similarity(std::span<const std::string> a, std::span<const TranscriptEntry> system, std::uint64_t start_ms,
                      std::uint64_t end_ms) {
  const std::uint64_t from = start_ms > kWindow ? start_ms - kWindow : 0;
  const std::uint64_t to = end_ms + kWindow;
  std::vector<std::string> b;
  for (const TranscriptEntry& e : system) {
    if (e.start_ms < to && e.end_ms > from) {
      auto w = words(e.text);
      b.insert(b.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
    }
  }
  if (a.empty() || b.empty()) return 0.0F;
  std::size_t matched = 0;
  for (const std::string& word : a) {
    if (std::any_of(b.begin(), b.end(), [&](const std::string& other) { return near_match(word, other); })) ++matched;
  }
  return static_cast<float>(matched) / static_cast<float>(a.size());
}

Suppressed suppress_final_echo(std::vector<TranscriptEntry> entries, echo::EchoJudge& echo) {
  return suppress(std::move(entries), [&](std::uint64_t s, std::uint64_t e) {
    return Judged{false, echo.verdict(s, e)};
  });
}

Suppressed suppress_echo(std::vector<TranscriptEntry> entries, echo::EchoJudge& echo) {
  return suppress(std::move(entries), [&](std::uint64_t s, std::uint64_t e) {
    const Verdict first = echo.verdict(s, e);
    if (first == Verdict::own_speech) return Judged{true, first};
    return Judged{false, echo.verdict(s > kLookBack ? s - kLookBack : 0, e)};
  });
}

base::Result<Assembly> transcribe_meeting(const std::filesystem::path& folder, const MeetingManifest& manifest,
                                          std::string_view language,
                                          std::optional<std::vector<TranscriptEntry>> kept_system,
                                          std::optional<std::vector<TranscriptEntry>> kept_microphone,
                                          const AssemblyServices& services) {
  parakeet::lower_background_qos();
  Assembly out;
  std::optional<std::uint64_t> first;
  for (const TrackManifest* t : {&manifest.system, &manifest.microphone}) {
    if (t->first_arrival_us) first = std::min(first.value_or(*t->first_arrival_us / 1000), *t->first_arrival_us / 1000);
  }
  // Kept lines were published shifted; they go back to the recording's clock so that the shift
  // below leaves them where they were instead of moving them a second time.
  for (auto* kept : {&kept_system, &kept_microphone}) {
    if (!kept->has_value() || !first) continue;
    for (TranscriptEntry& e : **kept) {
      e.start_ms += *first;
      e.end_ms += *first;
    }
  }
  auto judge = services.judge ? services.judge() : echo::undecided_echo();
  const std::string_view trimmed = base::unicode::trim(language);
  out.report.language = trimmed.empty() ? "auto" : std::string(trimmed);
  std::vector<TranscriptEntry> all;
  if (auto got = whole::transcribe_tracks(out.report, folder, MeetingSource::system, manifest.system,
                                          std::move(kept_system), *judge, services.whole)) {
    all = std::move(*got);
  }
  if (auto got = whole::transcribe_tracks(out.report, folder, MeetingSource::microphone, manifest.microphone,
                                          std::move(kept_microphone), *judge, services.whole)) {
    all.insert(all.end(), std::make_move_iterator(got->begin()), std::make_move_iterator(got->end()));
  }
  const std::uint8_t s = out.report.status[0];
  const std::uint8_t m = out.report.status[1];
  if ((s == whole::TRACK_LIVE && m != whole::TRACK_WHOLE) || (s == whole::TRACK_UNTOUCHED && m == whole::TRACK_LIVE)) {
    std::string message;
    for (const std::string& line : out.report.messages) message += (message.empty() ? "" : "\n") + line;
    return std::unexpected(base::Report(message.empty() ? std::string("Tavrin stopped taking requests.") : message));
  }
  // A track that kept its live text would otherwise vanish from the final transcript. Its live
  // lines are timed like the whole-recording ones (the recording's origin plus the track's
  // position), so they join before the common shift below.
  add_live_lines(folder, out.report, all);
  std::stable_sort(all.begin(), all.end(),
                   [](const TranscriptEntry& a, const TranscriptEntry& b) { return a.start_ms < b.start_ms; });
  Suppressed kept = suppress_final_echo(std::move(all), *judge);
  if (first) {
    for (TranscriptEntry& e : kept.entries) {
      e.start_ms = e.start_ms > *first ? e.start_ms - *first : 0;
      e.end_ms = e.end_ms > *first ? e.end_ms - *first : 0;
    }
  }
  out.entries = std::move(kept.entries);
  out.suppressed = kept.count;
  return out;
}

}  // namespace transcript
}  // namespace tavrin::meeting
