#include <algorithm>
#include <array>

#include "base/unicode_text.hpp"
#include "marvex_capture/keyframes.hpp"

namespace marvex_capture::keyframes {
namespace {

namespace unicode = base::unicode;

constexpr std::uint64_t kPauseMs = 1500;
constexpr std::uint64_t kSegmentStartMs = 20;
constexpr std::uint64_t kAllowanceMs = 50;

// Punctuation or a closing mark that the recogniser delivered as a piece of its own.
constexpr std::array<std::string_view, 11> kContinuations = {"!", ",", ".", ";", "?", ":", ")", "]", "'", "’", "”"};
constexpr std::array<std::string_view, 6> kClosing = {"\"", "'", ")", "]", "’", "”"};

bool continues(std::string_view trimmed) {
  return std::any_of(kContinuations.begin(), kContinuations.end(),
                     [&](std::string_view c) { return trimmed.starts_with(c); });
}

// The last character of `text` once closing quotes and brackets are skipped; 0 for none.
char last_mark(std::string_view text) {
  for (bool stripped = true; stripped && !text.empty();) {
    stripped = false;
    for (std::string_view c : kClosing) {
      if (text.ends_with(c)) {
        text.remove_suffix(c.size());
        stripped = true;
        break;
      }
    }
  }
  return text.empty() ? '\0' : text.back();
}

struct Piece {
  std::uint64_t t0, t1;
  std::string_view text;
};

struct Utterance {
  std::uint64_t start, end;
};

}  // namespace

bool has_alphanumeric(std::string_view text) {
  for (const unicode::Char& ch : unicode::Chars(text)) {
    if (unicode::is_alphanumeric(ch.c)) return true;
  }
  return false;
}

std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  for (std::string_view token : unicode::split_white_space(text)) n += has_alphanumeric(token) ? 1 : 0;
  return std::max<std::size_t>(n, 1);
}

std::vector<std::optional<std::string>> said_per_keyframe(std::span<const std::uint64_t> times,
                                                          std::span<const std::uint64_t> anchors,
                                                          const model::TranscriptData& transcript) {
  const std::size_t count = std::min(times.size(), anchors.size());
  if (count == 0) return {};

  std::vector<Piece> pieces;
  const auto keep = [&pieces](const auto& list) {
    for (const auto& p : list) {
      if (!unicode::trim(p.text).empty()) pieces.push_back({p.t0, p.t1, p.text});
    }
  };
  if (!transcript.words.empty()) {
    keep(transcript.words);
  } else {
    keep(transcript.segments);
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.t0 < b.t0; });

  std::vector<Utterance> utterances;
  std::size_t words = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    bool starts = i == 0;
    if (!starts) {
      const Piece& before = pieces[i - 1];
      const char mark = last_mark(before.text);
      const std::uint64_t pause = p.t0 > before.t1 ? p.t0 - before.t1 : 0;
      starts = std::string_view(".!?:;").find(mark) != std::string_view::npos && mark != '\0';
      starts = starts || (mark == ',' && words > 2) || pause >= kPauseMs ||
               std::any_of(transcript.segments.begin(), transcript.segments.end(), [&](const auto& s) {
                 return (p.t0 > s.t0 ? p.t0 - s.t0 : s.t0 - p.t0) <= kSegmentStartMs;
               });
    }
    if (starts) {
      utterances.push_back({p.t0, p.t1});
      words = word_count(p.text);
    } else {
      utterances.back().end = std::max(utterances.back().end, p.t1);
      words += word_count(p.text);
    }
  }

  std::vector<std::uint64_t> boundaries;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t a = anchors[k];
    const auto in = std::find_if(utterances.begin(), utterances.end(),
                                 [a](const Utterance& u) { return u.start <= a && a <= u.end; });
    std::uint64_t boundary = in != utterances.end() ? in->start : a;
    if (k > 0 && boundary <= boundaries.back()) boundary = std::max(a, boundaries.back() + 1);
    boundaries.push_back(boundary);
  }

  std::vector<std::string> texts(count);
  for (const Piece& p : pieces) {
    const std::uint64_t at = p.t0 > UINT64_MAX - kAllowanceMs ? UINT64_MAX : p.t0 + kAllowanceMs;
    const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), at);
    std::size_t k = after == boundaries.begin() ? 0 : static_cast<std::size_t>(after - boundaries.begin()) - 1;
    const std::string_view trimmed = unicode::trim(p.text);
    const bool continuation = continues(trimmed);
    if (continuation && k > 0 && texts[k].empty()) --k;
    std::string& text = texts[k];
    if (!text.empty() && !continuation && !text.ends_with('(') && !text.ends_with('[') && !text.ends_with("“")) {
      text += ' ';
    }
    text += trimmed;
  }
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); })) {
    texts[0] = std::string(unicode::trim(transcript.text));
  }
  std::vector<std::optional<std::string>> out;
  for (std::string& t : texts) out.push_back(t.empty() ? std::nullopt : std::optional(std::move(t)));
  return out;
}

}  // namespace marvex_capture::keyframes
