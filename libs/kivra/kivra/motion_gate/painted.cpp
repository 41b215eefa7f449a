// Painted values: every painted channel of an element judged frame to frame through the series
// detector (snaps, flashes, changes that land twice), surfaces that trade places in the paint
// order, and the motion allowances that elements declare.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/series.hpp"

namespace kivra::motion_gate::check::painted {

namespace {

constexpr std::string_view kNone = "\u2013";

std::uint16_t allowance_bits(std::string_view kind) {
  struct Bits {
    std::string_view kind;
    std::uint16_t bits;
  };
  static constexpr std::array<Bits, 17> table{{{"overshoot", 0x01},
                                               {"reversal", 0x06},
                                               {"jiggle", 0x04},
                                               {"jerk", 0x08},
                                               {"stop-start", 0x08},
                                               {"jump", 0x10},
                                               {"offset-jump", 0x10},
                                               {"appear-then-jump", 0x10},
                                               {"changes-twice", 0x10},
                                               {"snap", 0x30},
                                               {"pop-in", 0x20},
                                               {"pop-out", 0x20},
                                               {"cut-exit", 0x20},
                                               {"fade-snap", 0x20},
                                               {"text-swap", 0x20},
                                               {"flash", 0x40},
                                               {"flicker", 0x40}}};
  for (const Bits& b : table) {
    if (b.kind == kind) return b.bits;
  }
  return 0;
}

const paint::Paint* paint_in(const Track& track, std::uint64_t frame) {
  const auto i = sample_index(track, frame);
  if (!i || *i >= track.paints.size() || !track.paints[*i]) return nullptr;
  return &*track.paints[*i];
}

bool inputs_in(const Recording& rec, std::uint64_t from, std::uint64_t to) {
  return std::ranges::any_of(rec.inputs, [&](const auto& in) { return in.first >= from && in.first <= to; });
}
std::size_t inputs_count(const Recording& rec, std::uint64_t from, std::uint64_t to) {
  return static_cast<std::size_t>(
      std::ranges::count_if(rec.inputs, [&](const auto& in) { return in.first >= from && in.first <= to; }));
}
bool instant_at(const Recording& rec, std::uint64_t f) { return f < rec.instant.size() && rec.instant[f]; }
bool after_load(const Recording& rec, std::uint64_t f) {
  return std::ranges::any_of(rec.loads, [&](std::uint64_t d) { return d <= f && f <= d + 2; });
}

// The visible box clipped to the window.
std::pair<float, float> clipped_size(const Snap& s, float view_w, float view_h) {
  const Rect& v = s.visible;
  const float x0 = std::max(v[0], 0.0F);
  const float y0 = std::max(v[1], 0.0F);
  const float x1 = std::min(v[0] + v[2], view_w);
  const float y1 = std::min(v[1] + v[3], view_h);
  return {std::max(x1 - x0, 0.0F), std::max(y1 - y0, 0.0F)};
}

float overlap(const Rect& a, const Rect& b) {
  const float w = std::max(0.0F, std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]));
  const float h = std::max(0.0F, std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]));
  return w * h;
}

bool same_measures(const paint::Paint& a, const paint::Paint& b) { return !paints_differ(a, b); }

using Measures = std::array<series::Value, 13>;

// The bits of the fields the channels measure: two paints with the same bits measure alike.
struct MeasuredBits {
  std::array<std::uint32_t, 43> words{};
  friend bool operator==(const MeasuredBits&, const MeasuredBits&) = default;
};

MeasuredBits measured_bits(const paint::Paint& p) {
  MeasuredBits out;
  std::size_t i = 0;
  const auto put = [&](float v) { out.words[i++] = std::bit_cast<std::uint32_t>(v); };
  for (const paint::Colour* c : {&p.fill, &p.border, &p.text_color, &p.shadow, &p.gradient, &p.gradient_end, &p.outline}) {
    for (const float v : *c) put(v);
  }
  for (const float v : {p.radius, p.border_width, p.blur, p.backdrop_blur, p.shadow_blur}) put(v);
  out.words[i++] = p.effect.has_value() ? 1U : 0U;
  for (const float v : p.effect.value_or(std::array<float, 4>{})) put(v);
  out.words[i++] = p.image.has_value() ? 1U : 0U;
  const auto [i1, i2] = p.image.value_or(std::pair<std::uint64_t, std::uint64_t>{});
  for (const std::uint64_t v : {i1, i2}) {
    out.words[i++] = static_cast<std::uint32_t>(v);
    out.words[i++] = static_cast<std::uint32_t>(v >> 32);
  }
  return out;
}

struct BitsHash {
  std::size_t operator()(const MeasuredBits& b) const {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint32_t w : b.words) h = (h ^ w) * 0x100000001b3ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Frames [from, to) shown with one run of the column's paint.
struct Piece {
  std::size_t from = 0;
  std::size_t to = 0;
  std::uint32_t run = 0;
  std::uint16_t at_once = 0;
  const paint::Paint* paint = nullptr;
  std::size_t measure = 0;
};

// The shown frames cut into pieces, as the table holds them.
void pieces_of(const std::vector<Shown>& table, std::vector<Piece>& pieces) {
  pieces.clear();
  for (std::size_t f = 0; f < table.size(); ++f) {
    if (!table[f].paint) continue;
    if (!pieces.empty() && pieces.back().to == f && table[f - 1].run == table[f].run) {
      ++pieces.back().to;
    } else {
      pieces.push_back(Piece{f, f + 1, table[f].run, table[f].paint->at_once, table[f].paint});
    }
  }
}

// What the value pass of one track works in, kept from track to track for its room.
struct Room {
  std::vector<Shown> table;
  std::vector<std::size_t> measure_of_run;
  std::vector<std::optional<series::Value>> values;
  std::vector<Measures> measures;
  std::vector<const paint::Paint*> measured;
  // Every distinct paint's measures, over all tracks: rows of a list share their few paints.
  std::unordered_map<MeasuredBits, Measures, BitsHash> known;
  std::vector<std::size_t> stepped;
  // The shown frames by run of paint, as `fill_shown` cut them while it wrote the table (or none
  // where the snaps' frames go back: the table then cuts them).
  std::vector<Piece> pieces;
  bool cut = false;
  std::vector<std::optional<std::string>> texts;
};

bool has_nan(const series::Value& v) { return !series::same(v, v); }

// Whether some two of the track's paints differ in a measured field: where none does (the paint
// order, the allowances or the fill pair changed alone), no channel can step.
bool measures_change(const Track& track) {
  const paint::Paint* first = nullptr;
  for (const auto& p : track.paints.values()) {
    if (!p) continue;
    if (first == nullptr) {
      first = &*p;
    } else if (paints_differ(*first, *p)) {
      return true;
    }
  }
  return false;
}

void value_pass(const Recording& rec, std::size_t t, Room& room, const series::Limits& lim, TrackFindings& out) {
  const Track& track = rec.tracks[t];
  const std::vector<Shown>& table = room.table;
  const std::size_t n = table.size();
  // Each run's measures once: a still element repeats its paint frame after frame, and the
  // column holds it as one run. A run that measures as the one before shares its measures.
  std::vector<Measures>& measures = room.measures;
  measures.clear();
  constexpr std::size_t kUnmeasured = ~std::size_t{0};
  std::vector<std::size_t>& measure_of_run = room.measure_of_run;
  measure_of_run.assign(track.paints.values().size(), kUnmeasured);
  // The paint each measure was taken of: a paint that goes back to one of the last few (a hover
  // on and off) takes that one's measures.
  constexpr std::size_t kRecent = 4;
  std::vector<const paint::Paint*>& measured = room.measured;
  measured.clear();
  std::vector<Piece>& pieces = room.pieces;
  if (!room.cut) pieces_of(table, pieces);
  for (Piece& piece : pieces) {
    std::size_t& of_run = measure_of_run[piece.run];
    if (of_run == kUnmeasured) {
      const paint::Paint& p = *piece.paint;
      const auto recent = measured.end() - static_cast<std::ptrdiff_t>(std::min(measured.size(), kRecent));
      const auto same = std::find_if(recent, measured.end(), [&](const paint::Paint* m) { return same_measures(*m, p); });
      if (same != measured.end()) {
        of_run = static_cast<std::size_t>(same - measured.begin());
      } else {
        const auto [at, fresh] = room.known.try_emplace(measured_bits(p));
        if (fresh) {
          for (std::size_t k = 0; k < paint::CHANNELS.size(); ++k) at->second[k] = paint::CHANNELS[k].measure(p);
        }
        measures.push_back(at->second);
        measured.push_back(&p);
        of_run = measures.size() - 1;
      }
    }
    piece.measure = of_run;
  }
  // The measures of a shown frame's piece.
  const auto measure_at = [&](std::size_t f) {
    return std::prev(std::ranges::upper_bound(pieces, f, {}, &Piece::from))->measure;
  };
  std::vector<std::optional<series::Value>>& values = room.values;
  values.resize(n);
  std::vector<std::size_t>& stepped = room.stepped;
  std::optional<std::string> element;
  // Only a paint that declares an allowance excuses a finding.
  const auto paints = track.paints.values();
  const bool allows = std::ranges::any_of(paints, [](const auto& p) { return p && p->allow != 0; });
  for (std::size_t k = 0; k < paint::CHANNELS.size(); ++k) {
    const paint::Channel& channel = paint::CHANNELS[k];
    // A channel every distinct paint measures alike never steps.
    if (std::ranges::all_of(measures, [&](const auto& m) { return m[k] == measures.front()[k]; })) continue;
    const std::uint16_t bit = static_cast<std::uint16_t>(1U << k);
    const auto held = [&](std::size_t f) { return table[f].paint && (table[f].paint->at_once & bit) == 0; };
    // Where some measure is not a number, no frame equals the one before: every frame is judged.
    const bool dense = std::ranges::any_of(measures, [&](const auto& m) { return has_nan(m[k]); });
    stepped.clear();
    if (!dense) {
      // Within a run the paint holds: only the frames where the run changes can step.
      for (std::size_t p = 1; p < pieces.size(); ++p) {
        const Piece& was = pieces[p - 1];
        const Piece& now = pieces[p];
        if (was.to == now.from && ((was.at_once | now.at_once) & bit) == 0 &&
            !series::same(measures[was.measure][k], measures[now.measure][k])) {
          stepped.push_back(now.from);
        }
      }
      // A channel that never steps between two frames has no event.
      if (stepped.empty()) continue;
    }
    // Where some measure is not a number, the frames are read one by one for a step.
    bool moves = !dense;
    if (dense) {
      std::optional<std::size_t> prev_measure;
      for (std::size_t f = 0; f < n; ++f) {
        if (!held(f)) {
          values[f].reset();
          prev_measure.reset();
          continue;
        }
        const std::size_t m = measure_at(f);
        values[f] = measures[m][k];
        if (prev_measure && (*prev_measure != m && measures[*prev_measure][k] != measures[m][k])) moves = true;
        prev_measure = m;
      }
    } else {
      // Piece by piece: a frame holds its piece's value, or none.
      std::size_t f = 0;
      for (const Piece& piece : pieces) {
        for (; f < piece.from; ++f) values[f].reset();
        if ((piece.at_once & bit) != 0) {
          for (; f < piece.to; ++f) values[f].reset();
          continue;
        }
        const series::Value v = measures[piece.measure][k];
        for (; f < piece.to; ++f) values[f] = v;
      }
      for (; f < n; ++f) values[f].reset();
    }
    if (!moves) continue;
    const auto own = [&](std::size_t j) {
      const Shown& e = table[j];
      if (!e.paint) return 0.0F;
      const auto [w, h] = clipped_size(*e.snap, rec.view_w, rec.view_h);
      return channel.weight(*e.paint, w, h) * std::min(e.snap->opacity, 1.0F);
    };
    const auto weight = [&](std::size_t f) { return std::max(own(f), f > 0 ? own(f - 1) : 0.0F); };
    // Each distinct paint's text of the channel, once.
    std::vector<std::optional<std::string>>& texts = room.texts;
    texts.assign(measures.size(), std::nullopt);
    static const std::string none(kNone);
    const auto text = [&](std::size_t j) -> const std::string& {
      if (j >= n || !table[j].paint) return none;
      auto& cached = texts[measure_at(j)];
      if (!cached) cached = paint::value(*table[j].paint, channel.name);
      return *cached;
    };
    const std::vector<series::Event> events =
        dense ? series::events(values, lim, weight) : series::events_at(values, stepped, lim, weight);
    for (const series::Event& e : events) {
      const std::uint64_t at = e.at;
      if (e.kind == "snap" && (inputs_in(rec, at == 0 ? 0 : at - 1, at) || instant_at(rec, at))) continue;
      if (e.kind == "flash" && inputs_count(rec, e.from + 1, e.to) > 1) continue;
      if (e.kind == "changes-twice" && inputs_in(rec, e.from + 1, e.to)) continue;
      if (k == 0) {
        const std::size_t lo = e.kind == "snap" ? std::max<std::size_t>(1, at) : std::max<std::size_t>(1, e.from + 1);
        const std::size_t hi = e.kind == "snap" ? at : e.to;
        bool paired = false;
        for (std::size_t j = lo; j <= hi && j < n && !paired; ++j) {
          paired = table[j].paint && table[j - 1].paint && table[j].paint->fill_pair != table[j - 1].paint->fill_pair;
        }
        if (paired) continue;
      }
      if ((allows && excused(track, at, e.kind)) || after_load(rec, at)) continue;
      std::string detail;
      if (e.kind == "snap") {
        // The most frequent finding, put together without a format.
        const std::string& was = text(at - 1);
        const std::string& now = text(at);
        detail.reserve(channel.name.size() + was.size() + now.size() + 20);
        detail.append(channel.name).append(" ").append(was).append(" → ").append(now).append(" in one frame");
      } else if (e.kind == "flash") {
        detail = fmt::format("{} {} → {} → {} over frames {}–{}", channel.name, text(e.from), text(at), text(e.to), e.from, e.to);
      } else {
        detail = fmt::format("{} {} → {}, rests, then → {} over frames {}–{}", channel.name, text(e.from), text(at - 1),
                             text(e.to), e.from, e.to);
      }
      if (!element) element = short_name(track.name);
      out.emplace_back(t, Finding{*element, std::move(detail), e.kind, at});
    }
  }
}

std::uint64_t z_change(std::uint32_t now, std::uint32_t before) { return now > before ? now - before : before - now; }

bool nested(std::string_view a, std::string_view b) {
  return a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/';
}

// The frames after the warm-up at which the track's paint order differs from its order one frame
// before: only there can two surfaces trade places.
void z_moves(const Recording& rec, const Track& track, std::vector<std::uint64_t>& out) {
  for (std::size_t i = 1; i < track.snaps.size() && i < track.paints.size(); ++i) {
    // Within a run the paint, and so its order, holds.
    if (track.paints.run(i) == track.paints.run(i - 1)) continue;
    const std::uint64_t f = track.snaps[i].first;
    if (f <= rec.warmup || f >= rec.frames || track.snaps[i - 1].first + 1 != f) continue;
    const auto& now = track.paints[i];
    const auto& was = track.paints[i - 1];
    if (now && was && now->z_order != was->z_order) out.push_back(f);
  }
}

// `moves`: the frames at which some track's paint order moved, any order, repeats allowed.
void z_pass(const Recording& rec, std::size_t window, std::vector<std::uint64_t> moves, TrackFindings& out) {
  if (rec.frames == 0) return;
  std::ranges::sort(moves);
  moves.erase(std::ranges::unique(moves).begin(), moves.end());
  std::unordered_set<std::uint64_t> reported;
  // The previous frame's surface of each track, by track index.
  std::vector<const SolidSurface*> before(rec.tracks.size(), nullptr);
  std::vector<bool> moved;
  std::vector<SolidSurface> previous;
  std::vector<SolidSurface> current;
  for (const std::uint64_t f : moves) {
    previous = surfaces(rec, f - 1);
    current = surfaces(rec, f);
    std::ranges::fill(before, nullptr);
    for (const SolidSurface& s : previous) before[s.track] = &s;
    // Only a surface whose own order moved can change places with another.
    moved.assign(current.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < current.size(); ++i) {
      const SolidSurface* was = before[current[i].track];
      moved[i] = was != nullptr && was->z_order != current[i].z_order;
      any = any || moved[i];
    }
    if (any && !inputs_in(rec, f - 1, f)) {
      for (std::size_t i = 0; i < current.size(); ++i) {
        for (std::size_t j = i + 1; j < current.size(); ++j) {
          if (!moved[i] && !moved[j]) continue;
          const SolidSurface& a = current[i];
          const SolidSurface& b = current[j];
          if (before[a.track] == nullptr || before[b.track] == nullptr) continue;
          const SolidSurface& a0 = *before[a.track];
          const SolidSurface& b0 = *before[b.track];
          if ((a.z_order > b.z_order) != !(a0.z_order > b0.z_order)) continue;
          if (overlap(a.visible, b.visible) < 64.0F || overlap(a0.visible, b0.visible) < 64.0F) continue;
          const Track& ta = rec.tracks[a.track];
          const Track& tb = rec.tracks[b.track];
          if (nested(ta.name, tb.name) || nested(tb.name, ta.name)) continue;
          const std::uint64_t key = (std::min(a.track, b.track) << 32) ^ std::max(a.track, b.track);
          if (reported.contains(key)) continue;
          std::string_view kind = "snap";
          std::string suffix;
          const std::uint64_t end = std::min<std::uint64_t>(f + window + 1, rec.frames);
          for (std::uint64_t g = f + 1; g < end; ++g) {
            const paint::Paint* ga = paint_in(ta, g);
            const paint::Paint* gb = paint_in(tb, g);
            if (ga == nullptr || gb == nullptr) continue;
            if ((gb->z_order < ga->z_order) == (b0.z_order < a0.z_order)) {
              kind = "flash";
              suffix = fmt::format(", and back at frame {}", g);
              break;
            }
          }
          if (kind == "snap" && instant_at(rec, f)) continue;
          const bool b_moved_more = z_change(b.z_order, b0.z_order) > z_change(a.z_order, a0.z_order);
          const SolidSurface& subject = b_moved_more ? b : a;
          const SolidSurface& other = b_moved_more ? a : b;
          const Track& ts = rec.tracks[subject.track];
          if (excused(ts, f, kind)) continue;
          reported.insert(key);
          out.emplace_back(subject.track,
                           Finding{short_name(ts.name),
                                   fmt::format("z-order: paints {} {} in one frame{}",
                                               subject.z_order > other.z_order ? "over" : "under",
                                               short_name(rec.tracks[other.track].name), suffix),
                                   kind, f});
        }
      }
    }
  }
}

// The frames in which the track's paint is judged, into `out` (one entry a frame, written over);
// how many there are. With `pieces`, those frames cut by run of paint as well: `cut` tells
// whether they are (snaps in order of their frames).
std::size_t fill_shown(const Recording& rec, const Track& track, std::vector<Shown>& out, std::vector<Piece>* pieces = nullptr,
                       bool* cut = nullptr) {
  out.assign(rec.frames, Shown{});
  const float faint = limit("faint");
  std::size_t shown = 0;
  // A box that holds from frame to frame keeps its area.
  const Rect* last_box = nullptr;
  float last_area = 0.0F;
  bool ordered = pieces != nullptr;
  if (pieces != nullptr) pieces->clear();
  std::uint64_t last_frame = 0;
  const std::size_t count = std::min(track.snaps.size(), track.paints.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& [f, s] = track.snaps[i];
    if (i > 0 && f <= last_frame) ordered = false;
    last_frame = f;
    if (f >= rec.frames || f < rec.warmup) continue;
    const PaintColumn::Entry& paint = track.paints[i];
    // A paint the runtime applied as an instant change has no value of its own.
    if (!paint || paint->instant) continue;
    if (!(s.opacity > 0.02F) || s.opacity < faint || (s.flags & (kExiting | kIntent)) != 0) continue;
    if (last_box == nullptr || std::memcmp(last_box, &s.visible, sizeof(Rect)) != 0) {
      last_area = visible_area(s, rec.view_w, rec.view_h);
      last_box = &s.visible;
    }
    if (last_area < 1.0F) continue;
    const std::uint32_t run = track.paints.run(i);
    out[f] = Shown{&*paint, &s, run};
    ++shown;
    if (!ordered) continue;
    if (!pieces->empty() && pieces->back().to == f && pieces->back().run == run) {
      ++pieces->back().to;
    } else {
      pieces->push_back(Piece{f, f + 1, run, paint->at_once, &*paint});
    }
  }
  if (cut != nullptr) *cut = ordered;
  return shown;
}

}  // namespace

bool paints_differ(const paint::Paint& a, const paint::Paint& b) {
  const auto colours = [](const paint::Colour& x, const paint::Colour& y) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!(x[i] == y[i])) return true;
    }
    return false;
  };
  if (colours(a.fill, b.fill) || colours(a.border, b.border) || colours(a.text_color, b.text_color) ||
      colours(a.shadow, b.shadow) || colours(a.gradient, b.gradient) || colours(a.outline, b.outline) ||
      colours(a.gradient_end, b.gradient_end)) {
    return true;
  }
  if (!(a.radius == b.radius) || !(a.border_width == b.border_width) || !(a.blur == b.blur) ||
      !(a.backdrop_blur == b.backdrop_blur) || !(a.shadow_blur == b.shadow_blur)) {
    return true;
  }
  if (a.effect.has_value() != b.effect.has_value()) return true;
  if (a.effect && colours(*a.effect, *b.effect)) return true;
  return a.image != b.image;
}

bool excused(const Track& track, std::uint64_t frame, std::string_view kind) {
  const std::uint16_t bits = allowance_bits(kind);
  if (bits == 0) return false;
  for (const std::uint64_t f : {frame == 0 ? std::uint64_t{0} : frame - 1, frame}) {
    if (const paint::Paint* p = paint_in(track, f); p != nullptr && (p->allow & bits) != 0) return true;
  }
  return false;
}

void drop_allowed(const Recording& rec, std::vector<Finding>& findings) {
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const auto values = rec.tracks[t].paints.values();
    if (std::ranges::any_of(values, [](const auto& p) { return p && p->allow != 0; })) {
      groups[short_name(rec.tracks[t].name)].push_back(t);
    }
  }
  if (groups.empty()) return;
  std::erase_if(findings, [&](const Finding& f) {
    const auto group = groups.find(f.element);
    if (group == groups.end()) return false;
    return std::ranges::any_of(group->second, [&](std::size_t t) { return excused(rec.tracks[t], f.frame, f.kind); });
  });
}

std::vector<Shown> shown_frames(const Recording& rec, const Track& track) {
  std::vector<Shown> out;
  shown_frames_into(rec, track, out);
  return out;
}

void shown_frames_into(const Recording& rec, const Track& track, std::vector<Shown>& out) { (void)fill_shown(rec, track, out); }

std::vector<SolidSurface> surfaces(const Recording& rec, std::uint64_t frame) {
  std::vector<SolidSurface> out;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    if (auto s = solid_surface(rec, frame, t, rec.tracks[t])) out.push_back(*s);
  }
  return out;
}

TrackFindings painted(const Recording& rec, const std::unordered_set<std::size_t>& looping) {
  series::Limits lim;
  lim.rest_min = 2;
  lim.rest_max = series::frames_of(rec.hz, limit("changes-twice"));
  lim.window = series::frames_of(rec.hz, 0.4);
  lim.snap = limit("snap");
  lim.flash = limit("flash");
  lim.still = 0.04F;
  TrackFindings out;
  std::vector<std::uint64_t> moves;
  Room room;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const Track& track = rec.tracks[t];
    // A paint that never changed neither steps nor moves in the paint order.
    if (track.paints.values().size() < 2) continue;
    // A track whose paint is judged has its snaps at hand for the order's moves after it.
    const bool judged = !looping.contains(t) && measures_change(track) &&
                        fill_shown(rec, track, room.table, &room.pieces, &room.cut) != 0;
    z_moves(rec, track, moves);
    if (judged) value_pass(rec, t, room, lim, out);
  }
  z_pass(rec, lim.window, std::move(moves), out);
  return out;
}

}  // namespace kivra::motion_gate::check::painted
