// Mount and unmount checks: elements that vanish at a visible opacity, fades cut short, elements
// that vanish and come back at their place, and elements that appear with no transition.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check {

namespace {

std::string_view last_piece(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::unordered_set<std::size_t> set_of(std::span<const std::size_t> list) { return {list.begin(), list.end()}; }

}  // namespace

void unmounts(Context& cx, std::span<const std::pair<std::uint64_t, std::vector<std::size_t>>> frames,
              std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  for (const auto& [f, list] : frames) {
    for (const std::size_t t : topmost(rec, list, set_of(list))) {
      const Track& track = rec.tracks[t];
      const Snap* found = f == 0 ? nullptr : sample_at(track, f - 1);
      if (found == nullptr) continue;
      const Snap p = *found;
      const float full = std::max(p.visible[2], 0.0F) * std::max(p.visible[3], 0.0F);
      if (!(p.opacity > 0.02F) || visible_area(p, rec.view_w, rec.view_h) < 1.0F || full < 16.0F) continue;
      if (cx.looping.contains(t) || (p.flags & kEmpty) != 0) continue;
      const std::string element = short_name(track.name);
      // Vanished and came back at its place.
      const auto back = std::ranges::find_if(track.snaps, [f](const Sample& s) { return s.first > f; });
      if (back != track.snaps.end() && back->first <= f + 12) {
        const Snap& g = back->second;
        if (std::fabs(g.rect[1] - p.rect[1]) < 4.0F && g.opacity > 0.02F && visible_area(g, rec.view_w, rec.view_h) >= 1.0F) {
          out.push_back(Finding{element,
                                fmt::format("vanished at opacity {:.2f} and came back {} frames later at the same place",
                                            p.opacity, back->first - f),
                                "flicker", f});
          cx.returned.insert(Context::return_key(t, back->first));
          continue;
        }
      }
      if (p.opacity >= limit("pop-out")) {
        cx.vanished[f].emplace_back(t, p);
        const std::string_view suffix = transitioning(rec, t, f - 1, f - 1) ? " inside a moving container" : "";
        out.push_back(Finding{element,
                              fmt::format("unmounted at opacity {:.2f}, {:.0f}×{:.0f} at ({:.0f},{:.0f}){}", p.opacity, p.rect[2],
                                          p.rect[3], p.rect[0], p.rect[1], suffix),
                              "pop-out", f});
      } else if (p.opacity > limit("cut-exit")) {
        out.push_back(
            Finding{element, fmt::format("unmounted at opacity {:.2f} before its fade reached 0", p.opacity), "cut-exit", f});
      }
    }
  }
}

void mounts(Context& cx, std::span<const std::pair<std::uint64_t, std::vector<std::size_t>>> frames,
            std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  const auto quarter = static_cast<std::uint64_t>(rec.hz * 0.25);
  for (const auto& [f, list] : frames) {
    for (const std::size_t t : topmost(rec, list, set_of(list))) {
      const Track& track = rec.tracks[t];
      const Snap* found = sample_at(track, f);
      if (found == nullptr || cx.returned.contains(Context::return_key(t, f))) continue;
      const Snap& p = *found;
      if (!(p.opacity > 0.02F) || !(p.opacity >= limit("pop-in"))) continue;
      if (visible_area(p, rec.view_w, rec.view_h) < 16.0F) continue;
      if ((p.flags & (kCarried | kEmpty)) != 0 || cx.looping.contains(t)) continue;
      // A steady start: no fade, scale or growth in the next two frames.
      const std::vector<const Snap*> next = snaps_between(track, f + 1, f + 2);
      const bool changes = std::ranges::any_of(next, [&p](const Snap* s) {
        return std::fabs(s->opacity - p.opacity) > 0.01F || std::fabs(s->scale - p.scale) > 0.002F ||
               std::fabs(s->rect[2] - p.rect[2]) > 0.5F || std::fabs(s->rect[3] - p.rect[3]) > 0.5F ||
               std::fabs(s->visible[2] - p.visible[2]) > 0.5F || std::fabs(s->visible[3] - p.visible[3]) > 0.5F;
      });
      if (changes) continue;
      if (p.rect[3] < 1.0F) {
        const bool grew = std::ranges::any_of(snaps_between(track, f + 1, f + quarter), [](const Snap* s) { return s->rect[3] >= 1.0F; });
        if (grew) continue;
      }
      if (transitioning(rec, t, f, f + 2)) continue;
      const float moved = next.empty() ? 0.0F
                                       : std::max(std::fabs(next.front()->rect[0] - p.rect[0]), std::fabs(next.front()->rect[1] - p.rect[1]));
      std::string message = fmt::format("mounted at opacity {:.2f}, {:.0f}×{:.0f} at ({:.0f},{:.0f}) with no transition", p.opacity,
                                        p.rect[2], p.rect[3], p.rect[0], p.rect[1]);
      if (const auto gone = cx.vanished.find(f); gone != cx.vanished.end()) {
        for (const auto& [v, snap] : gone->second) {
          const Track& old = rec.tracks[v];
          const bool same_text = old.first_text && track.first_text && *old.first_text == *track.first_text;
          if (same_text || last_piece(old.name) == last_piece(track.name)) {
            message += fmt::format("; replaces {} which vanished from ({:.0f},{:.0f}) this frame (identity lost)", short_name(old.name),
                                   snap.rect[0], snap.rect[1]);
            break;
          }
        }
      }
      const std::string element = short_name(track.name);
      if (moved >= limit("appear-then-jump")) {
        out.push_back(Finding{element, fmt::format("{}, then moved {:.0f} pt", message, moved), "appear-then-jump", f});
      } else {
        out.push_back(Finding{element, std::move(message), "pop-in", f});
      }
    }
  }
}

}  // namespace kivra::motion_gate::check
