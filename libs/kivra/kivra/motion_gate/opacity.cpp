// Opacity and text checks: opacity dips that come back, words that change in one frame, and
// opacity that steps instead of fading.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check {

void opacity_and_text(const Context& cx, std::size_t track, TrackFindings& out) {
  const Recording& rec = cx.rec;
  const Track& t = rec.tracks[track];
  const std::string element = short_name(t.name);
  const std::size_t n = t.snaps.size();
  // Flicker: a dip of the opacity that comes back within 0.3 s.
  const auto dip = static_cast<std::uint64_t>(rec.hz * 0.3);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  std::size_t k = 0;
  while (k < n) {
    const auto& [fk, sk] = t.snaps[k];
    const float a = sk.opacity;
    if (!(fk > rec.warmup && a >= 0.6F && a > 0.02F && (sk.flags & kShows) != 0 && (sk.flags & kExiting) == 0 &&
          visible_area(sk, rec.view_w, rec.view_h) >= 1.0F)) {
      ++k;
      continue;
    }
    float low = a;
    std::size_t lowest = k;
    std::optional<std::size_t> back;
    for (std::size_t j = k + 1; j < n; ++j) {
      const std::uint64_t fj = t.snaps[j].first;
      if (fj > fk + dip || fj != t.snaps[j - 1].first + 1) break;
      const float o = t.snaps[j].second.opacity;
      if (o < low) {
        low = o;
        lowest = j;
      }
      if (low > a - limit("flicker") || o < a - 0.1F) continue;
      back = j;
      break;
    }
    if (!back) {
      ++k;
      continue;
    }
    const std::uint64_t fj = t.snaps[*back].first;
    const auto inputs = std::ranges::count_if(cx.input_frames, [&](std::uint64_t d) { return d > fk && d <= fj; });
    if (inputs < 2) {
      out.emplace_back(track, Finding{element,
                                      fmt::format("opacity {:.2f} → {:.2f} → {:.2f} over frames {}–{}", a, low,
                                                  t.snaps[*back].second.opacity, fk, fj),
                                      "flicker", t.snaps[lowest].first});
      spans.emplace_back(fk, fj);
    }
    k = *back + 1;
  }
  // Text swap, on a track without child tracks.
  if (!cx.parents.contains(track)) {
    for (std::size_t i = 1; i < t.texts.size(); ++i) {
      const std::string& a = t.texts[i - 1].second;
      const auto& [f, b] = t.texts[i];
      const Snap* p = f == 0 ? nullptr : sample_at(t, f - 1);
      const Snap* c = sample_at(t, f);
      if (p == nullptr || c == nullptr || f <= rec.warmup) continue;
      if (a.starts_with(b) || b.starts_with(a)) continue;
      if (!rec.digits_matter && digits_as_hash(a) == digits_as_hash(b)) continue;
      if (((p->flags | c->flags) & (kExiting | kIntent | kEmpty)) != 0) continue;
      if (std::min(p->opacity, c->opacity) >= limit("text-swap") && c->opacity > 0.02F &&
          visible_area(*c, rec.view_w, rec.view_h) >= 1.0F) {
        out.emplace_back(track, Finding{element, fmt::format("\"{}\" → \"{}\" in one frame", a, b), "text-swap", f});
      }
    }
  }
  // Fade snap.
  for (std::size_t i = 1; i < n; ++i) {
    const auto& [fa, a] = t.snaps[i - 1];
    const auto& [fb, b] = t.snaps[i];
    if (fb != fa + 1 || fb <= rec.warmup) continue;
    if (!(std::fabs(a.opacity - b.opacity) >= limit("fade-snap"))) continue;
    if (std::ranges::any_of(spans, [fb](const auto& s) { return s.first <= fb && fb <= s.second; })) continue;
    const Snap& h = a.opacity < b.opacity ? b : a;
    if (!(h.opacity > 0.02F) || visible_area(h, rec.view_w, rec.view_h) < 16.0F || (h.flags & kShows) == 0) continue;
    if (((a.flags | b.flags) & (kExiting | kEmpty)) != 0) continue;
    out.emplace_back(track, Finding{element, fmt::format("opacity {:.2f} → {:.2f} in one frame", a.opacity, b.opacity), "fade-snap", fb});
  }
}

}  // namespace kivra::motion_gate::check
