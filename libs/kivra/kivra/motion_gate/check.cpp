// The check driver: the rule table, the finding's text form, the building blocks the check
// families share, and the fixed order in which `check` runs them.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "base/unicode_text.hpp"
#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check {

const std::array<Rule, 27> RULES{{
    {"pop-in", "mounts at or above this opacity, at full size, with no fade, growth or scale (and no ancestor transitioning)", 0.5F},
    {"pop-out", "unmounts at or above this opacity: it vanished instead of leaving", 0.5F},
    {"cut-exit", "unmounts above this opacity, below pop-out's: a fade cut short", 0.05F},
    {"jump",
     "an edge moves at least this many pt in one frame between still frames, where it shows (its visible part, or what it "
     "holds that shows, moves with it, or it brings what it holds into view with no input)",
     2.0F},
    {"offset-jump", "a jump of a scroll's content: every row in it moved by the same delta in one frame", 2.0F},
    {"appear-then-jump", "mounts, then moves at least this many pt on its next frame", 2.0F},
    {"jerk", "a moving edge's per-frame step changes by more than this many pt from one frame to the next", 10.0F},
    {"stop-start",
     "a travelling edge rests (under 0.5 s) and sets off again the same way this many times in 2 s, with no input but data "
     "arriving: it moves in kicks, not one glide",
     3.0F},
    {"reversal",
     "a travelling edge heads this many pt the wrong way and turns back, with no input mid-flight (one monotonic path)", 1.0F},
    {"overshoot", "passes where it comes to rest by this many pt (bounce 0)", 1.0F},
    {"jiggle", "an edge reverses twice or more within one motion, over at least this many pt", 1.0F},
    {"text-swap",
     "a text element's words change in one frame at or above this opacity, with no roll or crossfade (streaming text "
     "excepted)",
     0.5F},
    {"fade-snap", "a mounted element's opacity steps by at least this in one frame: it blinks on or off instead of fading", 0.5F},
    {"flicker",
     "opacity dips by at least this much and comes back within 0.3 s, or an element vanishes and comes back at its place", 0.3F},
    {"faint", "geometry checks skip frames fainter than this opacity: a row fading out can't be seen to lurch", 0.25F},
    {"load-motion",
     "a row that loaded with the view moves or fades by more than this after its first frame (no animation on load)", 1.0F},
    {"never-settles",
     "still changing by more than this in the last half second of the run, long after the last input (loops excepted)", 0.05F},
    {"loop-jump",
     "a loop's phase steps this many periods off its usual step in one frame: it restarted or skipped (a remount, or a new "
     "loop where one was running)",
     0.03F},
    {"wakes-after-end", "still asking for frames this many seconds after the cell's motion ended (a run that finished)", 1.0F},
    {"lands-unseen",
     "travels at least this many pt in plain view, then its clip cuts it from view in one frame where it rests: it flew "
     "somewhere you can't see",
     40.0F},
    {"remount",
     "words start leaving while the same words mount elsewhere within this many frames: one thing fades out at its old place "
     "as its copy fades in (its row lost its key)",
     2.0F},
    {"unpinned",
     "a scroll pinned to its end has its content's bottom this many pt below the viewport with no input since: it stopped "
     "following",
     2.0F},
    {"scroll-commit",
     "the app ran its view (its `poll`, a handler or a layout read) on 6 or more of a scroll's frames and at least this share "
     "of them: a scroll needs no commit, so each one is a frame's whole view rebuilt mid-gesture",
     0.25F},
    {"snap",
     "a painted property steps by at least this in one frame between frames that hold still, with no input, `Tx::instant` "
     "commit or mark asking for it: a colour by OKLab ΔE 0.08 (weighted by the area that shows and its opacity), a corner by "
     "3 pt, a blur by 2 pt, a border by 1 pt, a new image, or two surfaces trading places (z-order). `(pixels)`: a region of "
     "the composited window, where no element changed",
     1.0F},
    {"flash",
     "a painted property (or a region of the window) steps out by at least this and comes at least halfway back within 0.4 s, "
     "or drifts out and snaps back: a surface that drops out for a frame, or blinks before what replaces it fades in",
     0.5F},
    {"changes-twice",
     "a painted property (or region) changes, rests from 2 frames to this many seconds, then carries on the same way with no "
     "input between: one change landed as two",
     0.25F},
    {"twice",
     "two siblings share one key (Kivra's `#dup`), so one thing shows twice, as an optimistic copy beside the server's", 0.0F},
}};

float limit(std::string_view name) {
  for (const Rule& r : RULES) {
    if (r.name == name) return r.limit;
  }
  return std::numeric_limits<float>::infinity();
}

namespace {

// Left-aligned in `width` code points.
void padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  const std::size_t points = base::unicode::char_count(text);
  if (points < width) out.append(width - points, ' ');
}

}  // namespace

std::string Finding::text() const {
  std::string out;
  padded(out, kind, 16);
  out += ' ';
  padded(out, element, 44);
  out += " @";
  padded(out, std::to_string(frame), 4);
  out += ' ';
  out += detail;
  return out;
}

std::string short_name(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    pieces.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty() || pieces[i].front() != '#') named.push_back(i);
  }
  if (named.empty()) return std::string(name);
  const std::size_t from = named.size() < 2 ? named.front() : named[named.size() - 2];
  std::string out;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    if (i > from) out += '/';
    out += pieces[i];
  }
  return out;
}

float visible_area(const Snap& s, float view_w, float view_h) {
  const Rect& v = s.visible;
  const float w = std::max(0.0F, std::min(v[0] + v[2], view_w) - std::max(v[0], 0.0F));
  const float h = std::max(0.0F, std::min(v[1] + v[3], view_h) - std::max(v[1], 0.0F));
  return w * h;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps(std::span<const Sample> samples) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i].first != samples[i - 1].first + 1) out.emplace_back(samples[i - 1].first + 1, samples[i].first);
  }
  return out;
}

std::vector<std::size_t> topmost(const Recording& rec, std::span<const std::size_t> list,
                                 const std::unordered_set<std::size_t>& set) {
  std::vector<std::size_t> out;
  for (const std::size_t t : list) {
    bool covered = false;
    std::optional<std::size_t> up = rec.tracks[t].parent;
    for (std::size_t guard = 0; up && guard <= rec.tracks.size(); ++guard) {
      if (set.contains(*up)) {
        covered = true;
        break;
      }
      up = rec.tracks[*up].parent;
    }
    if (!covered) out.push_back(t);
  }
  return out;
}

std::optional<std::size_t> sample_index(const Track& track, std::uint64_t frame) {
  // A track seen on every frame since its first holds frame f at f − first.
  if (!track.snaps.empty() && frame >= track.snaps.front().first) {
    const std::uint64_t guess = frame - track.snaps.front().first;
    if (guess < track.snaps.size() && track.snaps[guess].first == frame) return static_cast<std::size_t>(guess);
  }
  const auto at = std::ranges::lower_bound(track.snaps, frame, {}, &Sample::first);
  if (at == track.snaps.end() || at->first != frame) return std::nullopt;
  return static_cast<std::size_t>(at - track.snaps.begin());
}

const Snap* sample_at(const Track& track, std::uint64_t frame) {
  const auto i = sample_index(track, frame);
  return i ? &track.snaps[*i].second : nullptr;
}

std::vector<const Snap*> snaps_between(const Track& track, std::uint64_t a, std::uint64_t b) {
  std::vector<const Snap*> out;
  for (auto at = std::ranges::lower_bound(track.snaps, a, {}, &Sample::first); at != track.snaps.end() && at->first <= b; ++at) {
    out.push_back(&at->second);
  }
  return out;
}

bool transitioning(const Recording& rec, std::size_t track, std::uint64_t a, std::uint64_t b) {
  std::optional<std::size_t> up = rec.tracks[track].parent;
  for (std::size_t guard = 0; up && guard <= rec.tracks.size(); ++guard) {
    const std::vector<const Snap*> taken = snaps_between(rec.tracks[*up], a == 0 ? 0 : a - 1, b);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if ((taken[i]->flags & (kExiting | kCarried)) != 0) return true;
      if (i > 0 && (std::fabs(taken[i]->opacity - taken[i - 1]->opacity) > 0.005F ||
                    std::fabs(taken[i]->scale - taken[i - 1]->scale) > 0.001F)) {
        return true;
      }
    }
    up = rec.tracks[*up].parent;
  }
  return false;
}

std::string digits_as_hash(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += c;
    }
  }
  return out;
}

bool Context::input_in(std::uint64_t from, std::uint64_t to) const {
  return std::ranges::any_of(input_frames, [&](std::uint64_t d) { return d >= from && d <= to; });
}

bool Context::is_ancestor(std::size_t ancestor, std::size_t track) const {
  std::optional<std::size_t> up = rec.tracks[track].parent;
  for (std::size_t guard = 0; up && guard <= rec.tracks.size(); ++guard) {
    if (*up == ancestor) return true;
    up = rec.tracks[*up].parent;
  }
  return false;
}

namespace {

bool merged_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 9> kinds{"jerk",    "snap",      "flash",     "jiggle",       "flicker",
                                                          "reversal", "overshoot", "fade-snap", "changes-twice"};
  return std::ranges::find(kinds, kind) != kinds.end();
}

bool load_excused(std::string_view kind) {
  static constexpr std::array<std::string_view, 6> kinds{"jump",      "pop-in",      "pop-out",
                                                          "fade-snap", "offset-jump", "appear-then-jump"};
  return std::ranges::find(kinds, kind) != kinds.end();
}

using FrameTracks = std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>>;

FrameTracks sorted(const std::map<std::uint64_t, std::vector<std::size_t>>& by_frame) {
  return FrameTracks(by_frame.begin(), by_frame.end());
}

}  // namespace

std::vector<Finding> check(const Recording& rec) {
  Context cx{rec, {}, {}, {}, {}, {}};
  // 1 to 3.
  for (const auto& [frame, source] : rec.inputs) cx.input_frames.push_back(frame);
  for (const Track& t : rec.tracks) {
    if (t.parent) cx.parents.insert(*t.parent);
  }
  cx.looping = loops::looping(rec);
  // 4. Mount and unmount frames, past the warm-up.
  std::map<std::uint64_t, std::vector<std::size_t>> mount_map;
  std::map<std::uint64_t, std::vector<std::size_t>> unmount_map;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const auto& snaps = rec.tracks[t].snaps;
    if (snaps.empty()) continue;
    const auto add = [&](std::map<std::uint64_t, std::vector<std::size_t>>& map, std::uint64_t f) {
      if (f > rec.warmup) map[f].push_back(t);
    };
    add(mount_map, snaps.front().first);
    if (snaps.back().first + 1 < rec.frames) add(unmount_map, snaps.back().first + 1);
    for (const auto& [vanished, back] : gaps(snaps)) {
      add(unmount_map, vanished);
      add(mount_map, back);
    }
  }
  std::vector<Finding> result;
  // 5 and 6.
  unmounts(cx, sorted(unmount_map), result);
  mounts(cx, sorted(mount_map), result);
  // 7 to 9.
  TrackFindings per_track = painted::painted(rec, cx.looping);
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    if (cx.looping.contains(t) || rec.tracks[t].snaps.size() < 3) continue;
    for (std::size_t edge = 0; edge < 4; ++edge) {
      edge_steps(cx, t, edge, per_track);
      travel(cx, t, edge, per_track);
    }
    opacity_and_text(cx, t, per_track);
  }
  // 10. A finding its ancestor's own finding of the kind covers is dropped.
  std::set<std::tuple<std::size_t, std::string_view, std::uint64_t>> seen;
  for (const auto& [t, f] : per_track) seen.emplace(t, f.kind, f.frame);
  for (auto& [t, f] : per_track) {
    bool dropped = false;
    if (merged_kind(f.kind)) {
      std::optional<std::size_t> up = rec.tracks[t].parent;
      for (std::size_t guard = 0; up && !dropped && guard <= rec.tracks.size(); ++guard) {
        const std::uint64_t fr = f.frame;
        for (const std::uint64_t at : {fr, fr == 0 ? 0 : fr - 1, fr + 1, fr < 2 ? 0 : fr - 2, fr + 2}) {
          if (seen.contains({*up, f.kind, at})) {
            dropped = true;
            break;
          }
        }
        up = rec.tracks[*up].parent;
      }
    }
    if (!dropped) result.push_back(std::move(f));
  }
  // 11 to 15.
  load_motion(cx, result);
  never_settles(cx, result);
  loops::loop_jumps(cx, result);
  commits::scroll_commits(cx, result);
  kicks::kicks(cx, result);
  identity(cx, result);
  wakes_after_end(cx, result);
  // 16. What a load explains.
  std::erase_if(result, [&](const Finding& f) {
    return load_excused(f.kind) && std::ranges::any_of(rec.loads, [&](std::uint64_t d) { return f.frame >= d && f.frame <= d + 2; });
  });
  // 17 and 18.
  painted::drop_allowed(rec, result);
  std::vector<Finding> regional = regions::regions(rec, cx.looping, result);
  for (Finding& f : regional) result.push_back(std::move(f));
  // 19.
  std::ranges::stable_sort(result, [](const Finding& a, const Finding& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.kind < b.kind;
  });
  return result;
}

}  // namespace kivra::motion_gate::check
