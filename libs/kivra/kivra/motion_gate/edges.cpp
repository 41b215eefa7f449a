// Edge checks: sudden moves between still frames and sudden changes of speed (the step checks),
// and the shape of each motion an edge makes (the travel checks).

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check {

namespace {

constexpr std::array<std::string_view, 4> kEdges{"x", "y", "w", "h"};

bool consecutive(const Track& t, std::size_t i) { return i >= 1 && i < t.snaps.size() && t.snaps[i].first == t.snaps[i - 1].first + 1; }

std::optional<float> step(const Track& t, std::size_t i, std::size_t e) {
  if (!consecutive(t, i)) return std::nullopt;
  return t.snaps[i].second.rect[e] - t.snaps[i - 1].second.rect[e];
}

bool steady(const Snap& s, const Recording& rec) {
  return (s.flags & (kIntent | kEmpty)) == 0 && s.opacity > 0.02F && visible_area(s, rec.view_w, rec.view_h) >= 1.0F &&
         s.opacity >= limit("faint");
}

// The snap's visible part inside the window: x, y, w, h.
Rect in_window(const Snap& s, const Recording& rec) {
  const Rect& v = s.visible;
  const float w = std::max(0.0F, std::min(v[0] + v[2], rec.view_w) - std::max(v[0], 0.0F));
  const float h = std::max(0.0F, std::min(v[1] + v[3], rec.view_h) - std::max(v[1], 0.0F));
  return {std::min(std::max(v[0], 0.0F), rec.view_w), std::min(std::max(v[1], 0.0F), rec.view_h), w, h};
}

float visible_step(const Recording& rec, const Track& t, std::size_t i, std::size_t e) {
  if (!consecutive(t, i)) return 0.0F;
  return in_window(t.snaps[i].second, rec)[e] - in_window(t.snaps[i - 1].second, rec)[e];
}

bool prefixed_by(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '/';
}

std::size_t carried(const Context& cx, std::size_t track, std::size_t i, std::size_t e, float s, bool jump_mode) {
  const Recording& rec = cx.rec;
  const Track& t = rec.tracks[track];
  const auto clipped = [&rec](const Snap& snap) {
    return std::max(snap.rect[2], 0.0F) * std::max(snap.rect[3], 0.0F) > visible_area(snap, rec.view_w, rec.view_h) + 1.0F;
  };
  if (!clipped(t.snaps[i].second) && !(i >= 1 && clipped(t.snaps[i - 1].second))) return 0;
  if (e >= 2) return 0;
  const std::uint64_t f = t.snaps[i].first;
  const bool no_input = jump_mode && !cx.input_in(f == 0 ? 0 : f - 1, f);
  std::size_t n = 0;
  for (const Track& d : rec.tracks) {
    if (!prefixed_by(d.name, t.name) || f == 0) continue;
    const Snap* c = sample_at(d, f);
    const Snap* p = sample_at(d, f - 1);
    if (c == nullptr || p == nullptr) continue;
    if (!(c->opacity > 0.02F) || visible_area(*c, rec.view_w, rec.view_h) < 1.0F) continue;
    if (!(std::fabs(c->rect[e] - p->rect[e] - s) < 0.25F)) continue;
    if (!(p->opacity > 0.02F) || visible_area(*p, rec.view_w, rec.view_h) < 1.0F) {
      if (no_input && c->opacity >= limit("faint") && (c->flags & kShows) != 0 && (c->flags & (kExiting | kCarried)) == 0) ++n;
    } else if (std::fabs(in_window(*c, rec)[e] - in_window(*p, rec)[e] - s) < 0.25F) {
      ++n;
    }
  }
  return n;
}

bool moves_with_parent(const Recording& rec, const Track& t, std::uint64_t f, std::size_t e, float s) {
  if (e >= 2 || !t.parent || f == 0) return false;
  const Track& parent = rec.tracks[*t.parent];
  const Snap* now = sample_at(parent, f);
  const Snap* before = sample_at(parent, f - 1);
  return now != nullptr && before != nullptr && std::fabs(now->rect[e] - before->rect[e] - s) < 0.25F;
}

// Another track whose height changed by the step explains a move of y under an input.
bool explained(const Context& cx, const Track& t, const Snap& prev, std::uint64_t f, float s) {
  for (const Track& other : cx.rec.tracks) {
    if (&other == &t || prefixed_by(other.name, t.name) || prefixed_by(t.name, other.name)) continue;
    const Snap* q = sample_at(other, f - 1);
    const Snap* r = sample_at(other, f);
    if (q == nullptr || r == nullptr) continue;
    if (!(std::fabs(std::fabs(r->rect[3] - q->rect[3]) - std::fabs(s)) <= 0.25F)) continue;
    const float top = prev.rect[1];
    const float bottom = prev.rect[1] + prev.rect[3] - 0.5F;
    const float q_bottom = q->rect[1] + q->rect[3];
    const float r_bottom = r->rect[1] + r->rect[3];
    if (q_bottom <= top + 0.5F && std::fabs(r_bottom - q_bottom - s) < 0.25F) return true;
    return std::fabs(r->rect[1] - q->rect[1] - s) < 0.25F && q->rect[1] >= bottom;
  }
  return false;
}

// The track's text changed at f by growing at its end.
bool text_grew(const Track& t, std::uint64_t f) {
  const auto at = std::ranges::find_if(t.texts, [f](const auto& entry) { return entry.first == f; });
  if (at == t.texts.end() || at == t.texts.begin()) return false;
  const std::string& before = std::prev(at)->second;
  return before.size() <= at->second.size() && at->second.starts_with(before);
}

}  // namespace

void edge_steps(const Context& cx, std::size_t track, std::size_t e, TrackFindings& out) {
  const Recording& rec = cx.rec;
  const Track& t = rec.tracks[track];
  const std::string_view edge = kEdges[e];
  for (std::size_t i = 1; i < t.snaps.size(); ++i) {
    const std::optional<float> into = step(t, i, e);
    if (!into) continue;
    const float s = *into;
    const auto& [f, cur] = t.snaps[i];
    const Snap& prev = t.snaps[i - 1].second;
    if (f <= rec.warmup || !steady(cur, rec) || !steady(prev, rec)) continue;
    if (e == 3 && (cur.flags & kCarried) != 0) continue;
    const float p = i >= 2 ? step(t, i - 1, e).value_or(0.0F) : 0.0F;
    const std::optional<float> after = step(t, i + 1, e);
    const bool moving_on = after && std::fabs(*after) >= 0.5F;
    if (std::fabs(s) >= limit("jump") && std::fabs(p) < 0.5F && !moving_on) {
      const bool input_now = cx.input_in(f - 1, f);
      if (((cur.flags | prev.flags) & kScrolling) != 0 && input_now) continue;
      if (moves_with_parent(rec, t, f, e, s)) continue;
      if (e == 1 && input_now && explained(cx, t, prev, f, s)) continue;
      if (text_grew(t, f)) continue;
      const std::size_t n = carried(cx, track, i, e, s, true);
      const float v = visible_step(rec, t, i, e);
      if (!(std::fabs(v) >= limit("jump")) && n == 0) continue;
      const bool content = e == 1 && n >= 3 && cur.rect[3] > cur.visible[3] + 1.0F;
      const std::string_view kind = i == 1 && t.snaps[0].first > rec.warmup ? "appear-then-jump" : content ? "offset-jump" : "jump";
      const std::string suffix = content ? fmt::format(", carrying {} elements", n) : std::string();
      out.emplace_back(track, Finding{short_name(t.name),
                                      fmt::format("{} {:.1f} → {:.1f} ({:+.1f} pt) in one frame{}", edge, prev.rect[e], cur.rect[e], s, suffix),
                                      kind, f});
    } else if (((cur.flags | prev.flags) & kScrolling) == 0 && std::fabs(s) >= 0.5F && std::fabs(p) >= 0.5F &&
               std::fabs(s - p) > limit("jerk")) {
      if (moves_with_parent(rec, t, f, e, s)) continue;
      if (i > 1) {
        const float v = visible_step(rec, t, i, e);
        const float u = visible_step(rec, t, i - 1, e);
        if (std::fabs(v - u) <= limit("jerk") && carried(cx, track, i, e, s, false) == 0) continue;
      }
      out.emplace_back(track, Finding{short_name(t.name),
                                      fmt::format("{} step {:+.1f} → {:+.1f} pt/frame ({:.0f} → {:.0f} pt/s)", edge, p, s,
                                                  static_cast<double>(p) * rec.hz, static_cast<double>(s) * rec.hz),
                                      "jerk", f});
    }
  }
}

void travel(const Context& cx, std::size_t track, std::size_t e, TrackFindings& out) {
  const Recording& rec = cx.rec;
  const Track& t = rec.tracks[track];
  const std::string_view edge = kEdges[e];
  const auto position = [&t, e](std::size_t i) {
    const Snap& s = t.snaps[i].second;
    return e < 2 ? s.rect[e] + s.scroll[e] : s.rect[e];
  };
  const auto moves = [&](std::size_t i) { return consecutive(t, i) && std::fabs(position(i) - position(i - 1)) > 0.01F; };
  const std::size_t count = t.snaps.size();
  std::size_t k = 1;
  while (k < count) {
    if (!moves(k)) {
      ++k;
      continue;
    }
    std::size_t last = k;
    for (std::size_t m = k + 1; m < count; ++m) {
      if (!consecutive(t, m) || m - last > 3) break;
      if (moves(m)) last = m;
    }
    const std::size_t first_sample = k - 1;
    const std::size_t next = last + 1;
    const std::uint64_t start = t.snaps[first_sample].first + 1;
    const std::uint64_t end = t.snaps[last].first;
    bool judged = last - k + 1 >= 3 && end > rec.warmup && !cx.input_in(start, end);
    bool seen = false;
    for (std::size_t i = first_sample; judged && i <= last; ++i) {
      const Snap& s = t.snaps[i].second;
      if ((s.flags & (kIntent | kEmpty)) != 0) judged = false;
      if (s.opacity > 0.02F && visible_area(s, rec.view_w, rec.view_h) >= 1.0F && s.opacity >= limit("faint")) seen = true;
    }
    k = next;
    if (!judged || !seen) continue;
    std::vector<float> P;
    for (std::size_t i = first_sample; i <= last; ++i) P.push_back(position(i));
    const float first = P.front();
    const float final_ = P.back();
    const float distance = std::fabs(final_ - first);
    std::vector<int> directions;
    float ref = P[0];
    for (std::size_t j = 1; j < P.size(); ++j) {
      if (std::fabs(P[j] - ref) > 0.05F) {
        const int d = P[j] > ref ? 1 : -1;
        ref = P[j];
        if (directions.empty() || directions.back() != d) directions.push_back(d);
      }
    }
    if (directions.size() < 2) continue;
    const std::size_t reversals = directions.size() - 1;
    const float g = distance <= 0.5F ? static_cast<float>(directions.front()) : (final_ - first > 0.0F ? 1.0F : -1.0F);
    float past = 0.0F;
    float before = 0.0F;
    for (const float v : P) {
      past = std::max(past, g * (v - final_));
      before = std::max(before, g * (first - v));
    }
    const float range = *std::ranges::max_element(P) - *std::ranges::min_element(P);
    std::string message;
    std::string_view kind;
    if (distance > 0.5F && past >= limit("overshoot")) {
      kind = "overshoot";
      message = fmt::format("{} {:.1f} → {:.1f} passes its rest by {:.1f} pt ({:.0f}%)", edge, first, final_, past, past * 100.0F / distance);
    } else if (reversals >= 2 && range >= limit("jiggle")) {
      kind = "jiggle";
      message = fmt::format("{} reverses {}× over {:.1f} pt ({:.1f} → {:.1f})", edge, reversals, range, first, final_);
    } else if (before >= limit("reversal")) {
      kind = "reversal";
      message = fmt::format("{} {:.1f} → {:.1f} heads {:.1f} pt the wrong way first", edge, first, final_, before);
    } else if (distance <= 0.5F && range >= limit("reversal")) {
      kind = "reversal";
      message = fmt::format("{} goes {:.1f} pt out from {:.1f} and back", edge, range, first);
    } else {
      continue;
    }
    out.emplace_back(track, Finding{short_name(t.name), fmt::format("{} over frames {}–{}", message, start, end), kind, start});
  }
}

}  // namespace kivra::motion_gate::check
