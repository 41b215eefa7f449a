// The value series detector: jumps (flash forward, flash backward, snap) and changes that land in
// two steps, as the painted-value and region checks use it.

#include "kivra/motion_gate/series.hpp"

namespace kivra::motion_gate::check::series {

namespace {

// `distance`, inlined where a scan takes one a frame.
inline float distance_of(const Value& a, const Value& b) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

float distance(const Value& a, const Value& b) { return distance_of(a, b); }

float segment_distance(const Value& x, const Value& a, const Value& b) {
  Value dir{};
  float len = 0.0F;
  for (std::size_t i = 0; i < dir.size(); ++i) {
    dir[i] = b[i] - a[i];
    len += dir[i] * dir[i];
  }
  if (!(len >= 1e-12F)) return distance(x, a);
  float dot = 0.0F;
  for (std::size_t i = 0; i < dir.size(); ++i) dot += (x[i] - a[i]) * dir[i];
  const float t = std::clamp(dot / len, 0.0F, 1.0F);
  Value on{};
  for (std::size_t i = 0; i < dir.size(); ++i) on[i] = a[i] + t * dir[i];
  return distance(x, on);
}

std::size_t frames_of(double hz, double seconds) {
  const double v = std::round(hz * seconds);
  return v > 0.0 ? static_cast<std::size_t>(v) : 0;
}

namespace detail {

Scan::Scan(Series values) : s(values), consumed(values.size(), false), steps(values.size(), 0.0F), repeats(values.size(), 0) {
  for (std::size_t k = 1; k < s.size(); ++k) {
    if (!s[k] || !s[k - 1]) continue;
    if (same(*s[k - 1], *s[k])) {
      repeats[k] = 1;
    } else {
      steps[k] = distance_of(*s[k - 1], *s[k]);
    }
  }
}

Scan::Scan(Series values, std::span<const std::size_t> at)
    : s(values), consumed(values.size(), false), steps(values.size(), 0.0F), stepped(at), sparse(true) {
  for (const std::size_t k : at) steps[k] = distance_of(*s[k - 1], *s[k]);
}

namespace {

// The frame after the jump at i where the series settles, or `end` when none does.
std::size_t settle_frame(const Scan& sc, const Limits& lim, std::size_t i) {
  const std::size_t n = sc.s.size();
  const std::size_t end = std::min(i + lim.window + 1, n);
  for (std::size_t j = i + 1; j < end; ++j) {
    if (!sc.s[j]) return j;
    const bool before = !sc.s[j - 1] || sc.step(j) < lim.still;
    const bool after = j + 1 >= n || !sc.s[j + 1] || sc.step(j + 1) < lim.still;
    if (before && after) return j;
  }
  return end;
}

bool forward_flash(Scan& sc, const Limits& lim, std::size_t i, float w, float half) {
  const std::size_t n = sc.s.size();
  const std::size_t e = settle_frame(sc, lim, i);
  const std::size_t last = std::min(e, n - 1);
  const Value& settled = sc.s[last] ? *sc.s[last] : *sc.s[e - 1];
  const float m = segment_distance(*sc.s[i], *sc.s[i - 1], settled);
  if (!(m >= half) || !(w * m >= lim.flash)) return false;
  sc.out.push_back(Event{"flash", i, i - 1, last, m});
  sc.consumed[i] = true;
  for (std::size_t k = i + 1; k < last; ++k) {
    if (sc.both(k) && sc.step(k) >= half) {
      sc.consumed[k] = true;
      return true;
    }
  }
  if (last > i && sc.both(last) && sc.step(last) >= half) sc.consumed[last] = true;
  return true;
}

bool backward_flash(Scan& sc, const Limits& lim, std::size_t i, float w, float half) {
  if (i < 2) return false;
  const std::size_t lo = std::max<std::size_t>(lim.window > i ? 0 : i - lim.window, 2);
  std::optional<std::size_t> rest;
  for (std::size_t k = i - 2; k >= lo && k + 1 > 0; --k) {
    const bool a = !sc.s[k] || !sc.s[k - 1] || sc.step(k) < lim.still;
    const bool b = !sc.s[k - 1] || !sc.s[k - 2] || sc.step(k - 1) < lim.still;
    if (a && b && sc.s[k]) {
      rest = k;
      break;
    }
    if (k == lo) break;
  }
  if (!rest) return false;
  for (std::size_t m = *rest + 1; m < i; ++m) {
    if (!sc.both(m) || !(sc.step(m) < half)) return false;
  }
  const float m = segment_distance(*sc.s[i - 1], *sc.s[*rest], *sc.s[i]);
  if (!(m >= half) || !(w * m >= lim.flash)) return false;
  sc.out.push_back(Event{"flash", i, *rest, i, m});
  sc.consumed[i] = true;
  return true;
}

}  // namespace

void jump_at(Scan& sc, const Limits& lim, std::size_t i, float w) {
  const std::size_t n = sc.s.size();
  const float d = sc.step(i);
  const float prev = i >= 2 && sc.s[i - 2] ? sc.step(i - 1) : 0.0F;
  const float next = i + 1 < n && sc.s[i + 1] ? sc.step(i + 1) : 0.0F;
  const float quarter = d * 0.25F;
  const float half = d * 0.5F;
  if (prev < quarter && forward_flash(sc, lim, i, w, half)) return;
  if (next < quarter && !sc.consumed[i] && backward_flash(sc, lim, i, w, half)) return;
  if (!sc.consumed[i] && d * w >= lim.snap && prev < quarter && next < quarter) {
    sc.out.push_back(Event{"snap", i, i - 1, i, d});
  }
}

std::vector<std::pair<std::size_t, std::size_t>> moving_runs(const Scan& sc, float still) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  if (sc.sparse && still > 0.0F) {
    // Only a frame that steps can move.
    for (const std::size_t k : sc.stepped) {
      if (!(sc.step(k) >= still)) continue;
      if (!runs.empty() && runs.back().second + 1 == k) {
        runs.back().second = k;
      } else {
        runs.emplace_back(k, k);
      }
    }
    return runs;
  }
  const std::size_t n = sc.s.size();
  // An exact repeat never moves while `still` is above zero.
  const auto moves = [&](std::size_t k) {
    return sc.both(k) && !(still > 0.0F && sc.repeats[k] != 0) && sc.step(k) >= still;
  };
  std::size_t k = 1;
  while (k < n) {
    if (moves(k)) {
      std::size_t last = k;
      while (last + 1 < n && moves(last + 1)) ++last;
      runs.emplace_back(k, last);
      k = last + 1;
    } else {
      ++k;
    }
  }
  return runs;
}

std::optional<Event> twice_of(const Scan& sc, const Limits& lim, std::pair<std::size_t, std::size_t> first,
                              std::pair<std::size_t, std::size_t> second, float w2) {
  const auto [l, w] = first;
  const auto [v, m] = second;
  const Value& a0 = *sc.s[l - 1];
  const Value& a1 = *sc.s[w];
  const Value& b0 = *sc.s[v - 1];
  const Value& b1 = *sc.s[m];
  const float a = distance(a0, a1);
  const float b = distance(b0, b1);
  if (!(a * w2 >= lim.flash) || !(b * w2 >= lim.flash)) return std::nullopt;
  float dot = 0.0F;
  for (std::size_t i = 0; i < a0.size(); ++i) dot += (a1[i] - a0[i]) * (b1[i] - b0[i]);
  if (!(dot > 0.7F * a * b)) return std::nullopt;
  if (sc.consumed[v]) return std::nullopt;
  for (const Event& e : sc.out) {
    if (e.at == l || e.at == v) return std::nullopt;
  }
  return Event{"changes-twice", v, l - 1, m, a + b};
}

}  // namespace detail

}  // namespace kivra::motion_gate::check::series
