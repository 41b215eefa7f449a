// Loops: which tracks run a loop (a phase of their own, turning back and forth, or children that
// do), so the other checks leave them alone; and loops whose phase restarts or skips.

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check::loops {

namespace {

bool differ(const Snap& a, const Snap& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::fabs(a.rect[i] - b.rect[i]) > 0.01F) return true;
  }
  return std::fabs(a.opacity - b.opacity) > 0.002F;
}

// Two neighbouring snaps holding the phase's end: a one-shot animation that finished.
bool holds_end(const Track& track) {
  for (std::size_t i = 1; i < track.snaps.size(); ++i) {
    if (track.snaps[i - 1].second.loop_phase == 1.0F && track.snaps[i].second.loop_phase == 1.0F) return true;
  }
  return false;
}

// The fractional part brought into [0, 1).
float wrap(float v) {
  float r = v - std::floor(v);
  if (r >= 1.0F) r = 0.0F;
  return r;
}

}  // namespace

std::vector<std::pair<std::uint64_t, float>> phases(std::span<const Sample> snaps) {
  std::vector<std::pair<std::uint64_t, float>> out;
  for (const auto& [f, s] : snaps) {
    if (!std::isnan(s.loop_phase)) out.emplace_back(f, s.loop_phase);
  }
  return out;
}

bool carries_loop(const Track& track, std::uint64_t frames) {
  const auto p = phases(track.snaps);
  bool wrapped = false;
  for (std::size_t i = 1; i < p.size(); ++i) {
    if (p[i].first == p[i - 1].first + 1 && p[i].second < p[i - 1].second - 0.5F) wrapped = true;
  }
  bool candidate = wrapped;
  if (p.size() >= 2 && frames > 0 && p.back().first == frames - 1) {
    for (std::size_t i = p.size() - 1; i > 0; --i) {
      if (p[i].first == p[i - 1].first + 1) {
        candidate = p[i].second != p[i - 1].second || wrapped;
        break;
      }
    }
  }
  return candidate && !holds_end(track);
}

bool oscillates(const Track& track, std::span<const std::uint64_t> inputs, std::uint64_t half) {
  if (track.snaps.empty()) return false;
  const auto after_input = [&](std::uint64_t f) {
    return std::ranges::any_of(inputs, [&](std::uint64_t i) { return f >= i && f <= i + half; });
  };
  for (std::size_t channel = 0; channel < 5; ++channel) {
    const auto value = [&](const Snap& s) { return channel == 0 ? s.opacity : s.rect[channel - 1]; };
    const float threshold = channel == 0 ? 0.01F : 0.25F;
    float reference = value(track.snaps.front().second);
    int direction = 0;
    int turns = 0;
    for (std::size_t i = 1; i < track.snaps.size(); ++i) {
      const auto& [f, s] = track.snaps[i];
      const float delta = value(s) - reference;
      if (!(std::fabs(delta) > threshold)) continue;
      const int sign = delta > 0 ? 1 : -1;
      if (direction != 0 && sign != direction && !after_input(f)) ++turns;
      direction = sign;
      reference = value(s);
    }
    if (turns > 3) return true;
  }
  return false;
}

std::unordered_set<std::size_t> looping(const Recording& rec) {
  std::unordered_set<std::size_t> set;
  std::vector<std::uint64_t> inputs;
  for (const auto& [f, source] : rec.inputs) inputs.push_back(f);
  const auto half = static_cast<std::uint64_t>(rec.hz * 0.5);
  // 1. How often each track moves, and the frames in which a child of each parent moved.
  std::vector<std::size_t> moving(rec.tracks.size(), 0);
  // Per parent, a flag per frame and how many frames are flagged.
  std::vector<std::vector<char>> child_moved(rec.tracks.size());
  std::vector<std::size_t> child_frames(rec.tracks.size(), 0);
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const Track& track = rec.tracks[t];
    for (std::size_t i = 1; i < track.snaps.size(); ++i) {
      const auto& [fa, a] = track.snaps[i - 1];
      const auto& [fb, b] = track.snaps[i];
      if (fb != fa + 1 || !differ(a, b)) continue;
      ++moving[t];
      if (track.parent && *track.parent < rec.tracks.size()) {
        std::vector<char>& flags = child_moved[*track.parent];
        if (flags.size() <= fb) flags.resize(std::max<std::size_t>(fb + 1, rec.frames), 0);
        if (flags[fb] == 0) {
          flags[fb] = 1;
          ++child_frames[*track.parent];
        }
      }
    }
  }
  // 2. Own loops.
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const Track& track = rec.tracks[t];
    if (carries_loop(track, rec.frames)) {
      set.insert(t);
    } else if (track.snaps.size() >= 60 && moving[t] * 10 >= track.snaps.size() * 6 && oscillates(track, inputs, half)) {
      set.insert(t);
    }
  }
  // 3. Loops made of several children.
  std::map<std::size_t, std::vector<std::size_t>> children;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    if (rec.tracks[t].parent) children[*rec.tracks[t].parent].push_back(t);
  }
  for (std::size_t p = 0; p < rec.tracks.size(); ++p) {
    if (child_frames[p] == 0) continue;
    const std::size_t snaps = rec.tracks[p].snaps.size();
    if (snaps < 60 || child_frames[p] * 10 < snaps * 6) continue;
    const auto& kids = children[p];
    const bool any = std::ranges::any_of(kids, [&](std::size_t c) {
      return rec.tracks[c].snaps.size() >= 2 && oscillates(rec.tracks[c], inputs, half);
    });
    if (any) set.insert(kids.begin(), kids.end());
  }
  // 4. Descendants loop too.
  for (bool added = true; added;) {
    added = false;
    for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
      const auto& up = rec.tracks[t].parent;
      if (up && !set.contains(t) && set.contains(*up)) {
        set.insert(t);
        added = true;
      }
    }
  }
  return set;
}

void loop_jumps(const Context& cx, std::vector<Finding>& out) {
  const Recording& rec = cx.rec;
  const auto tenth = static_cast<std::uint64_t>(rec.hz * 0.1);
  const float most = limit("loop-jump");
  struct Step {
    std::uint64_t frame;
    std::uint64_t gap;
    float advance;
  };
  for (const Track& track : rec.tracks) {
    if (holds_end(track)) continue;
    const auto p = phases(track.snaps);
    std::vector<Step> steps;
    for (std::size_t i = 1; i < p.size(); ++i) {
      const std::uint64_t g = p[i].first - p[i - 1].first;
      if (g <= tenth) steps.push_back({p[i].first, g, wrap(p[i].second - p[i - 1].second)});
    }
    std::vector<Step> kept;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i > 0 && steps[i].advance > 0.0F && steps[i - 1].advance > 0.0F) kept.push_back(steps[i]);
    }
    std::vector<float> ones;
    for (const Step& s : kept) {
      if (s.gap == 1) ones.push_back(s.advance);
    }
    if (ones.size() < 4) continue;
    std::ranges::sort(ones, [](float a, float b) { return std::strong_order(a, b) < 0; });
    const float median = ones[ones.size() / 2];
    for (const Step& s : kept) {
      const float r = wrap(s.advance - static_cast<float>(s.gap) * median);
      if (!(std::min(r, 1.0F - r) > most)) continue;
      const std::string gap = s.gap >= 2 ? fmt::format(" over {} frames", s.gap) : std::string{};
      out.push_back(Finding{short_name(track.name),
                            fmt::format("phase stepped {:.3f}{} where it steps {:.3f} a frame", s.advance, gap, median),
                            "loop-jump", s.frame});
      break;
    }
  }
}

}  // namespace kivra::motion_gate::check::loops
