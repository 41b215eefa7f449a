// Load and settle checks (rows that still move after a load, motion that never settles, frames
// asked for after the motion ended) and identity, pinning and clip checks (a text leaving as its
// copy mounts elsewhere, a pinned end that stops following, a duplicate key, motion that lands
// where its clip hides it).

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/unicode_text.hpp"
#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check {

namespace {

float largest_change(const Snap& a, const Snap& b) {
  float d = std::fabs(a.opacity - b.opacity);
  for (std::size_t e = 0; e < 4; ++e) d = std::max(d, std::fabs(a.rect[e] - b.rect[e]));
  return d;
}

// The track or an ancestor has a leaving snap at t.
bool exiting_in_chain(const Recording& rec, std::size_t track, std::uint64_t t) {
  std::optional<std::size_t> at = track;
  for (std::size_t guard = 0; at && guard <= rec.tracks.size(); ++guard) {
    const Snap* s = sample_at(rec.tracks[*at], t);
    if (s != nullptr && (s->flags & kExiting) != 0) return true;
    at = rec.tracks[*at].parent;
  }
  return false;
}

std::optional<std::string_view> text_at(const Track& t, std::uint64_t frame) {
  std::optional<std::string_view> out;
  for (const auto& [f, text] : t.texts) {
    if (f > frame) break;
    out = text;
  }
  if (!out && t.first_text) out = *t.first_text;
  return out;
}

std::vector<std::string_view> pieces_of(std::string_view name) {
  constexpr std::string_view kLeaving = " (leaving)";
  while (name.ends_with(kLeaving)) name.remove_suffix(kLeaving.size());
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    out.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

void load_motion(const Context& cx, std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  for (const std::uint64_t d : rec.loads) {
    std::uint64_t end = rec.frames;
    for (const std::uint64_t other : rec.loads) {
      if (other > d + 1) end = std::min(end, other);
    }
    const std::uint64_t stop = std::min(rec.frames, end);
    std::vector<std::pair<std::size_t, Finding>> found;
    for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
      const Track& track = rec.tracks[t];
      if (cx.looping.contains(t) || track.snaps.empty()) continue;
      const std::uint64_t v = track.snaps.front().first;
      if (v < d || v > d + 2) continue;
      const Snap* b = sample_at(track, v + 1);
      if (b == nullptr) continue;
      for (std::uint64_t w = v + 2; w < stop; ++w) {
        const Snap* s = sample_at(track, w);
        if (s == nullptr) break;
        float move = 0.0F;
        for (std::size_t e = 0; e < 4; ++e) move = std::max(move, std::fabs(s->rect[e] - b->rect[e]));
        const bool faded = std::fabs(s->opacity - b->opacity) > 0.1F;
        const bool moved = move > limit("load-motion");
        if (s->opacity > 0.02F && (faded || moved) && visible_area(*s, rec.view_w, rec.view_h) >= 1.0F) {
          const std::string what =
              moved ? fmt::format("moved {:.1f} pt", move) : fmt::format("faded {:.2f} → {:.2f}", b->opacity, s->opacity);
          found.emplace_back(t, Finding{short_name(track.name), fmt::format("loaded at frame {}, then {} by frame {}", v, what, w),
                                        "load-motion", w});
          break;
        }
      }
    }
    for (auto& [t, f] : found) {
      const auto parent = rec.tracks[t].parent;
      if (parent && std::ranges::any_of(found, [&](const auto& other) { return other.first == *parent; })) continue;
      out.push_back(std::move(f));
    }
  }
}

void never_settles(const Context& cx, std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  const std::uint64_t last_input = cx.input_frames.empty() ? 0 : *std::ranges::max_element(cx.input_frames);
  const auto half = static_cast<std::uint64_t>(rec.hz * 0.5);
  if (!(half < rec.frames && half + last_input < rec.frames - half)) return;
  const std::uint64_t from = rec.frames - half;
  std::vector<std::pair<std::size_t, float>> found;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    if (cx.looping.contains(t)) continue;
    const Track& track = rec.tracks[t];
    const auto first = std::ranges::lower_bound(track.snaps, from, {}, &Sample::first);
    if (track.snaps.end() - first < 2) continue;
    float d = 0.0F;
    bool seen = false;
    for (auto at = first; at != track.snaps.end(); ++at) {
      if (at != first) d = std::max(d, largest_change(std::prev(at)->second, at->second));
      if (at->second.opacity > 0.02F && visible_area(at->second, rec.view_w, rec.view_h) >= 1.0F) seen = true;
    }
    if (d > limit("never-settles") && seen) found.emplace_back(t, d);
  }
  for (const auto& [t, d] : found) {
    const auto parent = rec.tracks[t].parent;
    if (parent && std::ranges::any_of(found, [&](const auto& other) { return other.first == *parent; })) continue;
    out.push_back(Finding{short_name(rec.tracks[t].name), fmt::format("still moving {:.2f} pt/frame in the last 0.5 s", d),
                          "never-settles", from});
  }
}

void wakes_after_end(const Context& cx, std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  if (!rec.ended) return;
  const std::uint64_t e = *rec.ended;
  const auto n = static_cast<std::uint64_t>(rec.hz * static_cast<double>(limit("wakes-after-end")));
  if (!(e + n < rec.frames)) return;
  for (std::uint64_t t = e + n; t < rec.frames; ++t) {
    if (t < rec.changed.size() && rec.changed[t]) {
      out.push_back(Finding{"frame", fmt::format("asked for a frame {:.2f} s after the motion ended", static_cast<double>(t - e) / rec.hz),
                            "wakes-after-end", t});
      return;
    }
  }
}

void identity(const Context& cx, std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  const float W = rec.view_w;
  const float H = rec.view_h;
  // Remount: words leave as the same words mount at a sibling's place.
  const auto R = static_cast<std::uint64_t>(limit("remount"));
  // Only a track that, or an ancestor of which, ever leaves can start leaving.
  std::vector<std::int8_t> may_leave(rec.tracks.size(), -1);
  const auto leaves = [&](std::size_t t) {
    std::vector<std::size_t> walked;
    std::optional<std::size_t> at = t;
    bool found = false;
    for (std::size_t guard = 0; at && guard <= rec.tracks.size(); ++guard) {
      if (may_leave[*at] >= 0) {
        found = may_leave[*at] == 1;
        break;
      }
      walked.push_back(*at);
      if (std::ranges::any_of(rec.tracks[*at].snaps, [](const Sample& s) { return (s.second.flags & kExiting) != 0; })) {
        found = true;
        break;
      }
      at = rec.tracks[*at].parent;
    }
    for (const std::size_t w : walked) may_leave[w] = found ? 1 : 0;
    return found;
  };
  for (std::size_t l = 0; l < rec.tracks.size(); ++l) {
    const Track& L = rec.tracks[l];
    if (L.snaps.size() < 2 || !leaves(l)) continue;
    std::optional<std::uint64_t> F;
    for (std::size_t i = 1; i < L.snaps.size(); ++i) {
      const std::uint64_t a = L.snaps[i - 1].first;
      if (L.snaps[i].first != a + 1 || a <= rec.warmup) continue;
      if (exiting_in_chain(rec, l, a)) continue;
      const Snap& p = L.snaps[i - 1].second;
      if (exiting_in_chain(rec, l, a + 1) && p.opacity > 0.02F && visible_area(p, W, H) >= 1.0F) {
        F = a + 1;
        break;
      }
    }
    if (!F) continue;
    const std::optional<std::string_view> T = text_at(L, *F);
    if (!T || base::unicode::trim(*T).size() < 8) continue;
    const std::vector<std::string_view> mine = pieces_of(L.name);
    for (std::size_t m = 0; m < rec.tracks.size(); ++m) {
      if (m == l) continue;
      const Track& M = rec.tracks[m];
      if (M.snaps.empty()) continue;
      const std::vector<std::string_view> theirs = pieces_of(M.name);
      if (theirs.size() != mine.size()) continue;
      std::size_t differ = 0;
      for (std::size_t i = 0; i < mine.size(); ++i) differ += mine[i] != theirs[i] ? 1 : 0;
      if (differ != 1) continue;
      const std::uint64_t g = M.snaps.front().first;
      if (!(g > rec.warmup && g <= *F + R && g + R >= *F)) continue;
      if (exiting_in_chain(rec, m, g)) continue;
      if (text_at(M, g) == T) {
        out.push_back(Finding{short_name(L.name),
                              fmt::format("\"{}\" leaves as a copy mounts at {}", base::unicode::first_chars(*T, 40), short_name(M.name)),
                              "remount", *F});
        break;
      }
    }
  }
  const float faint = limit("faint");
  const float unpinned = limit("unpinned");
  const float travel = limit("lands-unseen");
  // Unpinned: a scroll pinned to its end whose content grows below the viewport with no input.
  for (const Track& C : rec.tracks) {
    if (!C.parent) continue;
    const Track& P = rec.tracks[*C.parent];
    bool pinned = false;
    std::uint64_t pinned_at = 0;
    // Both tracks' snaps run in frame order: the parent's snap of each frame is found by walking
    // its snaps alongside.
    std::size_t at = 0;
    for (const auto& [t, s] : C.snaps) {
      while (at < P.snaps.size() && P.snaps[at].first < t) ++at;
      const Snap* viewport = at < P.snaps.size() && P.snaps[at].first == t ? &P.snaps[at].second : nullptr;
      bool content = viewport != nullptr && s.rect[3] > s.visible[3] + 1.0F;
      for (std::size_t e = 0; content && e < 4; ++e) content = std::fabs(viewport->rect[e] - s.visible[e]) <= 0.5F;
      if (!content) {
        pinned = false;
        continue;
      }
      const float below = (s.rect[1] + s.rect[3]) - (s.visible[1] + s.visible[3]);
      if (std::fabs(below) < 0.5F) {
        pinned = true;
        pinned_at = t;
      } else if (pinned) {
        if (t <= rec.warmup || below < unpinned) continue;
        const bool user = std::ranges::any_of(rec.inputs, [&](const auto& input) {
          return input.first >= pinned_at && input.first <= t && (input.second.size() < 5 || !input.second.starts_with("event"));
        });
        if (user) continue;
        out.push_back(Finding{short_name(C.name), fmt::format("its end, pinned at frame {}, is {:.1f} pt below the viewport", pinned_at, below),
                              "unpinned", t});
        pinned = false;
      }
    }
  }
  // Twice: a second element under one key.
  for (const Track& track : rec.tracks) {
    const std::size_t slash = track.name.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(track.name) : std::string_view(track.name).substr(slash + 1);
    if (last.find("#dup") == std::string_view::npos) continue;
    for (const auto& [f, s] : track.snaps) {
      if (s.opacity >= faint && s.visible[2] > 0.0F && s.visible[3] > 0.0F) {
        out.push_back(Finding{short_name(track.name), "a second element under its key", "twice", f});
        break;
      }
    }
  }
  // Lands unseen: travelled in view, then clipped from view in one frame where it rests.
  const auto window = static_cast<std::uint64_t>(rec.hz * 1.5);
  std::unordered_map<std::size_t, std::uint64_t> landed;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const Track& track = rec.tracks[t];
    for (std::size_t i = 1; i < track.snaps.size(); ++i) {
      const auto& [a, p] = track.snaps[i - 1];
      const auto& [b, c] = track.snaps[i];
      if (b != a + 1 || p.opacity < faint || (p.flags & kShows) == 0 || ((p.flags | c.flags) & kExiting) != 0) continue;
      bool rests = true;
      for (std::size_t e = 0; e < 4; ++e) rests = rests && std::fabs(p.rect[e] - c.rect[e]) < 0.5F;
      const float whole = std::max(p.rect[2], 0.0F) * std::max(p.rect[3], 0.0F);
      const bool in_view = p.rect[2] >= 4.0F && p.rect[3] >= 4.0F &&
                           std::max(p.visible[2], 0.0F) * std::max(p.visible[3], 0.0F) >= 0.9F * whole;
      if (!rests || !in_view || visible_area(c, W, H) >= 1.0F) continue;
      bool travelled = false;
      for (std::size_t j = i; j-- > 0;) {
        const auto& [fq, q] = track.snaps[j];
        if (fq + window < a) break;
        if (std::fabs(q.rect[2] - p.rect[2]) <= 1.0F && std::fabs(q.rect[3] - p.rect[3]) <= 1.0F && q.opacity > 0.02F &&
            visible_area(q, W, H) >= 1.0F && std::fabs(q.rect[0] - p.rect[0]) + std::fabs(q.rect[1] - p.rect[1]) >= travel) {
          travelled = true;
          break;
        }
      }
      if (!travelled) continue;
      landed[t] = b;
      const auto parent = track.parent ? landed.find(*track.parent) : landed.end();
      if (parent == landed.end() || parent->second != b) {
        out.push_back(Finding{short_name(track.name), "travelled in view, then its clip hid it where it rests", "lands-unseen", b});
      }
      break;
    }
  }
}

}  // namespace kivra::motion_gate::check
