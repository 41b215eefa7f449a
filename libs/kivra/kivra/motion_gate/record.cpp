// Filling the recording one frame at a time.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check {

namespace {

bool same_float(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

template <std::size_t N>
bool same_floats(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!same_float(a[i], b[i])) return false;
  }
  return true;
}

// The entries a track's lists take room for at once.
constexpr std::size_t kChunk = 64;
// The frames a holding recording holds back before it settles.
constexpr std::uint64_t kHeldFrames = 8;

// Room for `more` entries, in chunks.
template <class T>
void grow(std::vector<T>& v, std::size_t more) {
  if (v.size() + more > v.capacity()) v.reserve(std::max({v.size() + more, 2 * v.capacity(), kChunk}));
}

// The role compared as a view: its length first, then its few bytes in place.
bool role_is(const Element& e, std::string_view role) { return std::string_view(e.role) == role; }

bool same_entry(const PaintColumn::Entry& a, const PaintColumn::Entry& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_bits(*a, *b);
}

}  // namespace

// The colours and the fill pair lie side by side, as do the five lengths: each run is compared
// byte for byte, as the floats' bits.
static_assert(offsetof(paint::Paint, border) == offsetof(paint::Paint, fill) + sizeof(paint::Colour) &&
              offsetof(paint::Paint, text_color) == offsetof(paint::Paint, border) + sizeof(paint::Colour) &&
              offsetof(paint::Paint, shadow) == offsetof(paint::Paint, text_color) + sizeof(paint::Colour) &&
              offsetof(paint::Paint, gradient) == offsetof(paint::Paint, shadow) + sizeof(paint::Colour) &&
              offsetof(paint::Paint, gradient_end) == offsetof(paint::Paint, gradient) + sizeof(paint::Colour) &&
              offsetof(paint::Paint, outline) == offsetof(paint::Paint, gradient_end) + sizeof(paint::Colour) &&
              offsetof(paint::Paint, fill_pair) == offsetof(paint::Paint, outline) + sizeof(paint::Colour));
static_assert(offsetof(paint::Paint, border_width) == offsetof(paint::Paint, radius) + sizeof(float) &&
              offsetof(paint::Paint, blur) == offsetof(paint::Paint, border_width) + sizeof(float) &&
              offsetof(paint::Paint, backdrop_blur) == offsetof(paint::Paint, blur) + sizeof(float) &&
              offsetof(paint::Paint, shadow_blur) == offsetof(paint::Paint, backdrop_blur) + sizeof(float));

bool same_bits(const paint::Paint& a, const paint::Paint& b) {
  if (a.z_order != b.z_order || a.allow != b.allow || a.at_once != b.at_once || a.instant != b.instant || a.image != b.image) {
    return false;
  }
  constexpr std::size_t kColours = offsetof(paint::Paint, fill_pair) + sizeof(paint::Paint::fill_pair) - offsetof(paint::Paint, fill);
  constexpr std::size_t kLengths = offsetof(paint::Paint, shadow_blur) + sizeof(float) - offsetof(paint::Paint, radius);
  if (std::memcmp(&a.fill, &b.fill, kColours) != 0 || std::memcmp(&a.radius, &b.radius, kLengths) != 0) return false;
  return a.effect.has_value() == b.effect.has_value() && (!a.effect || same_floats(*a.effect, *b.effect));
}

PaintColumn::PaintColumn(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) push_back(e);
}

void PaintColumn::push_back(const Entry& entry) { push(entry ? &*entry : nullptr); }

void PaintColumn::push(const paint::Paint* paint) {
  bool same = false;
  if (!run_of_.empty()) {
    const Entry& last = values_[run_of_.back()];
    same = last.has_value() == (paint != nullptr) && (paint == nullptr || same_bits(*last, *paint));
  }
  push_known(paint, same);
}

void PaintColumn::push_known(const paint::Paint* paint, bool same_as_last) {
  // Room in chunks: a track sampled every frame grows its index a chunk at a time.
  if (run_of_.size() == run_of_.capacity()) run_of_.reserve(std::max<std::size_t>(2 * run_of_.size(), kChunk));
  if (same_as_last && !run_of_.empty()) {
    run_of_.push_back(run_of_.back());
    return;
  }
  start_run(paint);
}

void PaintColumn::start_run(const paint::Paint* paint) {
  // Every empty entry holds the one empty value.
  if (paint == nullptr && empty_) {
    run_of_.push_back(*empty_);
    return;
  }
  values_.push_back(paint != nullptr ? Entry(*paint) : std::nullopt);
  run_of_.push_back(static_cast<std::uint32_t>(values_.size() - 1));
  if (paint == nullptr) empty_ = run_of_.back();
}

void PaintColumn::resize(std::size_t n) {
  if (n <= run_of_.size()) {
    run_of_.resize(n);
    return;
  }
  while (run_of_.size() < n) push_back(std::nullopt);
}

void PaintColumn::set(std::size_t i, const Entry& entry) {
  if (same_entry(values_[run_of_[i]], entry)) return;
  // Written in frame order, entries join the run before them as pushed ones do.
  if (i > 0 && same_entry(values_[run_of_[i - 1]], entry)) {
    run_of_[i] = run_of_[i - 1];
    return;
  }
  if (!entry && empty_) {
    run_of_[i] = *empty_;
    return;
  }
  values_.push_back(entry);
  run_of_[i] = static_cast<std::uint32_t>(values_.size() - 1);
  if (!entry) empty_ = run_of_[i];
}

Recording::Recording(float w, float h, double frames_per_second) : view_w(w), view_h(h), hz(frames_per_second) {}

void Recording::push_commit(bool scrolling, std::uint16_t reasons) {
  commits.emplace_back(scrolling, static_cast<std::uint16_t>(reasons & 0xFU));
  instant.push_back(((reasons >> 9) & 1U) != 0);
}

void Recording::grid(std::shared_ptr<const raster::Grid> g) {
  if (frames > 0 && grids.size() < frames - 1) grids.resize(frames - 1);
  grids.push_back(std::move(g));
}

void Recording::tooltip(std::optional<Rect> box) {
  if (frames > 0 && tooltips.size() < frames - 1) tooltips.resize(frames - 1);
  tooltips.push_back(box);
}

namespace {

// One frame of `elements` onto the tracks; `paint_of(k)` finds element k's paint (null: none),
// asked only when `painted`.
template <class PaintOf>
void sample_frame(Recording& rec, std::span<const Element> elements, PaintOf paint_of, bool painted) {
  auto& frames = rec.frames;
  auto& tracks = rec.tracks;
  auto& track_index = rec.track_index;
  const std::uint64_t f = frames++;
  const std::size_t n = elements.size();
  Recording::SampleRoom& room = rec.room;
  // 1. An exiting copy beside a live element of its path is named apart.
  std::unordered_set<std::string_view>& live = room.live;
  live.clear();
  if (std::ranges::any_of(elements, &Element::exiting)) {
    for (const Element& e : elements) {
      if (!e.exiting) live.insert(e.path);
    }
  }
  // 2 and 3. Which elements show, from the last to the first.
  std::vector<char>& has_children = room.has_children;
  has_children.assign(n, 0);
  for (const Element& e : elements) {
    if (e.parent && *e.parent < n) has_children[*e.parent] = 1;
  }
  std::vector<char>& shows = room.shows;
  shows.assign(n, 0);
  for (std::size_t k = n; k-- > 0;) {
    const Element& e = elements[k];
    const bool texted = e.text && !e.text->empty();
    const bool own = e.opacity > 0.02F && (e.fill_alpha > 0.01F || texted || has_children[k] == 0);
    if (own) shows[k] = 1;
    if (shows[k] != 0 && e.parent && *e.parent < n) shows[*e.parent] = 1;
  }
  // 4. Each element onto its track.
  std::vector<std::optional<std::size_t>>& track_of = room.track_of;
  track_of.assign(n, std::nullopt);
  // What each frame reads of a track is kept beside the tracks rather than read from each one:
  // a track's lists lie far from the others', and the frame's step between two samplings leaves
  // none of them in the cache. A track made elsewhere is read once.
  std::vector<Recording::SampleRoom::Hot>& hot = room.hot;
  for (std::size_t t = hot.size(); t < tracks.size(); ++t) {
    const Track& track = tracks[t];
    Recording::SampleRoom::Hot h;
    h.sampled = !track.snaps.empty() && track.snaps.back().first == f ? f + 1 : 0;
    h.parent = track.parent;
    h.first_text = track.first_text.has_value();
    if (!track.texts.empty()) {
      h.texted = true;
      h.last_text = track.texts.back().second;
    }
    h.snaps = track.snaps.size();
    h.paints = track.paints.size();
    if (!track.paints.empty()) {
      h.paint_known = true;
      h.last_paint = track.paints[track.paints.size() - 1];
    }
    hot.push_back(std::move(h));
  }
  for (std::size_t k = 0; k < n; ++k) {
    const Element& e = elements[k];
    // A live element's track is found by its path as it is; only a leaving copy's name is built.
    const bool renamed = e.exiting && !live.empty() && live.contains(e.path);
    std::optional<std::size_t> parent;
    if (e.parent && *e.parent < n && *e.parent < k) parent = track_of[*e.parent];
    std::size_t t = 0;
    // A numbered name's track is found by its number once it is known.
    std::uint32_t* numbered = nullptr;
    if (e.name_id != kNoName) {
      std::vector<std::uint32_t>& by_name = room.by_name[renamed ? 1 : 0];
      if (by_name.size() <= e.name_id) by_name.resize(std::max<std::size_t>(e.name_id + 1, 2 * by_name.size()), 0);
      numbered = &by_name[e.name_id];
    }
    if (numbered != nullptr && *numbered != 0) {
      t = *numbered - 1;
    } else {
      if (renamed) room.leaving.assign(e.path).append(" (leaving)");
      const std::string_view name = renamed ? std::string_view(room.leaving) : std::string_view(e.path);
      // A frame mostly lists the elements of the one before in the same places: the track the
      // entry in this place went to is tried before the lookup by name.
      if (const std::size_t hint = k < rec.last_tracks.size() ? rec.last_tracks[k] : tracks.size();
          hint < tracks.size() && tracks[hint].name == name) {
        t = hint;
      } else if (const auto found = track_index.find(name); found != track_index.end()) {
        t = found->second;
      } else {
        t = tracks.size();
        Track track;
        track.parent = parent;
        track.name = std::string(name);
        tracks.push_back(std::move(track));
        track_index.emplace(std::string(name), t);
        Recording::SampleRoom::Hot& fresh = hot.emplace_back();
        fresh.parent = parent;
        fresh.paint_known = true;  // no paint yet
      }
      if (numbered != nullptr) *numbered = static_cast<std::uint32_t>(t + 1);
    }
    track_of[k] = t;
    if (k < rec.last_tracks.size()) {
      rec.last_tracks[k] = t;
    } else {
      rec.last_tracks.push_back(t);
    }
    Recording::SampleRoom::Hot& h = hot[t];
    if (h.sampled == f + 1) continue;
    h.sampled = f + 1;
    Track& track = tracks[t];
    // The track itself is written only where it changes.
    if (parent && h.parent != parent) {
      h.parent = parent;
      track.parent = parent;
    }
    const bool texted = e.text && !e.text->empty();
    if (!h.first_text && texted) {
      track.first_text = *e.text;
      h.first_text = true;
    }
    if (texted && (!e.focusable || role_is(e, "link"))) {
      if (!h.texted || h.last_text != *e.text) {
        track.texts.emplace_back(f, *e.text);
        h.texted = true;
        h.last_text = *e.text;
      }
    }
    if (e.focusable && !role_is(e, "link")) {
      const std::string_view v = e.text ? std::string_view(*e.text) : std::string_view();
      if (track.values.empty() ? !v.empty() : track.values.back().second != v) track.values.emplace_back(f, std::string(v));
    }
    Snap s;
    s.rect = e.rect;
    s.visible = e.visible;
    s.scroll = e.scroll;
    s.opacity = e.opacity;
    s.scale = e.scale;
    s.loop_phase = e.loop_phase ? static_cast<float>(*e.loop_phase) : std::numeric_limits<float>::quiet_NaN();
    s.flags = static_cast<std::uint8_t>((e.exiting ? kExiting : 0) | (e.scrolling ? kScrolling : 0) |
                                        (e.carried ? kCarried : 0) | (e.intent != 0 ? kIntent : 0) |
                                        (e.empty ? kEmpty : 0) | (role_is(e, "text") ? kText : 0) |
                                        (shows[k] != 0 ? kShows : 0));
    ++h.snaps;
    const paint::Paint* p = painted ? paint_of(k) : nullptr;
    // Compared with the copy beside the tracks, as the column would compare it with its last.
    const auto same_as_last = [&] {
      return h.paints > 0 && h.last_paint.has_value() == (p != nullptr) && (p == nullptr || same_bits(*h.last_paint, *p));
    };
    const bool padded = painted && (h.paints + 1 < h.snaps || !h.paint_known);
    if (rec.holding() && !padded) {
      Recording::SampleRoom::Held& held = room.held_back.emplace_back();
      held.track = static_cast<std::uint32_t>(t);
      held.snap = {f, s};
      if (painted) {
        if (same_as_last()) {
          held.paint = 1;
        } else {
          held.paint = 2;
          held.fresh_at = static_cast<std::uint32_t>(room.fresh.size());
          h.last_paint = p != nullptr ? PaintColumn::Entry(*p) : std::nullopt;
          room.fresh.push_back(h.last_paint);
        }
        ++h.paints;
      }
      continue;
    }
    // In place: what is held goes first.
    if (rec.holding()) rec.settle();
    grow(track.snaps, 1);
    track.snaps.emplace_back(f, s);
    if (painted) {
      if (track.paints.size() < track.snaps.size() - 1) track.paints.resize(track.snaps.size() - 1);
      if (!padded) {
        track.paints.push_known(p, same_as_last());
      } else {
        track.paints.push(p);
      }
      h.last_paint = p != nullptr ? PaintColumn::Entry(*p) : std::nullopt;
      h.paint_known = true;
      h.paints = track.paints.size();
    }
  }
  if (rec.holding() && ++room.held_frames >= kHeldFrames) rec.settle();
}

}  // namespace

void Recording::hold(bool on) {
  if (!on) settle();
  holding_ = on;
}

void Recording::settle() {
  std::vector<SampleRoom::Held>& held = room.held_back;
  room.held_frames = 0;
  if (held.empty()) return;
  // The entries by track, each track's in the order taken.
  std::vector<std::uint32_t>& start = room.order;
  start.assign(tracks.size() + 1, 0);
  for (const SampleRoom::Held& e : held) ++start[e.track + 1];
  for (std::size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
  std::vector<std::uint32_t>& sorted = room.sorted;
  sorted.resize(held.size());
  for (std::uint32_t i = 0; i < held.size(); ++i) sorted[start[held[i].track]++] = i;
  std::size_t i = 0;
  while (i < sorted.size()) {
    Track& track = tracks[held[sorted[i]].track];
    std::size_t end = i;
    while (end < sorted.size() && held[sorted[end]].track == held[sorted[i]].track) ++end;
    grow(track.snaps, end - i);
    for (; i < end; ++i) {
      const SampleRoom::Held& e = held[sorted[i]];
      track.snaps.push_back(e.snap);
      if (e.paint == 1) {
        track.paints.push_known(nullptr, true);
      } else if (e.paint == 2) {
        const PaintColumn::Entry& fresh = room.fresh[e.fresh_at];
        track.paints.push_known(fresh ? &*fresh : nullptr, false);
      }
    }
  }
  held.clear();
  room.fresh.clear();
}

void Recording::sample_with(std::span<const Element> elements, const PaintMap* paints) {
  if (paints == nullptr) {
    sample_frame(*this, elements, [](std::size_t) { return static_cast<const paint::Paint*>(nullptr); }, false);
    return;
  }
  sample_frame(*this, elements, [&](std::size_t k) {
    const auto found = paints->find(PaintKey{elements[k].path, elements[k].exiting});
    return found != paints->end() ? &found->second : nullptr;
  }, true);
}

void Recording::sample_aligned(std::span<const Element> elements, std::span<const paint::Paint* const> paints) {
  sample_frame(*this, elements, [&](std::size_t k) { return k < paints.size() ? paints[k] : nullptr; }, true);
}

}  // namespace kivra::motion_gate::check
