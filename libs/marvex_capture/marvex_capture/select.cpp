#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <numeric>
#include <string_view>

#include "base/unicode_text.hpp"
#include "marvex_capture/keyframes.hpp"
#include "marvex_capture/sketch.hpp"

namespace marvex_capture::keyframes {
namespace {

namespace event = model::event;
namespace unicode = base::unicode;
using model::KeyframeReason;
using model::NormPoint;

constexpr std::uint64_t kNearMs = 750;
constexpr float kLookAlike = 0.03f;
constexpr float kSceneChange = 0.08f;
constexpr std::size_t kFillUpTo = 6;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t apart(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

struct Cue {
  float score;
  bool strong;
};

const std::map<std::string_view, Cue>& cue_words() {
  static const std::map<std::string_view, Cue> table = [] {
    std::map<std::string_view, Cue> t;
    const auto add = [&t](Cue cue, std::initializer_list<std::string_view> words) {
      for (std::string_view w : words) t.emplace(w, cue);
    };
    add({58, true}, {"now", "look", "watch", "ahora", "mira", "mire", "miren", "fíjate", "fijate", "maintenant",
                     "regarde", "regardez", "voilà", "voila", "jetzt", "schau", "schauen", "guck", "guckt", "agora",
                     "olha", "olhe", "veja", "ora", "adesso", "guarda", "guardate", "ecco"});
    add({56, true}, {"here", "aquí", "aqui", "ici", "voici", "qua"});
    add({44, false}, {"see", "there", "this", "these", "esto", "esta", "está", "este", "estos", "estas", "ahí",
                      "allí", "ves", "ceci", "là", "vois", "hier", "dies", "diese", "dieses", "dieser", "dort",
                      "siehst", "isto", "aí", "ali", "vê", "qui", "questo", "questa", "questi", "vedi"});
    add({42, false}, {"that", "those", "eso", "esa", "ese", "cela", "ça", "isso", "quello", "quella"});
    return t;
  }();
  return table;
}

// `word` without the characters that are neither letters nor digits at its ends.
std::string_view alphanumeric_core(std::string_view word) {
  std::size_t begin = word.size(), end = 0;
  for (const unicode::Char& ch : unicode::Chars(word)) {
    if (!unicode::is_alphanumeric(ch.c)) continue;
    begin = std::min(begin, ch.offset);
    end = ch.offset + ch.length;
  }
  return begin < end ? word.substr(begin, end - begin) : std::string_view{};
}

struct Candidate {
  std::vector<std::size_t> marks;
  std::string event;
  std::size_t frame = 0;
  std::uint64_t t0 = 0, t1 = 0;
  std::optional<NormPoint> cursor;
  float score = 0;
  KeyframeReason reason = KeyframeReason::initial;
};

struct SceneRun {
  std::uint64_t start, end;
  std::size_t frame;
  float peak;
};

struct Speech {
  std::uint64_t t;
  std::size_t count;
};

class Selector {
 public:
  Selector(std::span<const RgbaFrame> frames, std::vector<LumaSamples> samples)
      : frames_(frames), samples_(std::move(samples)) {}

  std::uint64_t frame_t(const Candidate& c) const { return frames_[c.frame].t; }
  std::uint64_t anchor(const Candidate& c) const { return std::min(frame_t(c), c.t0); }

  bool accept(const Candidate& c, const std::vector<Candidate>& selected) const {
    if (!c.marks.empty()) return true;
    const std::uint64_t t = frame_t(c);
    for (const Candidate& s : selected) {
      if (apart(t, frame_t(s)) < kNearMs) return false;
      if (s.marks.size() >= 2 && s.t0 <= t && t <= s.t1) return false;
    }
    if (c.reason == KeyframeReason::scene_change || c.reason == KeyframeReason::speech) {
      for (const Candidate& s : selected) {
        if (samples_difference(samples_[s.frame], samples_[c.frame]) < kLookAlike) return false;
      }
    }
    return true;
  }

  float difference(std::size_t a, std::size_t b) const { return samples_difference(samples_[a], samples_[b]); }
  const LumaSamples& samples(std::size_t i) const { return samples_[i]; }

 private:
  std::span<const RgbaFrame> frames_;
  std::vector<LumaSamples> samples_;
};

// Adds, one at a time, the candidate that best splits the worst stretch holding too many words
// or too much time without a key frame.
class Cover {
 public:
  Cover(const model::TranscriptData& transcript, std::uint64_t last_frame_t) {
    if (!transcript.words.empty()) {
      for (const auto& w : transcript.words) {
        if (has_alphanumeric(w.text)) speech_.push_back({w.t0, 1});
      }
    } else {
      for (const auto& s : transcript.segments) speech_.push_back({s.t0, word_count(s.text)});
    }
    std::sort(speech_.begin(), speech_.end(),
              [](const Speech& a, const Speech& b) { return a.t != b.t ? a.t < b.t : a.count < b.count; });
    sums_.push_back(0);
    for (const Speech& s : speech_) sums_.push_back(sums_.back() + s.count);
    end_ = std::max(last_frame_t, speech_.empty() ? 0 : speech_.back().t);
  }

  void run(const Selector& sel, std::vector<Candidate>& ranked, std::vector<bool>& gone, std::vector<Candidate>& selected,
           std::size_t max_keyframes) const {
    std::vector<bool> used(ranked.size(), false);
    while (selected.size() < max_keyframes) {
      std::vector<std::uint64_t> anchors;
      for (const Candidate& c : selected) anchors.push_back(sel.anchor(c));
      std::sort(anchors.begin(), anchors.end());
      const std::vector<std::uint64_t> bounds = boundaries(anchors);
      struct Stretch {
        float badness;
        std::uint64_t s, e;
      };
      std::vector<Stretch> stretches;
      for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const float b = badness(bounds[k], bounds[k + 1]);
        if (b > 1) stretches.push_back({b, bounds[k], bounds[k + 1]});
      }
      if (stretches.empty()) return;
      std::stable_sort(stretches.begin(), stretches.end(),
                       [](const Stretch& a, const Stretch& b) { return std::strong_order(a.badness, b.badness) > 0; });
      bool took = false;
      for (const Stretch& st : stretches) {
        struct Option {
          float x, y;
          bool weak;
          std::size_t position;
        };
        std::vector<Option> options;
        for (std::size_t p = 0; p < ranked.size(); ++p) {
          if (gone[p] || used[p]) continue;
          const std::uint64_t t = sel.anchor(ranked[p]);
          if (std::binary_search(anchors.begin(), anchors.end(), t) || t < st.s || t >= st.e) continue;
          std::vector<std::uint64_t> more = anchors;
          more.insert(std::upper_bound(more.begin(), more.end(), t), t);
          const std::vector<std::uint64_t> after = boundaries(more);
          const float x = worst_within(after, st.s, st.e);
          std::uint64_t a0 = st.s, b0 = st.e;
          for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            if (bounds[k] <= t && t < bounds[k + 1]) {
              a0 = bounds[k];
              b0 = bounds[k + 1];
              break;
            }
          }
          const float y = worst_within(after, a0, b0);
          if (!(x < st.badness)) continue;
          const bool weak = x > 0.75f * st.badness || y > 0.75f * badness(a0, b0);
          options.push_back({x, y, weak, p});
        }
        std::stable_sort(options.begin(), options.end(), [](const Option& a, const Option& b) {
          if (a.weak != b.weak) return !a.weak;
          if (!a.weak) return a.position < b.position;
          if (const auto o = std::strong_order(a.x, b.x); o != 0) return o < 0;
          return std::strong_order(a.y, b.y) < 0;
        });
        for (const Option& o : options) {
          if (gone[o.position]) {
            used[o.position] = true;
            continue;
          }
          if (!sel.accept(ranked[o.position], selected)) {
            used[o.position] = true;
            continue;
          }
          gone[o.position] = true;
          selected.push_back(ranked[o.position]);
          took = true;
          break;
        }
        if (took) break;
      }
      if (!took) return;
    }
  }

 private:
  std::vector<std::uint64_t> boundaries(const std::vector<std::uint64_t>& anchors) const {
    std::vector<std::uint64_t> b{0};
    b.insert(b.end(), anchors.begin(), anchors.end());
    b.push_back(saturating_add(end_, 1));
    return b;
  }
  std::size_t words(std::uint64_t s, std::uint64_t e) const {
    const auto below = [this](std::uint64_t t) {
      return static_cast<std::size_t>(
          std::lower_bound(speech_.begin(), speech_.end(), t, [](const Speech& x, std::uint64_t v) { return x.t < v; }) -
          speech_.begin());
    };
    const std::size_t hi = sums_[below(e)], lo = sums_[below(s)];
    return hi > lo ? hi - lo : 0;
  }
  float badness(std::uint64_t s, std::uint64_t e) const {
    const float by_words = static_cast<float>(words(s, e)) / 100.0f;
    const float by_time = static_cast<float>(e > s ? e - s : 0) / 35000.0f;
    return std::max(by_words, by_time);
  }
  float worst_within(const std::vector<std::uint64_t>& bounds, std::uint64_t s, std::uint64_t e) const {
    float worst = 0;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      if (bounds[k] >= s && bounds[k + 1] <= e) worst = std::max(worst, badness(bounds[k], bounds[k + 1]));
    }
    return worst;
  }

  std::vector<Speech> speech_;
  std::vector<std::size_t> sums_;
  std::uint64_t end_ = 0;
};

std::size_t frames_below(std::span<const RgbaFrame> sorted, std::uint64_t t) {
  return static_cast<std::size_t>(
      std::lower_bound(sorted.begin(), sorted.end(), t, [](const RgbaFrame& f, std::uint64_t v) { return f.t < v; }) -
      sorted.begin());
}

float global_change(const LumaSamples& a, const LumaSamples& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return std::clamp(sum / static_cast<float>(a.size()), 0.0f, 1.0f);
}

}  // namespace

std::vector<std::pair<model::Keyframe, RgbaFrame>> select_keyframes(std::span<const RgbaFrame> frames,
                                                                     std::span<const model::Stroke> strokes,
                                                                     std::vector<Mark>& marks,
                                                                     std::span<const model::InteractionEvent> events,
                                                                     const model::TranscriptData& transcript,
                                                                     std::size_t max_keyframes) {
  for (Mark& m : marks) m.frame.reset();
  if (frames.empty() || max_keyframes == 0) return {};

  // The frames usually come oldest first; only frames out of order are copied to sort them.
  std::vector<RgbaFrame> reordered;
  std::span<const RgbaFrame> sorted = frames;
  const auto by_time = [](const RgbaFrame& a, const RgbaFrame& b) { return a.t < b.t; };
  if (!std::is_sorted(frames.begin(), frames.end(), by_time)) {
    reordered.assign(frames.begin(), frames.end());
    std::stable_sort(reordered.begin(), reordered.end(), by_time);
    sorted = reordered;
  }
  const Selector sel(sorted, samples_of(sorted));
  const std::size_t last = sorted.size() - 1;

  const std::vector<model::InteractionEvent> settled = sketch::settled_events(events);
  std::vector<std::uint64_t> click_times;
  for (const auto& e : settled) {
    if (std::holds_alternative<event::Click>(e) || std::holds_alternative<event::Drag>(e)) {
      click_times.push_back(e.timestamp_ms());
    }
  }

  std::vector<Candidate> made;
  for (const auto& group : group_marks(marks, sorted, click_times, max_keyframes)) {
    Candidate c;
    c.marks = group;
    std::vector<std::string> texts;
    for (const std::size_t m : group) texts.push_back(sketch::describe_mark(marks[m]));
    c.event = fmt::format("{}", fmt::join(texts, "; "));
    c.frame = nearest_frame(sorted, marks[group.back()].t1);
    c.t0 = marks[group.front()].t0;
    c.t1 = marks[group.back()].t1;
    c.score = 100;
    c.reason = KeyframeReason::mark;
    made.push_back(std::move(c));
  }
  const std::size_t mark_candidates = made.size();

  std::vector<float> diffs;
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) diffs.push_back(sel.difference(i, i + 1));

  for (const auto& e : settled) {
    const auto* click = std::get_if<event::Click>(&e);
    const auto* drag = std::get_if<event::Drag>(&e);
    if (click || drag) {
      const std::uint64_t start = e.timestamp_ms();
      const std::uint64_t end = click ? click->t : drag->t1;
      const std::size_t below = frames_below(sorted, start);
      const std::size_t before = below == 0 ? 0 : below - 1;
      const std::size_t after =
          std::max(std::min(frames_below(sorted, end), last), nearest_frame(sorted, saturating_add(end, 250)));
      const float change = global_change(sel.samples(before), sel.samples(after));
      Candidate c;
      c.event = sketch::describe_event(e);
      c.frame = after;
      c.t0 = start;
      c.t1 = end;
      c.cursor = click ? NormPoint{click->x, click->y} : NormPoint{drag->x1, drag->y1};
      c.score = 60 + 30 * change;
      c.reason = KeyframeReason::click;
      made.push_back(std::move(c));
    } else if (const auto* point = std::get_if<event::Point>(&e)) {
      Candidate c;
      c.event = sketch::describe_event(e);
      c.frame = nearest_frame(sorted, point->t);
      c.t0 = c.t1 = point->t;
      c.cursor = NormPoint{point->x, point->y};
      c.score = 55;
      c.reason = KeyframeReason::laser;
      made.push_back(std::move(c));
    }
  }

  for (const model::Stroke& s : strokes) {
    if (!s.laser) continue;
    Candidate c;
    c.frame = nearest_frame(sorted, s.t1);
    c.t0 = s.t0;
    c.t1 = s.t1;
    c.event = "pointed at";
    if (s.on) c.event += fmt::format(" “{}”", *s.on);
    if (s.pts.size() >= 3) {
      const std::size_t at = (s.pts.size() / 3 - 1) * 3;
      c.cursor = NormPoint{static_cast<float>(s.pts[at]) / 10000.0f, static_cast<float>(s.pts[at + 1]) / 10000.0f};
      c.event += fmt::format(" (x {:.2f}, y {:.2f})", (*c.cursor)[0], (*c.cursor)[1]);
    }
    c.score = 55;
    c.reason = KeyframeReason::laser;
    made.push_back(std::move(c));
  }

  std::vector<SceneRun> runs;
  std::optional<SceneRun> open;
  for (std::size_t i = 0; i < diffs.size(); ++i) {
    if (diffs[i] > kSceneChange) {
      if (!open) {
        open = SceneRun{sorted[i].t, 0, i + 1, diffs[i]};
      } else {
        open->peak = std::max(open->peak, diffs[i]);
        open->frame = i + 1;
      }
    } else if (open) {
      open->end = sorted[open->frame].t;
      runs.push_back(*open);
      open.reset();
    }
  }
  if (open) {
    open->end = sorted[open->frame].t;
    runs.push_back(*open);
  }
  for (const SceneRun& run : runs) {
    const std::uint64_t t = sorted[run.frame].t;
    const bool in_mark = std::any_of(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(mark_candidates),
                                     [t](const Candidate& m) { return m.t0 <= t && t <= m.t1; });
    if (in_mark) continue;
    Candidate c;
    c.event = "scene changed";
    c.frame = run.frame;
    c.t0 = run.start;
    c.t1 = run.end;
    c.score = 40 + 40 * run.peak;
    c.reason = KeyframeReason::scene_change;
    made.push_back(std::move(c));
  }

  if (!transcript.estimated) {
    for (const auto& w : transcript.words) {
      const std::string lowered = unicode::to_lower(alphanumeric_core(w.text));
      const auto cue = cue_words().find(lowered);
      if (cue == cue_words().end()) continue;
      const std::uint64_t t = w.t0;
      const SceneRun* nearest = nullptr;
      for (const SceneRun& run : runs) {
        if (saturating_add(run.start, 300) < t || run.start > saturating_add(t, 1200)) continue;
        if (!nearest || apart(run.start, t) < apart(nearest->start, t)) nearest = &run;
      }
      Candidate c;
      c.t0 = c.t1 = t;
      c.reason = KeyframeReason::speech;
      if (nearest) {
        c.frame = nearest->frame;
        c.score = std::max(cue->second.score, 40 + 40 * nearest->peak) + (cue->second.strong ? 6.0f : 1.0f);
        c.event = fmt::format("said “{}” as the screen changed", cue->first);
      } else {
        c.frame = nearest_frame(sorted, saturating_add(t, 150));
        c.score = cue->second.score;
        c.event = fmt::format("said “{}”", cue->first);
      }
      made.push_back(std::move(c));
    }
  }

  if (made.empty()) {
    Candidate c;
    c.event = "initial view";
    c.frame = sorted.size() / 2;
    c.t0 = c.t1 = sorted[c.frame].t;
    made.push_back(std::move(c));
  }

  const auto weak_cue = [](const Candidate& c) {
    return c.reason == KeyframeReason::speech && !std::string_view(c.event).ends_with("as the screen changed");
  };
  std::vector<Candidate> ranked = std::move(made);
  std::stable_sort(ranked.begin(), ranked.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.marks.empty() != b.marks.empty()) return !a.marks.empty();
    if (weak_cue(a) != weak_cue(b)) return !weak_cue(a);
    if (const auto o = std::strong_order(a.score, b.score); o != 0) return o > 0;
    return sel.frame_t(a) < sel.frame_t(b);
  });

  std::vector<bool> gone(ranked.size(), false);
  std::vector<Candidate> selected;
  for (std::size_t p = 0; p < ranked.size() && selected.size() < max_keyframes && !ranked[p].marks.empty(); ++p) {
    selected.push_back(ranked[p]);
    gone[p] = true;
  }
  if (selected.empty()) {
    selected.push_back(ranked[0]);
    gone[0] = true;
  }
  if (selected.size() < max_keyframes) Cover(transcript, sorted.back().t).run(sel, ranked, gone, selected, max_keyframes);
  const std::size_t fill = std::min(max_keyframes, kFillUpTo);
  for (std::size_t p = 0; p < ranked.size() && selected.size() < fill; ++p) {
    if (gone[p] || !sel.accept(ranked[p], selected)) continue;
    selected.push_back(ranked[p]);
    gone[p] = true;
  }

  const auto is_speech = [](const Candidate& c) { return c.reason == KeyframeReason::speech; };
  if (selected.size() >= 2 && !std::all_of(selected.begin(), selected.end(), is_speech)) {
    std::vector<Candidate> kept;
    for (const Candidate& c : selected) {
      const bool alike = is_speech(c) && std::any_of(selected.begin(), selected.end(), [&](const Candidate& o) {
                           return !is_speech(o) && sel.difference(o.frame, c.frame) < kLookAlike;
                         });
      if (!alike) kept.push_back(c);
    }
    selected = std::move(kept);
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [&](const Candidate& a, const Candidate& b) { return sel.frame_t(a) < sel.frame_t(b); });

  std::vector<std::uint64_t> times, anchors;
  for (const Candidate& c : selected) {
    times.push_back(sel.frame_t(c));
    anchors.push_back(sel.anchor(c));
  }
  std::vector<std::optional<std::string>> said = said_per_keyframe(times, anchors, transcript);

  std::vector<std::pair<model::Keyframe, RgbaFrame>> out;
  for (std::size_t k = 0; k < selected.size(); ++k) {
    const Candidate& c = selected[k];
    model::Keyframe kf;
    kf.index = k + 1;
    kf.t = sel.frame_t(c);
    kf.reason = c.reason;
    kf.file = fmt::format("frames/frame-{:02}.png", k + 1);
    kf.event = c.event;
    kf.said = std::move(said[k]);
    kf.cursor = c.cursor;
    if (!c.marks.empty()) kf.mark_id = marks[c.marks.front()].id;
    for (const std::size_t m : c.marks) marks[m].frame = kf.file;
    out.emplace_back(std::move(kf), sorted[c.frame]);
  }
  return out;
}

}  // namespace marvex_capture::keyframes
