// A scroll moves the kept picture. When records that changed since the last frame are the same
// records moved by one whole-pixel step inside one clip (a scroll view's content), and what the
// move leaves to draw is less than the clip, the picture's pixels inside that clip are copied by
// the step on the GPU, and only what the copy cannot bring is drawn again: the strip that came
// into view, the clip's fade bands and rounded corners, the records that changed otherwise, and
// whatever lies over the moved content without moving with it (a sticky header, the scroll bar,
// an overlay). A pixel the copy brings is covered, in both frames, by the same moved records in
// the same order over one uniform fill or the clear colour, so it equals the frame drawn whole.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

namespace {

// A scroll with fewer moved records than this is drawn as any other change.
constexpr std::uint32_t kFewestMoved = 4;
// New records sampled for the scroll's step, and the old records that look alike each is paired
// with at most.
constexpr std::uint32_t kSamples = 256;
constexpr std::size_t kTwins = 8;
// Steps tried, most often seen first.
constexpr std::size_t kCandidates = 3;

bool shift_same(const Instance& a, const Instance& b) { return std::memcmp(&a, &b, sizeof(Instance)) == 0; }

bool shift_whole(float v) { return std::isfinite(v) && std::floor(v) == v; }

Box shift_meet(const Box& a, const Box& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

bool shift_empty(const Box& b) { return !(b[2] > b[0] && b[3] > b[1]); }

Box shift_by(const Box& b, float dx, float dy) { return {b[0] + dx, b[1] + dy, b[2] + dx, b[3] + dy}; }

// Kinds whose picture moves with their rect alone: no layer scope, effect slot or backdrop.
bool shift_kind(const Instance& r) {
  const float k = r.params[1];
  return k == 0.0F || k == 1.0F || k == 2.0F || k == 3.0F || k == 4.0F || k == 7.0F || k == 10.0F || k == 11.0F;
}

// `now` is `old` moved by a whole-pixel step, its clip either the same (a scroll view's own
// clip) or moved with it. A fade and a rounded clip stay with the clip they are measured from:
// one that moved keeps its fade words; in one that stayed they may change (a fade that grows as
// content goes out of view past an edge), which only the edges' bands show.
struct Moved {
  float dx = 0;
  float dy = 0;
  bool same_clip = false;
};
std::optional<Moved> moved_by(const Instance& old, const Instance& now) {
  if (!shift_kind(old) || !shift_kind(now)) return std::nullopt;
  if (std::memcmp(&old.rect[2], &now.rect[2], 2 * sizeof(float)) != 0) return std::nullopt;
  if (std::memcmp(&old.radii, &now.radii, offsetof(Instance, clip) - offsetof(Instance, radii)) != 0) return std::nullopt;
  const float dx = now.rect[0] - old.rect[0];
  const float dy = now.rect[1] - old.rect[1];
  if (!shift_whole(dx) || !shift_whole(dy) || (dx == 0.0F && dy == 0.0F)) return std::nullopt;
  // The step must move the record exactly (no rounding in either direction).
  if (old.rect[0] + dx != now.rect[0] || old.rect[1] + dy != now.rect[1]) return std::nullopt;
  if (old.clip == now.clip) return Moved{dx, dy, true};
  const Vec4 moved{old.clip[0] + dx, old.clip[1] + dy, old.clip[2] + dx, old.clip[3] + dy};
  if (moved == now.clip && old.fade == now.fade) return Moved{dx, dy, false};
  return std::nullopt;
}

std::uint64_t shift_hash(const std::byte* p, std::size_t n) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p), n));
}

// A record's bytes, hashed.
std::uint64_t shift_bytes(const Instance& r) { return shift_hash(reinterpret_cast<const std::byte*>(&r), sizeof r); }

// What a record draws apart from where: its size and everything but its place, clip and fade.
std::uint64_t shift_look(const Instance& r) {
  const auto* p = reinterpret_cast<const std::byte*>(&r);
  const std::uint64_t size = shift_hash(p + offsetof(Instance, rect) + 2 * sizeof(float), 2 * sizeof(float));
  return size ^ (shift_hash(p + offsetof(Instance, radii), offsetof(Instance, clip) - offsetof(Instance, radii)) * 31);
}

float shift_half(std::uint32_t bits) {
  const std::uint32_t exponent = (bits >> 10) & 0x1FU;
  const float mantissa = static_cast<float>(bits & 0x3FFU);
  const float magnitude = exponent == 0 ? std::ldexp(mantissa, -24)
                          : exponent == 31 ? std::numeric_limits<float>::infinity()
                                           : std::ldexp(1024.0F + mantissa, static_cast<int>(exponent) - 25);
  return (bits & 0x8000U) != 0 ? -magnitude : magnitude;
}

// How far in from each edge of a record's clip (left, top, right, bottom) its fade words may
// change what it draws: the fade's widths, and a rounded clip's largest corner at the top and the
// bottom (bands the width of the clip, so that the corners lie in them). Pixels that far in stay
// where the clip is while the content moves, so they are drawn again.
std::array<float, 4> shift_bands(const std::array<std::uint32_t, 4>& fade) {
  float corner = 0.0F;
  const std::uint32_t r = fade[3];
  if (r != 0U) {
    if ((r & (3U << 29)) == (3U << 29)) {
      const float unit = (r & (1U << 28)) != 0U ? 2.0F : 0.5F;
      for (int i = 0; i < 4; ++i) corner = std::max(corner, static_cast<float>((r >> (7 * i)) & 0x7FU) * unit);
    } else {
      corner = std::fabs(std::bit_cast<float>(r));
    }
    // A continuous corner reaches further than its radius.
    corner = 2.0F * corner;
  }
  const std::array<float, 4> widths{shift_half(fade[0] & 0xFFFFU), shift_half(fade[0] >> 16), shift_half(fade[1] & 0xFFFFU),
                                    shift_half(fade[1] >> 16)};
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const float w = std::isfinite(widths[i]) ? std::fabs(widths[i]) : 1e9F;
    const float reach = i % 2 == 1 ? std::max(w, corner) : w;
    out[i] = reach > 0.0F ? std::ceil(reach) + 1.0F : 0.0F;
  }
  return out;
}

// A step's hash: its move, the clip it moves in and the clip's fade words before and after.
// Adding zero makes -0 the +0 that compares equal to it.
std::uint64_t step_hash(float dx, float dy, const Vec4& clip, const std::array<std::uint32_t, 4>& was,
                        const std::array<std::uint32_t, 4>& is) {
  std::array<std::uint32_t, 14> words{};
  const std::array<float, 6> floats{dx + 0.0F, dy + 0.0F, clip[0] + 0.0F, clip[1] + 0.0F, clip[2] + 0.0F, clip[3] + 0.0F};
  for (std::size_t k = 0; k < floats.size(); ++k) words[k] = std::bit_cast<std::uint32_t>(floats[k]);
  std::ranges::copy(was, words.begin() + 6);
  std::ranges::copy(is, words.begin() + 10);
  return shift_hash(reinterpret_cast<const std::byte*>(words.data()), sizeof words);
}


// What each old record became in a scroll's alignment.
enum ShiftMark : std::uint8_t { kKept, kMoved, kChanged };

// A scroll's step: its move, the clip it moves in and that clip's fade words before and after.
struct ShiftStep {
  float dx = 0;
  float dy = 0;
  Vec4 clip{};
  std::array<std::uint32_t, 4> fade_was{};
  std::array<std::uint32_t, 4> fade_is{};
};

// The old record `o` moved by the step into the new record `w`, inside a layer scope that moved
// with it: its clip moved with it, or stayed the step's (or none) with the step's fade words.
bool moved_inside(const Instance& o, const Instance& w, const ShiftStep& step) {
  if (!shift_kind(o) || !shift_kind(w) || shift_same(o, w)) return false;
  if (std::memcmp(&o.rect[2], &w.rect[2], 2 * sizeof(float)) != 0 ||
      std::memcmp(&o.radii, &w.radii, offsetof(Instance, clip) - offsetof(Instance, radii)) != 0) {
    return false;
  }
  if (o.rect[0] + step.dx != w.rect[0] || o.rect[1] + step.dy != w.rect[1]) return false;
  const Vec4 moved_clip{o.clip[0] + step.dx, o.clip[1] + step.dy, o.clip[2] + step.dx, o.clip[3] + step.dy};
  if (w.clip == moved_clip && o.fade == w.fade) return true;
  if (o.clip != w.clip || (o.clip != step.clip && o.clip != kNoClip)) return false;
  return o.fade == w.fade || (o.clip == step.clip && o.fade == step.fade_was && w.fade == step.fade_is);
}

// Whether records [from, to) are plain: no layer scope, effect or backdrop among them.
bool plain_records(std::span<const Instance> list, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t k = from; k < to; ++k) {
    const float kind = list[k].params[1];
    if (kind == 8.0F || kind == 9.0F || kind > 11.5F) return false;
  }
  return true;
}

// A top-level scope of `n_old` records at old record `i`, which begins at new record `j`: when
// its begin record moved with the step and it holds plain records alone, without blur or turn,
// its texture's pixels are its records' over transparency, composited one pixel for one, so a
// record inside that moved brings its pixels along with the copy and only the records that came
// in (a row of a card scrolling into view across the view's edge) or left need drawing. Its
// records are aligned as the top level's are: the old ones marked, the scope's start added to
// `opened`, the new ones that came in to `came_in`, the new scope's length set in `n_new`.
// Answers the records that moved inside it, or none for any other scope.
std::optional<std::uint32_t> align_opened_scope(std::span<const Instance> old, std::span<const Instance> now, std::uint32_t i,
                                                std::uint32_t j, std::uint32_t n_old, const ShiftStep& step,
                                                std::vector<std::uint8_t>& marks, std::vector<std::uint32_t>& opened,
                                                std::vector<std::uint32_t>& came_in, std::uint32_t& n_new) {
  const Instance& o = old[i];
  const Instance& w = now[j];
  if (o.params != w.params || o.fill != w.fill || o.border != w.border || o.params[2] != 0.0F || o.border[1] != 0.0F) {
    return std::nullopt;
  }
  if (std::memcmp(&o.rect[2], &w.rect[2], 2 * sizeof(float)) != 0 || o.rect[0] + step.dx != w.rect[0] ||
      o.rect[1] + step.dy != w.rect[1]) {
    return std::nullopt;
  }
  const Vec4 moved_clip{o.clip[0] + step.dx, o.clip[1] + step.dy, o.clip[2] + step.dx, o.clip[3] + step.dy};
  const bool clip_moved = w.clip == moved_clip && o.fade == w.fade;
  const bool clip_stayed = o.clip == step.clip && w.clip == step.clip && o.fade == step.fade_was && w.fade == step.fade_is;
  if ((!clip_moved && !clip_stayed) || !plain_records(old, i + 1, i + n_old - 1)) return std::nullopt;
  auto close = static_cast<std::uint32_t>(j + 1);
  while (close < now.size() && now[close].params[1] != 9.0F) ++close;
  if (close >= now.size() || !plain_records(now, j + 1, close)) return std::nullopt;
  n_new = close - j + 1;
  // The old records inside by their moved form's bytes: each new record takes the first one
  // after the last taken that it moved from; the old ones passed over left.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> inside;
  for (std::uint32_t k = i + 1; k < i + n_old - 1; ++k) {
    Instance m = old[k];
    m.rect[0] += step.dx;
    m.rect[1] += step.dy;
    if (m.clip == step.clip && m.fade == step.fade_was) {
      m.fade = step.fade_is;
    } else if (m.clip != kNoClip) {
      m.clip = {m.clip[0] + step.dx, m.clip[1] + step.dy, m.clip[2] + step.dx, m.clip[3] + step.dy};
    }
    inside.emplace_back(shift_bytes(m), k);
  }
  std::ranges::sort(inside);
  std::uint32_t moved = 0;
  std::uint32_t a = i + 1;
  for (std::uint32_t b = j + 1; b < close; ++b) {
    std::optional<std::uint32_t> from;
    const std::uint64_t wanted = shift_bytes(now[b]);
    for (auto at = std::ranges::lower_bound(inside, std::pair{wanted, a}); at != inside.end() && at->first == wanted; ++at) {
      if (moved_inside(old[at->second], now[b], step)) {
        from = at->second;
        break;
      }
    }
    if (!from) {
      came_in.push_back(b);
      continue;
    }
    for (; a < *from; ++a) marks[a] = kChanged;
    marks[a++] = kMoved;
    ++moved;
  }
  for (; a < i + n_old - 1; ++a) marks[a] = kChanged;
  marks[i] = kMoved;
  marks[i + n_old - 1] = kMoved;
  opened.push_back(i);
  return moved;
}

// What a move inside clip area `c` by (dx, dy) leaves to draw of the records that did not move
// with it, added to `damage`: each old record that changed, where it was and where the copy
// carries its pixels; each kept over the moved content, where it is and where the copy carries
// it; a layer scope as a unit, unless it is one of the `opened` scopes, whose records that left
// count alone, as do the new records that came into them (`came_in`).
void add_left_damage(Damage& damage, std::span<const Instance> old, std::span<const Instance> now,
                     std::span<const std::uint8_t> marks, std::span<const ScopeReach> scopes,
                     std::span<const std::uint32_t> opened, std::span<const std::uint32_t> came_in, const Box& c, float dx,
                     float dy) {
  const auto in_scope = [&](std::uint32_t i) {
    const auto scope = std::ranges::lower_bound(scopes, i, {}, &ScopeReach::end);
    return scope != scopes.end() && scope->start <= i;
  };
  // Where the damage of something under or over the moved content lies: its place, and the place
  // the copy carries its old pixels to, inside the clip.
  const auto add_in_clip = [&](const Box& b) {
    damage.add(shift_meet(b, c));
    damage.add(shift_meet(shift_by(b, dx, dy), c));
  };
  const auto clip_of = [](const Instance& r) { return Box{r.clip[0], r.clip[1], r.clip[2], r.clip[3]}; };
  // The last fill that covers the whole clip in one colour, kept from the last frame: what lies
  // under it does not show inside the clip.
  std::uint32_t first_seen = 0;
  for (std::uint32_t k = static_cast<std::uint32_t>(old.size()); k-- > 0;) {
    if (marks[k] != kKept || in_scope(k)) continue;
    const auto solid = opaque_box(old[k]);
    if (solid && shift_meet(*solid, c) == c) {
      first_seen = k + 1;
      break;
    }
  }
  for (std::uint32_t k = 0; k < old.size(); ++k) {
    const auto scope = std::ranges::lower_bound(scopes, k, {}, &ScopeReach::end);
    const bool scoped = scope != scopes.end() && scope->start <= k;
    if (scoped && std::ranges::find(opened, scope->start) != opened.end()) {
      // Each record that left, inside the layer's clip.
      for (std::uint32_t r = scope->start + 1; r < scope->end; ++r) {
        if (marks[r] != kChanged) continue;
        const Box e = shift_meet(record_extent(old[r]), clip_of(old[scope->start]));
        damage.add(e);
        add_in_clip(e);
      }
      k = scope->end;
      continue;
    }
    if (scoped) {
      // A layer's content in its own texture: a unit, moved, changed or kept.
      bool any_changed = false;
      bool all_moved = true;
      for (std::uint32_t r = scope->start; r <= scope->end && r < old.size(); ++r) {
        any_changed |= marks[r] == kChanged;
        all_moved &= marks[r] == kMoved;
      }
      if (all_moved) {
        k = scope->end;
        continue;
      }
      if (any_changed) damage.add(scope->footprint);
      if (any_changed || scope->end >= first_seen) add_in_clip(scope->footprint);
      k = scope->end;
      continue;
    }
    const Box e = record_extent(old[k]);
    if (marks[k] == kChanged) {
      // A backdrop samples what is under it: its frame is redrawn whole.
      if (old[k].params[1] == 13.0F) damage.add_whole();
      damage.add(e);
      add_in_clip(e);
    } else if (marks[k] == kKept && k >= first_seen) {
      add_in_clip(e);
    }
  }
  // The records that came into a scope that moved, where they are now, inside its clip.
  for (const std::uint32_t b : came_in) {
    std::uint32_t opener = b;
    while (opener > 0 && now[opener].params[1] != 8.0F) --opener;
    damage.add(shift_meet(record_extent(now[b]), clip_of(now[opener])));
  }
}

}  // namespace

bool Renderer::State::find_shift(std::span<const Instance> now, std::uint32_t prefix, std::uint32_t old_end,
                                 std::uint32_t new_end) {
  const std::span<const Instance> old(retained);
  if (frame_width == 0 || frame_height == 0) return false;
  const auto in_scope = [&](std::uint32_t i) {
    const auto scope = std::ranges::lower_bound(scopes, i, {}, &ScopeReach::end);
    return scope != scopes.end() && scope->start <= i;
  };
  // The steps that pairs near the first change moved by inside a clip they kept, most often seen
  // first: rows that look alike pair up with their neighbours' too.
  struct Candidate : ShiftStep {
    std::uint32_t votes = 0;
  };
  std::vector<Candidate> candidates;
  // The candidates by `step_hash`: the pairs are many (a sample's twins in a list of rows that
  // look alike), and a search of every candidate for each made this a frame's costliest part.
  std::unordered_multimap<std::uint64_t, std::uint32_t> candidate_at;
  // Old records by what they draw apart from where: a sample of the new ones finds its twins
  // among them, however many records left or came in before it.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_look;
  for (std::uint32_t i = prefix; i < old_end; ++i) {
    if (in_scope(i) || !shift_kind(old[i])) continue;
    auto& at = by_look[shift_look(old[i])];
    if (at.size() < kTwins) at.push_back(i);
  }
  const std::uint32_t stride = std::max<std::uint32_t>(1, (new_end - prefix) / kSamples);
  for (std::uint32_t b = prefix; b < new_end; b += stride) {
    const auto found = by_look.find(shift_look(now[b]));
    if (found == by_look.end()) continue;
    for (const std::uint32_t a : found->second) {
      const auto m = moved_by(old[a], now[b]);
      if (!m || !m->same_clip) continue;
      const Vec4& clip = old[a].clip;
      const auto& was = old[a].fade;
      const auto& is = now[b].fade;
      const std::uint64_t hash = step_hash(m->dx, m->dy, clip, was, is);
      const auto [first, last] = candidate_at.equal_range(hash);
      const auto seen = std::find_if(first, last, [&](const auto& entry) {
        const Candidate& c = candidates[entry.second];
        return c.dx == m->dx && c.dy == m->dy && c.clip == clip && c.fade_was == was && c.fade_is == is;
      });
      if (seen != last) {
        ++candidates[seen->second].votes;
      } else {
        candidate_at.emplace(hash, static_cast<std::uint32_t>(candidates.size()));
        candidates.push_back({{m->dx, m->dy, clip, was, is}, 1});
      }
    }
  }
  std::ranges::stable_sort(candidates, std::greater{}, &Candidate::votes);
  if (candidates.size() > kCandidates) candidates.resize(kCandidates);
  // Each candidate's alignment of the two lists: each old record kept, moved or changed, and the
  // new records that changed. The one that moves the most records is the scroll.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changed_new;
  // Top-level scopes that moved with the step while records inside them came in or left (rows
  // of a card that crosses the view's edge, say): the old scope's start, and the new records
  // inside that changed. Their damage is those records' own, not the scope's whole footprint.
  std::vector<std::uint32_t> opened_old;
  std::vector<std::uint32_t> opened_new;
  const auto align = [&](const Candidate& step) {
    const float dx = step.dx;
    const float dy = step.dy;
    const Vec4& clip = step.clip;
    const Box c{clip[0], clip[1], clip[2], clip[3]};
    // A pair that moves as the scroll does: the same step, inside the scroll's clip.
    const auto moves = [&](std::uint32_t i, std::uint32_t j) {
      if (in_scope(i)) return false;
      const auto m = moved_by(old[i], now[j]);
      if (!m || m->dx != dx || m->dy != dy) return false;
      if (m->same_clip) return old[i].clip == clip && old[i].fade == step.fade_was && now[j].fade == step.fade_is;
      const Box was{old[i].clip[0], old[i].clip[1], old[i].clip[2], old[i].clip[3]};
      const Box is{now[j].clip[0], now[j].clip[1], now[j].clip[2], now[j].clip[3]};
      return shift_meet(was, c) == was && shift_meet(is, c) == is;
    };
    const auto matches = [&](std::uint32_t i, std::uint32_t j) { return shift_same(old[i], now[j]) || moves(i, j); };
    // A top-level layer scope moved whole: its begin record and every record inside it moved by
    // the step (or stayed the same), so its composite lands moved as its records do.
    const auto scope_moves = [&](std::uint32_t i, std::uint32_t j, std::uint32_t n) {
      for (std::uint32_t k = 0; k < n; ++k) {
        const Instance& o = old[i + k];
        const Instance& w = now[j + k];
        if (shift_same(o, w)) continue;
        const float kind = o.params[1];
        if (!shift_kind(o) && kind != 8.0F) return false;
        if (std::memcmp(&o.rect[2], &w.rect[2], 2 * sizeof(float)) != 0 ||
            std::memcmp(&o.radii, &w.radii, offsetof(Instance, clip) - offsetof(Instance, radii)) != 0) {
          return false;
        }
        if (o.rect[0] + dx != w.rect[0] || o.rect[1] + dy != w.rect[1]) return false;
        const Vec4 moved_clip{o.clip[0] + dx, o.clip[1] + dy, o.clip[2] + dx, o.clip[3] + dy};
        if (w.clip == moved_clip && o.fade == w.fade) continue;
        if (o.clip != w.clip || (o.clip != clip && o.clip != kNoClip)) return false;
        if (!(o.fade == w.fade || (o.clip == clip && o.fade == step.fade_was && w.fade == step.fade_is))) return false;
      }
      return true;
    };
    // Each old record as it would be drawn moved, and as it is: where a new record finds its
    // match after records that left.
    const auto moved_form = [&](const Instance& r) {
      Instance out = r;
      out.rect[0] += dx;
      out.rect[1] += dy;
      if (r.clip == clip && r.fade == step.fade_was) {
        out.fade = step.fade_is;
      } else {
        out.clip = {r.clip[0] + dx, r.clip[1] + dy, r.clip[2] + dx, r.clip[3] + dy};
      }
      return out;
    };
    // Sorted (hash, index) pairs: one allocation each, however many records.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> expected;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> as_is;
    expected.reserve(old_end - prefix);
    as_is.reserve(old_end - prefix);
    for (std::uint32_t k = prefix; k < old_end; ++k) {
      as_is.emplace_back(shift_bytes(old[k]), k);
      if (!in_scope(k) && shift_kind(old[k])) expected.emplace_back(shift_bytes(moved_form(old[k])), k);
    }
    std::ranges::sort(expected);
    std::ranges::sort(as_is);
    shift_marks.assign(old.size(), kKept);
    changed_new.clear();
    opened_old.clear();
    opened_new.clear();
    const auto changed_in_new = [&](std::uint32_t a, std::uint32_t b) {
      if (a >= b) return;
      if (!changed_new.empty() && changed_new.back().second == a) {
        changed_new.back().second = b;
      } else {
        changed_new.emplace_back(a, b);
      }
    };
    std::uint32_t moved = 0;
    std::uint32_t i = prefix;
    std::uint32_t j = prefix;
    while (i < old_end && j < new_end) {
      if (shift_same(old[i], now[j])) {
        ++i, ++j;
        continue;
      }
      if (moves(i, j)) {
        shift_marks[i] = kMoved;
        ++moved;
        ++i, ++j;
        continue;
      }
      const auto scope = std::ranges::lower_bound(scopes, i, {}, &ScopeReach::end);
      if (scope != scopes.end() && scope->start == i && now[j].params[1] == 8.0F) {
        const std::uint32_t n = scope->end - scope->start + 1;
        // A scope may end in the records both lists end with, which it then holds the same.
        if (i + n <= old.size() && j + n <= now.size() && scope_moves(i, j, n)) {
          for (std::uint32_t k = 0; k < n; ++k) shift_marks[i + k] = kMoved;
          moved += n;
          i += n;
          j += n;
          continue;
        }
        std::uint32_t n_new = 0;
        if (i + n <= old.size()) {
          if (const auto inside = align_opened_scope(old, now, i, j, n, step, shift_marks, opened_old, opened_new, n_new)) {
            moved += *inside;
            i += n;
            j += n_new;
            continue;
          }
        }
      }
      // Records that left the list or came into it: the next old record the new one matches
      // (those before it left), else the new one came in.
      std::uint32_t skip_old = 0;
      std::uint32_t skip_new = 0;
      const std::uint64_t wanted = shift_bytes(now[j]);
      for (const auto* index : {&expected, &as_is}) {
        for (auto at = std::ranges::lower_bound(*index, std::pair{wanted, i + 1}); at != index->end() && at->first == wanted; ++at) {
          if (matches(at->second, j) && (skip_old == 0 || at->second - i < skip_old)) {
            skip_old = at->second - i;
            break;
          }
        }
      }
      if (skip_old == 0) skip_new = 1;
      for (std::uint32_t k = 0; k < skip_old; ++k) shift_marks[i + k] = kChanged;
      changed_in_new(j, j + skip_new);
      i += skip_old;
      j += skip_new;
    }
    for (; i < old_end; ++i) shift_marks[i] = kChanged;
    changed_in_new(j, new_end);
    return moved;
  };
  std::optional<Candidate> best;
  std::uint32_t best_moved = 0;
  bool last_is_best = false;  // the marks are the best candidate's
  for (const Candidate& candidate : candidates) {
    bool whole_edges = true;
    for (const float e : candidate.clip) whole_edges &= shift_whole(e);
    // The clip must have whole-pixel edges, so that every pixel inside it is wholly inside.
    if (!whole_edges) continue;
    const std::uint32_t moved = align(candidate);
    last_is_best = false;
    if (moved >= kFewestMoved && moved > best_moved) {
      best = candidate;
      best_moved = moved;
      last_is_best = true;
    }
    // The step most pairs agree on, when it moves most of the records that differ, is taken
    // without trying the others.
    if (best && best_moved * 2 >= old_end - prefix) break;
  }
  if (!best) return false;
  const Box frame{0, 0, static_cast<float>(frame_width), static_cast<float>(frame_height)};
  const Box whole_clip = shift_meet({best->clip[0], best->clip[1], best->clip[2], best->clip[3]}, frame);
  const auto was_bands = shift_bands(best->fade_was);
  const auto is_bands = shift_bands(best->fade_is);
  std::array<float, 4> bands{};
  for (std::size_t k = 0; k < 4; ++k) bands[k] = std::max(was_bands[k], is_bands[k]);
  // The pixels the moved records draw alike wherever they are: the clip's, less its fade bands.
  const Box area{whole_clip[0] + bands[0], whole_clip[1] + bands[1], whole_clip[2] - bands[2], whole_clip[3] - bands[3]};
  if (shift_empty(area)) return false;
  if (!last_is_best) (void)align(*best);
  const float dx = best->dx;
  const float dy = best->dy;
  // What the move leaves to draw, kept apart until it is known to cost less than the clip.
  Damage moved_damage{false, {}};
  // The bands, drawn again whole.
  moved_damage.add({whole_clip[0], whole_clip[1], whole_clip[2], area[1]});
  moved_damage.add({whole_clip[0], area[3], whole_clip[2], whole_clip[3]});
  moved_damage.add({whole_clip[0], area[1], area[0], area[3]});
  moved_damage.add({area[2], area[1], whole_clip[2], area[3]});

  // The pixels the copy fills: the clip's, less the strip the step brings into view.
  const Box c = area;
  const Box filled = shift_meet(c, shift_by(c, dx, dy));
  add_left_damage(moved_damage, old, now, shift_marks, scopes, opened_old, opened_new, c, dx, dy);
  // The strip that came into view.
  if (dy > 0) moved_damage.add({c[0], c[1], c[2], std::min(c[3], c[1] + dy)});
  if (dy < 0) moved_damage.add({c[0], std::max(c[1], c[3] + dy), c[2], c[3]});
  if (dx > 0) moved_damage.add({c[0], c[1], std::min(c[2], c[0] + dx), c[3]});
  if (dx < 0) moved_damage.add({std::max(c[0], c[2] + dx), c[1], c[2], c[3]});
  // Drawn again in any case: the new records that changed (with their layers, once the layers
  // are known). A move that leaves as much to draw as the clip itself is not made.
  Damage estimate = moved_damage;
  for (const auto& [from, to] : changed_new) {
    for (std::uint32_t k = from; k < to; ++k) estimate.add(record_extent(now[k]));
  }
  const auto box_area = [](const Box& x) { return std::max(x[2] - x[0], 0.0F) * std::max(x[3] - x[1], 0.0F); };
  float left = 0.0F;
  for (const Box& x : estimate.boxes) left += box_area(x);
  if (estimate.whole || left >= box_area(whole_clip)) return false;
  if (moved_damage.whole) damage.add_whole();
  for (const Box& x : moved_damage.boxes) damage.add(x);
  for (const auto& range : changed_new) changed_now.push_back(range);
  changed_elsewhere = true;
  if (!shift_empty(filled)) {
    const auto px = [](float v) { return static_cast<std::uint32_t>(v); };
    shift = Shift{{px(filled[0]), px(filled[1]), px(filled[2] - filled[0]), px(filled[3] - filled[1])},
                  static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), whole_clip};
  }
  return true;
}

std::optional<std::array<std::uint32_t, 4>> Renderer::State::apply_shift(gpu::vk::CommandEncoder& encoder) {
  if (!shift || !picture) return std::nullopt;
  const Shift s = *shift;
  shift.reset();
  const auto& to = s.filled;
  const std::uint32_t from_x = static_cast<std::uint32_t>(static_cast<std::int32_t>(to[0]) - s.dx);
  const std::uint32_t from_y = static_cast<std::uint32_t>(static_cast<std::int32_t>(to[1]) - s.dy);
  // Vulkan copies between overlapping parts of one image are undefined: through a scratch image.
  if (!shift_scratch || shift_scratch->size().width < to[2] || shift_scratch->size().height < to[3] ||
      shift_scratch->format() != picture->format) {
    gpu::TextureDescriptor descriptor;
    descriptor.label = "scrolled picture";
    descriptor.size = {std::max(to[2], frame_width), std::max(to[3], frame_height), 1};
    descriptor.format = picture->format;
    descriptor.usage = gpu::usage::COPY_SRC | gpu::usage::COPY_DST;
    shift_scratch = device.create_texture(descriptor);
  }
  encoder.copy_texture_to_texture(picture->texture, 0, {from_x, from_y, 0}, *shift_scratch, 0, {0, 0, 0}, {to[2], to[3], 1});
  encoder.copy_texture_to_texture(*shift_scratch, 0, {0, 0, 0}, picture->texture, 0, {to[0], to[1], 0}, {to[2], to[3], 1});
  return to;
}

}  // namespace kivra::render
