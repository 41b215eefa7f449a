// What a frame changed of the picture on screen. The new display list is compared with the last
// one: records that differ, in either list, damage where they draw, and a record inside a
// top-level layer scope damages where that scope's content lands (a layer's placement follows
// its records, so a change inside it may move or blur all of it). A pixel outside the damage is
// covered by the same records in the same order in both frames, so the retained picture already
// holds it. Records that came or went are found by the shortest edit between the two lists, so
// that those after them, one place along, are not taken for changed.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "kivra/render/backdrop_blur.hpp"
#include "kivra/render/renderer_state.hpp"

namespace kivra::render {

namespace {

bool damage_same(const Instance& a, const Instance& b) { return std::memcmp(&a, &b, sizeof(Instance)) == 0; }

Box damage_merge(const Box& a, const Box& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

double damage_area(const Box& b) { return static_cast<double>(b[2] - b[0]) * (b[3] - b[1]); }

Box damage_meet(const Box& a, const Box& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

bool damage_empty(const Box& b) { return !(b[2] > b[0] && b[3] > b[1]); }

// Pixels two boxes drawn as one may add that neither covers, at least: a pass of its own costs
// about as much as drawing that many.
constexpr double kJoinSlack = 1024.0;

// Whether two boxes that meet or touch are drawn as one: their bounding box adds little that
// neither covers. A page's content beside a sidebar row that changed with it is not.
bool damage_worth_joining(const Box& a, const Box& b) {
  const Box met = damage_meet(a, b);
  const double covered = damage_area(a) + damage_area(b) - (damage_empty(met) ? 0.0 : damage_area(met));
  return damage_area(damage_merge(a, b)) - covered <= std::max(kJoinSlack, 0.25 * covered);
}

bool damage_bounded(const Vec4& clip) {
  return clip[0] > -1000000.0F || clip[1] > -1000000.0F || clip[2] < 1000000.0F || clip[3] < 1000000.0F;
}

// Adds the damage of records [a, b) of `list`, whose top-level scopes are `scopes`.
void damage_range(Damage& damage, std::span<const Instance> list, std::span<const ScopeReach> scopes, std::uint32_t a,
                  std::uint32_t b) {
  auto scope = std::ranges::upper_bound(scopes, a, {}, &ScopeReach::end);
  std::uint32_t i = a;
  while (i < b && !damage.whole) {
    while (scope != scopes.end() && scope->end < i) ++scope;
    if (scope != scopes.end() && scope->start <= i) {
      damage.add(scope->footprint);
      i = scope->end + 1;
      ++scope;
      continue;
    }
    const std::uint32_t stop = scope != scopes.end() ? std::min(b, scope->start) : b;
    // A backdrop's own change damages where it draws; what it samples is added once the whole
    // frame's damage is known (`damage_backdrops`).
    for (; i < stop; ++i) damage.add(record_extent(list[i]));
  }
}

// Records that differ between the two lists, found by the shortest edit of one middle into the
// other (Myers's greedy walk), when it takes at most this many records removed and added. A list
// whose count changed by a record gone at one end while another changes at the other then damages
// the two, not every record between them; beyond it, the edits are many and cost more to find.
constexpr std::int32_t kMaxEdits = 64;
// Records differing in place up to this many are taken as they are, without looking further.
constexpr std::uint32_t kFewEdits = 8;

struct Edits {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removed;  // ranges of the old list
  std::vector<std::pair<std::uint32_t, std::uint32_t>> added;    // ranges of the new list
  std::uint32_t count = 0;                                       // records removed and added
};

// Appends index `i` to the ranges `runs`, which the walk back fills from the end.
void prepend_index(std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs, std::uint32_t i) {
  if (!runs.empty() && runs.back().first == i + 1) {
    runs.back().first = i;
  } else {
    runs.emplace_back(i, i + 1);
  }
}

// The records of old[a, a + n) and now[b, b + m) left out of a longest common subsequence of the
// two, or none when more than `cap` (at most kMaxEdits) are.
std::optional<Edits> shortest_edit(std::span<const Instance> old, std::span<const Instance> now, std::uint32_t a,
                                   std::uint32_t b, std::uint32_t n, std::uint32_t m, std::int32_t cap) {
  // Every record the counts differ by is one edit at least.
  if (std::max(n, m) - std::min(n, m) > static_cast<std::uint32_t>(cap)) return std::nullopt;
  // Records that differ mostly differ in their first bytes, their place: a comparison that fails
  // costs little. Long runs of equal records between many edits are walked along on every
  // diagonal, so the walk gives up after a few comparisons a record, as many edits would.
  const auto edits_cap = static_cast<std::uint64_t>(cap);
  const std::uint64_t budget = 4 * (std::uint64_t{n} + m) + 4 * edits_cap * edits_cap;
  std::uint64_t compared = 0;
  const auto same = [&](std::int32_t x, std::int32_t y) {
    ++compared;
    return damage_same(old[a + static_cast<std::uint32_t>(x)], now[b + static_cast<std::uint32_t>(y)]);
  };
  const auto sn = static_cast<std::int32_t>(n);
  const auto sm = static_cast<std::int32_t>(m);
  // v[k + kMaxEdits + 1]: the furthest old index reached on diagonal k (old index less new).
  constexpr std::int32_t kOffset = kMaxEdits + 1;
  std::vector<std::int32_t> v(2 * kOffset + 1, 0);
  std::vector<std::vector<std::int32_t>> trace;
  for (std::int32_t d = 0; d <= cap; ++d) {
    trace.push_back(v);
    for (std::int32_t k = -d; k <= d; k += 2) {
      std::int32_t x = k == -d || (k != d && v[k - 1 + kOffset] < v[k + 1 + kOffset]) ? v[k + 1 + kOffset]
                                                                                        : v[k - 1 + kOffset] + 1;
      std::int32_t y = x - k;
      while (x < sn && y < sm && same(x, y)) ++x, ++y;
      v[k + kOffset] = x;
      if (compared > budget) return std::nullopt;
      if (x < sn || y < sm) continue;
      // Walked back from the end: each step before the diagonal run it ended in is one record
      // removed (a step along the old list) or added (along the new).
      Edits edits;
      edits.count = static_cast<std::uint32_t>(d);
      for (std::int32_t e = d; e > 0; --e) {
        const std::vector<std::int32_t>& before = trace[static_cast<std::size_t>(e)];
        const std::int32_t kk = x - y;
        const bool down = kk == -e || (kk != e && before[kk - 1 + kOffset] < before[kk + 1 + kOffset]);
        const std::int32_t prev_k = down ? kk + 1 : kk - 1;
        const std::int32_t prev_x = before[prev_k + kOffset];
        const std::int32_t prev_y = prev_x - prev_k;
        if (down) {
          prepend_index(edits.added, b + static_cast<std::uint32_t>(prev_y));
        } else {
          prepend_index(edits.removed, a + static_cast<std::uint32_t>(prev_x));
        }
        x = prev_x;
        y = prev_y;
      }
      return edits;
    }
  }
  return std::nullopt;
}

}  // namespace

void Damage::add(const Box& b) { add(b, false); }

void Damage::add(const Box& b, bool join_all) {
  if (whole || damage_empty(b)) return;
  // Boxes that touch or overlap become one where their bounding box adds little; otherwise both
  // are kept, and pixels they share are drawn twice (each pass clears its area and draws every
  // record there, so the second draws what the first did). Once more boxes are kept than the
  // passes allow, the two that cost least together become one, and so does every box that
  // touches them.
  Box joined = b;
  for (std::size_t i = 0; i < boxes.size();) {
    const Box& o = boxes[i];
    const bool touch = o[0] <= joined[2] && joined[0] <= o[2] && o[1] <= joined[3] && joined[1] <= o[3];
    if (touch && (join_all || damage_worth_joining(joined, o))) {
      joined = damage_merge(joined, o);
      boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
      continue;
    }
    ++i;
  }
  if (boxes.size() < kDamageBoxes) {
    boxes.push_back(joined);
    return;
  }
  std::size_t best = 0;
  double growth = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const double g = damage_area(damage_merge(boxes[i], joined)) - damage_area(boxes[i]);
    if (i == 0 || g < growth) {
      best = i;
      growth = g;
    }
  }
  const Box merged = damage_merge(boxes[best], joined);
  boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(best));
  add(merged, true);
}

void Renderer::State::note_changed(std::uint32_t a, std::uint32_t b) {
  const auto scope = std::ranges::lower_bound(scopes, a, {}, &ScopeReach::end);
  const bool inside = scope != scopes.end() && scope->start <= a && b <= scope->end + 1;
  if (!inside || (changed_scope && changed_scope->first != scope->start)) {
    changed_elsewhere = true;
    return;
  }
  changed_scope = {scope->start, scope->end};
}

void Renderer::State::diff_lists(std::span<const Instance> now) {
  changed_now.clear();
  // A scroll the picture has not taken yet: its clip is drawn again as any change is.
  if (shift) {
    damage.add(shift->clip);
    shift.reset();
  }
  const std::span<const Instance> old(retained);
  const auto n_old = static_cast<std::uint32_t>(old.size());
  const auto n_new = static_cast<std::uint32_t>(now.size());
  std::uint32_t prefix = 0;
  const std::uint32_t shorter = std::min(n_old, n_new);
  while (prefix < shorter && damage_same(old[prefix], now[prefix])) ++prefix;
  std::uint32_t suffix = 0;
  while (suffix < shorter - prefix && damage_same(old[n_old - 1 - suffix], now[n_new - 1 - suffix])) ++suffix;
  const std::uint32_t old_end = n_old - suffix;
  const std::uint32_t new_end = n_new - suffix;
  // Records found to have come or gone: their damage in the old frame now, in the new after its
  // layers are built. The indices after them differ, so the one-scope case is not judged.
  const auto take_edits = [&](const Edits& edits) {
    changed_elsewhere = true;
    for (const auto& [a, b] : edits.removed) damage_range(damage, old, scopes, a, b);
    changed_now.insert(changed_now.end(), edits.added.rbegin(), edits.added.rend());
  };
  // With the same count between, the records that differ in place.
  const bool same_count = old_end - prefix == new_end - prefix;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::uint32_t differ = 0;
  for (std::uint32_t i = prefix; same_count && i < old_end;) {
    if (damage_same(old[i], now[i])) {
      ++i;
      continue;
    }
    std::uint32_t j = i + 1;
    while (j < old_end && !damage_same(old[j], now[j])) ++j;
    runs.emplace_back(i, j);
    differ += j - i;
    i = j;
  }
  const auto take_runs = [&] {
    for (const auto& [i, j] : runs) {
      damage_range(damage, old, scopes, i, j);
      changed_now.emplace_back(i, j);
      note_changed(i, j);
    }
  };
  // A few records that changed in place are drawn again as they are.
  if (same_count && differ <= kFewEdits) {
    take_runs();
    return;
  }
  // The shortest edit of the records between; with the same count, of those from the first that
  // differs to the last, and only when it takes fewer edits than records differ in place (the
  // ones between a record that came and one that went, each a place along).
  const std::uint32_t from = same_count ? runs.front().first : prefix;
  const std::uint32_t old_span = same_count ? runs.back().second - from : old_end - prefix;
  const std::uint32_t new_span = same_count ? old_span : new_end - prefix;
  const auto cap = static_cast<std::int32_t>(same_count ? std::min<std::uint32_t>(differ, kMaxEdits) : kMaxEdits);
  const auto edits = shortest_edit(old, now, from, from, old_span, new_span, cap);
  // One that keeps as many records where they were as it edits is no scroll, which moves what it
  // keeps: rows that look alike (a list's) would pair up as one that did not happen, around a
  // hover's change in two rows.
  if (edits && 3 * edits->count <= old_span + new_span) {
    take_edits(*edits);
    return;
  }
  if (scroll_moves && picture && !damage.whole && !full_redraw && old_end > prefix && new_end > prefix &&
      find_shift(now, prefix, old_end, new_end)) {
    return;
  }
  if (edits) {
    take_edits(*edits);
  } else if (same_count) {
    take_runs();
  } else {
    changed_elsewhere = true;
    damage_range(damage, old, scopes, prefix, old_end);
    if (new_end > prefix) changed_now.emplace_back(prefix, new_end);
  }
}

namespace {

// Where a plain layer's texture holds anything: its records' extents. Elsewhere the texture is
// transparent, and its composite leaves the pixels under it as they are, whatever its opacity (a
// scroll bar fading in its track changes only where its thumb is). None for a layer whose
// content reaches further or is not in the list: kept, turned, blurred, with layers or effects
// inside.
std::optional<Box> drawn_extent(std::span<const Layer> layers, std::size_t l, std::span<const Instance> now) {
  const Layer& layer = layers[l];
  if (layer.key || layer.turned || layer.in_turned_space || layer.blur > 0.0F) return std::nullopt;
  if (l + 1 < layers.size() && layers[l + 1].start < layer.end) return std::nullopt;
  Box drawn{0, 0, 0, 0};
  bool any = false;
  for (std::uint32_t i = layer.start + 1; i < layer.end && i < now.size(); ++i) {
    if (now[i].params[1] > 11.5F) return std::nullopt;
    const Box e = record_extent(now[i]);
    if (!(e[2] > e[0] && e[3] > e[1])) continue;
    drawn = any ? damage_merge(drawn, e) : e;
    any = true;
  }
  return drawn;
}

}  // namespace

void Renderer::State::damage_after_layers(std::span<const Instance> now) {
  scopes.clear();
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    if (layer.parent >= 0) continue;
    const std::optional<Box> drawn = drawn_extent(layers, l, now);
    const Box& reach = drawn ? *drawn : layer.bounds;
    Box box{std::floor(reach[0]) - 1.0F, std::floor(reach[1]) - 1.0F, std::ceil(reach[2]) + 1.0F, std::ceil(reach[3]) + 1.0F};
    if (drawn) {
      // Never past the texture's own place.
      box = {std::max(box[0], std::floor(layer.bounds[0]) - 1.0F), std::max(box[1], std::floor(layer.bounds[1]) - 1.0F),
             std::min(box[2], std::ceil(layer.bounds[2]) + 1.0F), std::min(box[3], std::ceil(layer.bounds[3]) + 1.0F)};
    }
    if (layer.turned) box = turned_box(box, layer.angle, layer.pivot);
    if (damage_bounded(layer.clip)) {
      box = {std::max(box[0], layer.clip[0]), std::max(box[1], layer.clip[1]), std::min(box[2], layer.clip[2]),
             std::min(box[3], layer.clip[3])};
    }
    // The begin record's own box, for a scope kept from an earlier frame.
    if (!drawn) {
      const Box begin = record_extent(now[layer.start]);
      if (begin[2] > begin[0] && begin[3] > begin[1]) box = damage_merge(box, begin);
    }
    scopes.push_back({layer.start, layer.end, box});
  }
  for (const auto& [a, b] : changed_now) damage_range(damage, now, scopes, a, b);
  changed_now.clear();
  // An image whose texels changed in place is drawn by records that did not.
  if (!changed_image_pages.empty()) {
    for (std::uint32_t i = 0; i < now.size() && !damage.whole; ++i) {
      const Instance& record = now[i];
      if (!(record.params[1] > 6.5F && record.params[1] < 7.5F)) continue;
      const auto page = static_cast<std::uint32_t>(std::max(0.0F, std::floor(record.params[0])));
      if (std::ranges::find(changed_image_pages, page) != changed_image_pages.end()) damage_range(damage, now, scopes, i, i + 1);
    }
    changed_image_pages.clear();
    changed_elsewhere = true;
  }
  if (counters.glyph_rows > 0) changed_elsewhere = true;
  damage_backdrops();
}

void Renderer::State::damage_backdrops() {
  // The areas a backdrop blur reads and draws: the record's rectangle with the blur's margin.
  // One that reads the frame it is drawn into is drawn again from what the frame holds beneath
  // it, so an area drawn again that meets that reach takes all of it: a pass drawn in part of it
  // would blur the picture left from the last frame, glass and all. One that reads the desktop
  // under the window reads the same pixels whatever else changed, and its own damage is where it
  // draws, as any record's.
  std::vector<Box> reaches;
  for (const auto& [index, record] : effect_slots) {
    if (record.params[1] != 13.0F || damage.whole) continue;
    const auto scope = std::ranges::lower_bound(scopes, index, {}, &ScopeReach::end);
    if (scope != scopes.end() && scope->start <= index) {
      // Inside a layer, the blur reads the layer's own pixels, drawn whole with the layer.
      if (!damage.boxes.empty()) damage.add_whole();
      continue;
    }
    if (under && under->format == format) continue;
    const float margin = backdrop_blur::choose(record.params[0]).margin;
    reaches.push_back({std::max(record.rect[0] - margin, 0.0F), std::max(record.rect[1] - margin, 0.0F),
                       std::min(record.rect[0] + record.rect[2] + margin, static_cast<float>(frame_width)),
                       std::min(record.rect[1] + record.rect[3] + margin, static_cast<float>(frame_height))});
  }
  const auto meets = [](const Box& a, const Box& b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; };
  const auto holds = [](const Box& a, const Box& b) { return a[0] <= b[0] && a[1] <= b[1] && b[2] <= a[2] && b[3] <= a[3]; };
  // Taking one reach can make a box that meets another's: until none is left half drawn.
  for (bool grew = true; grew && !damage.whole;) {
    grew = false;
    for (const Box& reach : reaches) {
      if (!(reach[2] > reach[0] && reach[3] > reach[1])) continue;
      // A scroll moves the pixels inside its clip without damage there: glass that reads into
      // the clip reads what moved.
      const bool met = std::ranges::any_of(damage.boxes, [&](const Box& b) { return meets(b, reach); }) ||
                       (shift && meets(shift->clip, reach));
      const bool held = std::ranges::any_of(damage.boxes, [&](const Box& b) { return holds(b, reach); });
      if (met && !held) {
        // One pass draws the whole reach, so that the glass reads no pixel another pass has yet
        // to draw: every box the reach touches joins it.
        damage.add(reach, true);
        grew = true;
      }
    }
  }
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Renderer::State::runs_within(const Box& area) const {
  // Records apart by a few that miss the area are drawn with it (the scissor drops them): one
  // draw call costs more than a few quads outside it.
  constexpr std::uint32_t kGap = 32;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  const auto meets = [&](const Box& e) {
    return e[2] > e[0] && e[3] > e[1] && e[0] < area[2] && area[0] < e[2] && e[1] < area[3] && area[1] < e[3];
  };
  auto scope = scopes.begin();
  for (std::uint32_t i = 0; i < count;) {
    std::uint32_t next = i + 1;
    bool hit = false;
    if (scope != scopes.end() && scope->start == i) {
      next = scope->end + 1;
      hit = meets(scope->footprint);
      ++scope;
    } else {
      hit = meets(record_extent(retained[i]));
    }
    if (hit) {
      if (!runs.empty() && i - runs.back().second <= kGap) {
        runs.back().second = next;
      } else {
        runs.emplace_back(i, next);
      }
    }
    i = next;
  }
  return runs;
}

bool Renderer::State::picture_fits(const gpu::vk::Texture& target, const Vec4& clear) const {
  return picture && picture->width == frame_width && picture->height == frame_height &&
         picture->format == target.format() && picture->clear == clear;
}

void Renderer::draw_damaged(gpu::vk::CommandEncoder& encoder, const gpu::vk::Texture& target, const Vec4& clear) {
  State& s = *state_;
  const auto extent = target.size();
  const bool copyable = (target.usage() & gpu::usage::COPY_DST) != 0 && extent.width == s.frame_width &&
                        extent.height == s.frame_height && s.frame_width > 0 && s.frame_height > 0 &&
                        target.format() == s.format;
  s.shaded_kinds = {};
  s.shaded_in_layers = 0;
  s.hidden_drawn = 0;
  s.trimmed_drawn = 0;
  s.solid_in_frame = 0;
  const auto take_shaded = [&s](FrameDamage& out) {
    out.shaded_kinds = s.shaded_kinds;
    out.shaded = 0;
    for (const std::uint64_t n : s.shaded_kinds) out.shaded += n;
    out.shaded_layers = s.shaded_in_layers;
    out.hidden = s.hidden_drawn;
    out.trimmed = s.trimmed_drawn;
    out.solid = s.solid_in_frame;
  };
  if (!copyable) {
    s.shift.reset();
    s.picture.reset();
    s.beneath.reset();
    s.damage = {};
    s.last_damage = {true, {0, 0, s.frame_width, s.frame_height}, std::uint64_t{s.frame_width} * s.frame_height};
    s.last_damage.drawn = {{0, 0, s.frame_width, s.frame_height}};
    draw(encoder, target.create_view(), clear);
    take_shaded(s.last_damage);
    return;
  }
  // Native surfaces and spring-driven records move without their records changing.
  const bool unbounded = s.springs_vertex.has_value() || (s.surfaces && !s.surfaces->prepared().empty());
  if (!s.picture_fits(target, clear) || unbounded || s.full_redraw) {
    if (!s.picture || s.picture->width != s.frame_width || s.picture->height != s.frame_height ||
        s.picture->format != target.format()) {
      Picture made;
      gpu::TextureDescriptor descriptor;
      descriptor.label = "window picture";
      descriptor.size = {s.frame_width, s.frame_height, 1};
      descriptor.format = target.format();
      descriptor.usage =
          gpu::usage::RENDER_ATTACHMENT | gpu::usage::COPY_SRC | gpu::usage::COPY_DST | gpu::usage::TEXTURE_BINDING;
      made.texture = s.device.create_texture(descriptor);
      made.view = made.texture.create_view();
      made.width = s.frame_width;
      made.height = s.frame_height;
      made.format = target.format();
      s.picture = std::move(made);
      s.copied_into.clear();
    }
    s.picture->clear = clear;
    s.damage.add_whole();
  }
  if (s.damage.whole) s.shift.reset();
  // The areas to draw again, in whole pixels with one around each box.
  std::vector<std::array<std::uint32_t, 4>> areas;
  if (s.damage.whole) {
    areas.push_back({0, 0, s.frame_width, s.frame_height});
  } else {
    for (const Box& b : s.damage.boxes) {
      const float x0 = std::clamp(std::floor(b[0]) - 1.0F, 0.0F, static_cast<float>(s.frame_width));
      const float y0 = std::clamp(std::floor(b[1]) - 1.0F, 0.0F, static_cast<float>(s.frame_height));
      const float x1 = std::clamp(std::ceil(b[2]) + 1.0F, 0.0F, static_cast<float>(s.frame_width));
      const float y1 = std::clamp(std::ceil(b[3]) + 1.0F, 0.0F, static_cast<float>(s.frame_height));
      if (!(x1 > x0 && y1 > y0)) continue;
      areas.push_back({static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0),
                       static_cast<std::uint32_t>(y1 - y0)});
    }
  }
  // Rounding out may make two areas overlap. Two that do become one where their bounding box adds
  // little; otherwise both are drawn whole, their few shared pixels twice (each pass clears its
  // area and draws every record there, so the second draws what the first did). Neither is cut:
  // an area may be the one that holds a glass's whole reach.
  const auto box_of = [](const std::array<std::uint32_t, 4>& a) {
    return Box{static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[0] + a[2]),
               static_cast<float>(a[1] + a[3])};
  };
  const auto area_of = [](const Box& b) {
    return std::array<std::uint32_t, 4>{static_cast<std::uint32_t>(b[0]), static_cast<std::uint32_t>(b[1]),
                                        static_cast<std::uint32_t>(b[2] - b[0]), static_cast<std::uint32_t>(b[3] - b[1])};
  };
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < areas.size() && !joined; ++i) {
      for (std::size_t j = i + 1; j < areas.size() && !joined; ++j) {
        const Box a = box_of(areas[i]);
        const Box o = box_of(areas[j]);
        if (damage_empty(damage_meet(a, o)) || !damage_worth_joining(a, o)) continue;
        joined = true;
        areas[i] = area_of(damage_merge(a, o));
        areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
      }
    }
  }
  FrameDamage& out = s.last_damage;
  out = {s.damage.whole, {0, 0, 0, 0}, 0, 0, static_cast<std::uint32_t>(areas.size())};
  if (!areas.empty()) {
    std::uint32_t x0 = s.frame_width;
    std::uint32_t y0 = s.frame_height;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    for (const auto& a : areas) {
      x0 = std::min(x0, a[0]);
      y0 = std::min(y0, a[1]);
      x1 = std::max(x1, a[0] + a[2]);
      y1 = std::max(y1, a[1] + a[3]);
      out.pixels += std::uint64_t{a[2]} * a[3];
    }
    out.area = {x0, y0, x1 - x0, y1 - y0};
  }
  out.drawn = areas;
  s.damage_whole_pass = s.damage.whole;
  s.damage = {false, {}};
  // A frame whose every change lies inside one top-level layer scope, drawn in one area, draws
  // that area from what lies beneath the layer, kept from the frame before or made now.
  const ScopeReach* lone = nullptr;
  if (!s.damage_whole_pass && areas.size() == 1 && s.changed_scope && !s.changed_elsewhere) {
    const auto at = std::ranges::find(s.scopes, s.changed_scope->first, &ScopeReach::start);
    if (at != s.scopes.end() && at->end == s.changed_scope->second) lone = &*at;
  }
  if (lone == nullptr && (s.damage_whole_pass || s.changed_scope || s.changed_elsewhere)) s.beneath.reset();
  s.changed_scope.reset();
  s.changed_elsewhere = false;
  // The scroll's pixels move before the areas around them are drawn.
  if (s.shift) out.scroll = {s.shift->dx, s.shift->dy};
  const std::optional<std::array<std::uint32_t, 4>> moved = s.apply_shift(encoder);
  if (moved) {
    out.scrolled = std::uint64_t{(*moved)[2]} * (*moved)[3];
    out.drawn.push_back(*moved);
  }
  if (!areas.empty()) {
    s.encode_layers(encoder, s.damage_whole_pass ? std::span<const std::array<std::uint32_t, 4>>{} : std::span(areas));
    for (const auto& area : areas) {
      const Box cut{static_cast<float>(area[0]), static_cast<float>(area[1]), static_cast<float>(area[0] + area[2]),
                    static_cast<float>(area[1] + area[3])};
      const auto runs = s.damage_whole_pass ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, s.count}}
                                            : s.runs_within(cut);
      // Records [from, to) that may draw inside the area, in a pass of their own.
      const auto pass_over = [&](gpu::LoadOp load, std::uint32_t from, std::uint32_t to) {
        gpu::vk::RenderPassColorAttachment attachment;
        attachment.view = s.picture->view;
        attachment.load = load;
        attachment.store = gpu::StoreOp::Store;
        attachment.clear_value = {clear[0], clear[1], clear[2], clear[3]};
        gpu::vk::RenderPassDescriptor descriptor;
        descriptor.label = "frame";
        descriptor.color_attachments.emplace_back(std::move(attachment));
        descriptor.render_area = area;
        auto pass = encoder.begin_render_pass(descriptor);
        State::Into into{s.format, -1, {0, 0}, {s.frame_width, s.frame_height}, nullptr, &encoder, s.picture->view};
        s.scissor_limit = area;
        s.set_scissor(pass, {0, 0, s.frame_width, s.frame_height});
        s.plan_hidden(-1, area);
        for (const auto& [a, b] : runs) {
          const std::uint32_t i = std::max(a, from);
          const std::uint32_t j = std::min(b, to);
          if (i < j) s.draw_into(pass, into, i, j);
        }
        s.hidden_planned = false;
        s.scissor_limit.reset();
      };
      if (lone == nullptr) {
        pass_over(gpu::LoadOp::Clear, 0, s.count);
        continue;
      }
      const std::uint32_t start = lone->start;
      if (s.beneath && s.beneath->start == start && s.beneath->area == area) {
        encoder.copy_texture_to_texture(s.beneath->texture, 0, {0, 0, 0}, s.picture->texture, 0, {area[0], area[1], 0},
                                        {area[2], area[3], 1});
      } else {
        pass_over(gpu::LoadOp::Clear, 0, start);
        gpu::TextureDescriptor descriptor;
        descriptor.label = "beneath a layer";
        descriptor.size = {area[2], area[3], 1};
        descriptor.format = s.picture->format;
        descriptor.usage = gpu::usage::COPY_SRC | gpu::usage::COPY_DST;
        s.beneath = State::Beneath{s.device.create_texture(descriptor), area, start};
        encoder.copy_texture_to_texture(s.picture->texture, 0, {area[0], area[1], 0}, s.beneath->texture, 0, {0, 0, 0},
                                        {area[2], area[3], 1});
      }
      pass_over(gpu::LoadOp::Load, start, s.count);
    }
  } else if (s.belt) {
    s.belt->flush(encoder);
  }
  out.layer_passes = s.layer_passes_drawn;
  out.layer_pixels = s.layer_pixels_drawn;
  take_shaded(out);
  s.copy_picture(encoder, target, s.damage_whole_pass ? std::nullopt : std::optional(out.drawn));
  out.copied = s.copied_pixels;
}

void Renderer::State::copy_picture(gpu::vk::CommandEncoder& encoder, const gpu::vk::Texture& target,
                                   std::optional<std::vector<std::array<std::uint32_t, 4>>> areas) {
  // Swapchain images take turns: each holds the picture of the last frame copied into it.
  constexpr std::size_t kKeptFrames = 8;
  const std::uint64_t frame = ++picture_frames;
  drawn_history.push_back({frame, std::move(areas)});
  if (drawn_history.size() > kKeptFrames) drawn_history.erase(drawn_history.begin());
  std::erase_if(copied_into, [](const CopiedInto& c) { return c.target.expired(); });
  auto known = std::ranges::find_if(copied_into, [&](const CopiedInto& c) { return c.target.lock() == target.state; });
  std::optional<std::vector<std::array<std::uint32_t, 4>>> lacking;
  if (known != copied_into.end() && frame - known->frame <= drawn_history.size()) {
    lacking.emplace();
    for (const DrawnAreas& drawn : drawn_history) {
      if (drawn.frame <= known->frame) continue;
      if (!drawn.areas) {
        lacking.reset();
        break;
      }
      lacking->insert(lacking->end(), drawn.areas->begin(), drawn.areas->end());
    }
  }
  copied_pixels = 0;
  if (lacking) {
    for (const auto& a : *lacking) {
      encoder.copy_texture_to_texture(picture->texture, 0, {a[0], a[1], 0}, target, 0, {a[0], a[1], 0}, {a[2], a[3], 1});
      copied_pixels += std::uint64_t{a[2]} * a[3];
    }
  } else {
    encoder.copy_texture_to_texture(picture->texture, 0, {0, 0, 0}, target, 0, {0, 0, 0}, {frame_width, frame_height, 1});
    copied_pixels = std::uint64_t{frame_width} * frame_height;
  }
  if (known != copied_into.end()) {
    known->frame = frame;
  } else {
    copied_into.push_back({target.state, frame});
  }
}

const FrameDamage& Renderer::last_damage() const { return state_->last_damage; }

void Renderer::set_full_redraw(bool on) { state_->full_redraw = on; }

void Renderer::set_occlusion(bool on) { state_->occlusion = on; }

void Renderer::set_kind_pipelines(bool on) { state_->kind_paths = on; }

void Renderer::set_solid_least(std::uint64_t pixels) { state_->solid_least = pixels; }

void Renderer::set_scroll_moves(bool on) { state_->scroll_moves = on; }

void Renderer::forget_targets() { state_->copied_into.clear(); }

}  // namespace kivra::render
