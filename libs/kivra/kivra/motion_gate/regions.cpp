// Region checks of the composited window: cells of the frame raster that snap, flash or change
// twice where no element change, motion or allowance explains it (the frame cell masks), joined
// into regions of two or more cells and reported as "(pixels)" findings.

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include "base/sat_cast.hpp"
#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/series.hpp"

namespace kivra::motion_gate::check::regions {

namespace {

constexpr float kCell = 12.0F;

// Step between two snaps: their largest change of box, visible box or scale.
float step(const Snap* a, const Snap* b) {
  if (a == nullptr || b == nullptr) return 0.0F;
  float m = 0.0F;
  for (std::size_t i = 0; i < 4; ++i) {
    m = std::max({m, std::fabs(a->rect[i] - b->rect[i]), std::fabs(a->visible[i] - b->visible[i])});
  }
  return std::max(m, 100.0F * std::fabs(a->scale - b->scale));
}

const paint::Paint* paint_at(const Track& track, std::uint64_t frame) {
  const auto i = sample_index(track, frame);
  if (!i || *i >= track.paints.size() || !track.paints[*i]) return nullptr;
  return &*track.paints[*i];
}

float extent(const paint::Paint* p) { return p == nullptr ? 0.0F : p->shadow_blur + 3.0F * p->blur; }

bool related(std::string_view region_kind, std::string_view kind) {
  static constexpr std::array<std::string_view, 9> snap{"snap",        "fade-snap", "pop-in",           "pop-out",  "cut-exit",
                                                        "jump",        "offset-jump", "appear-then-jump", "text-swap"};
  if (region_kind == "snap") return std::ranges::find(snap, kind) != snap.end();
  if (region_kind == "flash") return kind == "flash" || kind == "flicker";
  return kind == "changes-twice" || kind == "stop-start";
}

std::uint8_t kind_mask(std::string_view kind) {
  if (kind == "snap") return kMoving | kSnapAllowed;
  if (kind == "flash") return kMoving | kFlashAllowed;
  return kMoving | kTwiceAllowed;
}

float overlap_area(const Rect& a, const Rect& b) {
  const float w = std::max(0.0F, std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]));
  const float h = std::max(0.0F, std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]));
  return w * h;
}

// `series::distance` of two region values, whose last three lanes are zero and add nothing.
inline float lab_distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  float sum = 0.0F;
  for (std::size_t i = 0; i < 3; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

struct Key {
  std::uint64_t at;
  std::string_view kind;
  auto operator<=>(const Key&) const = default;
};

}  // namespace

series::Value region_value(const raster::PackedLab& cell) {
  constexpr float k1 = 0.206F;
  constexpr float k3 = 1.1708738F;
  constexpr float c = 0.14050485F;
  const float l = static_cast<float>(cell.l) / 8192.0F;
  const float a = static_cast<float>(cell.a) / 8192.0F;
  const float b = static_cast<float>(cell.b) / 8192.0F;
  const float x = k3 * l - k1;
  const float lr = 0.5F * (x + std::sqrt(std::max(x * x + c * l, 0.0F)));
  const float s = l > 0.0001F ? lr / l : 0.0F;
  return {lr / 0.08F, a * s / 0.08F, b * s / 0.08F, 0.0F, 0.0F, 0.0F};
}

void mark(Mask& mask, std::size_t cols, std::size_t rows, const Rect& r, float margin, std::uint8_t bit) {
  if (!(r[2] > 0.0F) && !(r[3] > 0.0F)) return;
  const auto lo = [](float v, std::size_t cap) { return std::min(base::sat_cast<std::size_t>(std::floor(v / kCell)), cap); };
  const auto hi = [](float v, std::size_t cap) { return std::min(base::sat_cast<std::size_t>(std::ceil(v / kCell)), cap); };
  const std::size_t c0 = lo(r[0] - margin, cols);
  const std::size_t c1 = hi(r[0] + r[2] + margin, cols);
  const std::size_t r0 = lo(r[1] - margin, rows);
  const std::size_t r1 = hi(r[1] + r[3] + margin, rows);
  if (c1 <= c0) return;
  // Eight cells a word.
  const std::uint64_t wide = 0x0101010101010101ULL * bit;
  for (std::size_t row = r0; row < r1; ++row) {
    std::uint8_t* cell = mask.data() + row * cols + c0;
    std::size_t n = c1 - c0;
    for (; n >= 8; n -= 8, cell += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, cell, 8);
      word |= wide;
      std::memcpy(cell, &word, 8);
    }
    for (; n > 0; --n, ++cell) *cell |= bit;
  }
}

bool paint_changed(const Track& track, std::uint64_t f) {
  if (f == 0) return false;
  const paint::Paint* a = paint_at(track, f - 1);
  const paint::Paint* b = paint_at(track, f);
  return a != nullptr && b != nullptr && painted::paints_differ(*a, *b);
}

Mask frame_mask(const Recording& rec, const std::unordered_set<std::size_t>& looping, std::uint64_t f, std::size_t cols,
                std::size_t rows) {
  Mask mask(cols * rows, 0);
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const Track& track = rec.tracks[t];
    if (track.snaps.empty()) continue;
    // Only a track present from f − 2 to f + 1 can mark anything.
    if (track.snaps.front().first > f + 1 || track.snaps.back().first + 2 < f) continue;
    // The snaps of frames f − 2 to f + 1, each found next to the one before where it can be.
    std::optional<std::size_t> hint;
    const auto index_of = [&](std::uint64_t g) -> std::optional<std::size_t> {
      if (hint && *hint + 1 < track.snaps.size() && track.snaps[*hint + 1].first == g) return hint = *hint + 1;
      if (const auto i = sample_index(track, g)) return hint = i;
      return std::nullopt;
    };
    const auto i_prev2 = f >= 2 ? index_of(f - 2) : std::nullopt;
    const auto i_prev = f >= 1 ? index_of(f - 1) : std::nullopt;
    const auto i_cur = index_of(f);
    const auto i_next = index_of(f + 1);
    const auto snap_of = [&](const std::optional<std::size_t>& i) { return i ? &track.snaps[*i].second : nullptr; };
    const auto paint_of = [&](const std::optional<std::size_t>& i) -> const paint::Paint* {
      if (!i || *i >= track.paints.size() || !track.paints[*i]) return nullptr;
      return &*track.paints[*i];
    };
    const Snap* prev2 = snap_of(i_prev2);
    const Snap* prev = snap_of(i_prev);
    const Snap* cur = snap_of(i_cur);
    const Snap* next = snap_of(i_next);
    const paint::Paint* p_prev = paint_of(i_prev);
    const paint::Paint* p_cur = paint_of(i_cur);
    const float m = std::max({0.0F, extent(p_prev), extent(p_cur)});
    const float before = step(prev2, prev);
    const float now = step(prev, cur);
    const float after = step(cur, next);
    bool changed = (prev == nullptr) != (cur == nullptr);
    if (prev != nullptr && cur != nullptr) {
      changed = now > 0.01F || std::fabs(prev->opacity - cur->opacity) > 0.001F ||
                (p_prev != nullptr && p_cur != nullptr && painted::paints_differ(*p_prev, *p_cur));
    }
    const auto on_boxes = [&](std::initializer_list<const Snap*> snaps, float margin, std::uint8_t bit) {
      for (const Snap* s : snaps) {
        if (s != nullptr) mark(mask, cols, rows, s->visible, margin, bit);
      }
    };
    if (changed) {
      if (prev != nullptr && cur != nullptr && prev->visible == cur->visible) {
        mark(mask, cols, rows, cur->visible, m, kElementChanged);
      } else {
        on_boxes({prev, cur}, m, kElementChanged);
      }
    }
    const bool shown = (prev != nullptr && prev->opacity > 0.02F) || (cur != nullptr && cur->opacity > 0.02F);
    if (!shown) continue;
    const float around = std::max(before, after);
    bool moving = now > 0.25F && around > 0.25F && now <= 3.0F * around + 2.0F;
    const auto near = [&](const auto& entries) {
      return std::ranges::any_of(entries, [&](const auto& e) { return e.first + 1 >= f && e.first <= f + 1; });
    };
    moving = moving || near(track.texts) || near(track.values) || looping.contains(t);
    moving = moving || (prev != nullptr && prev->opacity > 0.02F && (prev->flags & kIntent) != 0) ||
             (cur != nullptr && cur->opacity > 0.02F && (cur->flags & kIntent) != 0);
    std::uint16_t allow = 0;
    if (const paint::Paint* p = f == 0 ? p_cur : p_prev) allow |= p->allow;
    if (p_cur != nullptr) allow |= p_cur->allow;
    // Motion and allowances mark the same boxes: each box is marked once with all their bits,
    // and a box the one before it repeats not again.
    const auto bits = static_cast<std::uint8_t>((moving ? kMoving : 0) | ((allow & 0x40) != 0 ? kFlashAllowed : 0) |
                                                ((allow & 0x30) != 0 ? kSnapAllowed : 0) | ((allow & 0x10) != 0 ? kTwiceAllowed : 0));
    if (bits != 0) {
      const Snap* before_box = nullptr;
      for (const Snap* s : {prev, cur, next}) {
        if (s == nullptr) continue;
        if (before_box == nullptr || before_box->visible != s->visible) mark(mask, cols, rows, s->visible, m + 12.0F, bits);
        before_box = s;
      }
    }
  }
  for (const std::uint64_t g : {f == 0 ? std::uint64_t{~0ULL} : f - 1, f}) {
    if (g < rec.tooltips.size() && rec.tooltips[g]) mark(mask, cols, rows, *rec.tooltips[g], 12.0F, kMoving);
  }
  return mask;
}

std::vector<std::optional<series::Value>> cell_series(const Recording& rec, std::size_t cell) {
  std::vector<std::optional<series::Value>> out(rec.frames);
  for (std::uint64_t f = rec.warmup; f < rec.frames && f < rec.grids.size(); ++f) {
    if (rec.grids[f] && cell < rec.grids[f]->cells.size()) out[f] = region_value(rec.grids[f]->cells[cell]);
  }
  return out;
}

std::optional<std::size_t> top_element(std::span<const Track> tracks, std::uint64_t f, const Rect& region) {
  const float px = region[0] + region[2] / 2.0F;
  const float py = region[1] + region[3] / 2.0F;
  std::optional<std::size_t> best;
  std::uint32_t best_z = 0;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const auto i = sample_index(tracks[t], f);
    if (!i || *i >= tracks[t].paints.size() || !tracks[t].paints[*i]) continue;
    const paint::Paint& p = *tracks[t].paints[*i];
    const Snap& s = tracks[t].snaps[*i].second;
    const bool paints = p.fill[3] > 0.05F || p.border[3] > 0.05F || p.text_color[3] > 0.05F || p.shadow[3] > 0.05F ||
                        p.gradient[3] > 0.05F || p.outline[3] > 0.05F || p.image.has_value();
    const Rect& v = s.visible;
    if (!paints || !(s.opacity > 0.02F)) continue;
    if (!(v[0] <= px && px <= v[0] + v[2] && v[1] <= py && py <= v[1] + v[3])) continue;
    if (!best || p.z_order >= best_z) {
      best = t;
      best_z = p.z_order;
    }
  }
  return best;
}

std::map<std::size_t, series::Event> unexplained_cells(std::span<const std::pair<std::size_t, series::Event>> cells,
                                                       std::string_view kind, std::uint64_t at, const MaskOf& masks,
                                                       const Recording& rec) {
  std::map<std::size_t, series::Event> out;
  if (cells.empty()) return out;
  const std::uint8_t bits = kind_mask(kind);
  // The masks of every frame the key's events span, looked up once.
  std::uint64_t first = at;
  std::uint64_t last = at;
  for (const auto& [cell, e] : cells) {
    first = std::min<std::uint64_t>(first, std::min<std::uint64_t>(at, std::max<std::uint64_t>(e.from, 1)));
    last = std::max<std::uint64_t>(last, std::max<std::uint64_t>(e.to, at));
  }
  std::vector<const Mask*> span;
  span.reserve(last - first + 1);
  for (std::uint64_t f = first; f <= last; ++f) span.push_back(&masks(f));
  const Mask& here = *span[at - first];
  for (const auto& [cell, e] : cells) {
    if (kind != "flash" && (here[cell] & kElementChanged) != 0) continue;
    const std::uint64_t lo = std::min<std::uint64_t>(at, std::max<std::uint64_t>(e.from, 1));
    const std::uint64_t hi = std::max<std::uint64_t>(e.to, at);
    bool explained = false;
    for (std::uint64_t f = lo; f <= hi && !explained; ++f) explained = ((*span[f - first])[cell] & bits) != 0;
    if (explained) continue;
    if (kind == "changes-twice" &&
        std::ranges::any_of(rec.inputs, [&](const auto& in) { return in.first >= e.from && in.first <= e.to; })) {
      continue;
    }
    out.emplace(cell, e);
  }
  return out;
}

std::vector<Finding> regions(const Recording& rec, const std::unordered_set<std::size_t>& looping,
                             std::span<const Finding> found) {
  // 1.
  if (rec.grids.empty() || rec.grids.size() < rec.frames) return {};
  if (std::ranges::any_of(rec.grids, [](const auto& g) { return g == nullptr; })) return {};
  // 2.
  const std::size_t cols = rec.grids.front()->cols;
  const std::size_t rows = rec.grids.front()->rows;
  const std::size_t cells = cols * rows;
  series::Limits lim;
  lim.rest_min = 2;
  lim.rest_max = series::frames_of(rec.hz, limit("changes-twice"));
  lim.window = series::frames_of(rec.hz, 0.4);
  lim.snap = limit("snap");
  lim.flash = limit("flash");
  lim.still = 0.06F;
  const float trigger = std::min(lim.snap, lim.flash);
  if (cells == 0 || rec.frames < 2) return {};
  // The region values of each distinct grid, once: a still frame shares its grid with the last.
  // They are kept cell by cell, each cell's distinct grids side by side, and only their first
  // three lanes: a region value's last three are zero.
  std::vector<std::size_t> grid_of(rec.frames);
  std::vector<const raster::Grid*> distinct;
  for (std::uint64_t f = 0; f < rec.frames; ++f) {
    if (f > 0 && rec.grids[f] == rec.grids[f - 1]) {
      grid_of[f] = grid_of[f - 1];
      continue;
    }
    distinct.push_back(rec.grids[f].get());
    grid_of[f] = distinct.size() - 1;
  }
  const std::size_t grids = distinct.size();
  using Lab3 = std::array<float, 3>;
  std::vector<Lab3> by_cell(cells * grids);
  for (std::size_t g = 0; g < grids; ++g) {
    const raster::Grid& grid = *distinct[g];
    if (grid.cells.size() != cells) continue;
    // Neighbouring cells mostly hold one colour: each run is converted once.
    const raster::PackedLab* last = nullptr;
    Lab3 value{};
    for (std::size_t cell = 0; cell < cells; ++cell) {
      if (last == nullptr || !(*last == grid.cells[cell])) {
        const series::Value v = region_value(grid.cells[cell]);
        value = {v[0], v[1], v[2]};
        last = &grid.cells[cell];
      }
      by_cell[cell * grids + g] = value;
    }
  }
  const auto six = [](const Lab3& v) { return series::Value{v[0], v[1], v[2], 0.0F, 0.0F, 0.0F}; };
  // 3. The cells that step by the trigger, each searched once. A cell's series follows from its
  // colour in each distinct grid, and most cells share theirs with many others (a backdrop):
  // cells of one colour history share one search.
  std::map<Key, std::vector<std::pair<std::size_t, series::Event>>> events;
  std::vector<std::optional<series::Value>> line(rec.frames);
  const auto one = [](std::size_t) { return 1.0F; };
  std::unordered_map<std::string_view, std::vector<series::Event>> searched;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    const Lab3* history_of = by_cell.data() + cell * grids;
    // The distinct grids follow one another frame by frame: consecutive ones are the steps.
    bool steps = false;
    for (std::size_t g = 0; g + 1 < grids && !steps; ++g) {
      const Lab3& a = history_of[g];
      const Lab3& b = history_of[g + 1];
      steps = a != b && lab_distance(a, b) >= trigger;
    }
    if (!steps) continue;
    const auto search = [&] {
      for (std::uint64_t g = 0; g < rec.frames; ++g) {
        line[g].reset();
        if (g >= rec.warmup) line[g] = six(history_of[grid_of[g]]);
      }
      return series::events(line, lim, one);
    };
    // The history is its cell's run of `by_cell`, which outlives the table: it is its own key.
    // Hashing it costs far less than the search, even with a distinct grid every frame.
    const std::string_view history(reinterpret_cast<const char*>(history_of), grids * sizeof(Lab3));
    auto at = searched.find(history);
    if (at == searched.end()) at = searched.emplace(history, search()).first;
    for (const series::Event& e : at->second) events[Key{e.at, e.kind}].emplace_back(cell, e);
  }
  // 4 to 17.
  std::unordered_map<std::uint64_t, Mask> masks;
  MaskOf mask_of = [&](std::uint64_t f) -> const Mask& {
    auto at = masks.find(f);
    if (at == masks.end()) at = masks.emplace(f, frame_mask(rec, looping, f, cols, rows)).first;
    return at->second;
  };
  std::vector<Finding> out;
  for (const auto& [key, list] : events) {
    const std::uint64_t at = key.at;
    const std::string_view kind = key.kind;
    // 6.
    if (at <= rec.warmup) continue;
    if (std::ranges::any_of(rec.inputs, [&](const auto& in) { return in.first + 1 >= at && in.first <= at; })) continue;
    if (std::ranges::any_of(rec.loads, [&](std::uint64_t d) { return d <= at && at <= d + 2; })) continue;
    if (kind == "snap" && at < rec.instant.size() && rec.instant[at]) continue;
    // 7 and 8.
    const std::map<std::size_t, series::Event> loose = unexplained_cells(list, kind, at, mask_of, rec);
    // 9. Connected regions, in the order of their smallest cell.
    std::unordered_set<std::size_t> visited;
    for (const auto& [start, start_event] : loose) {
      if (visited.contains(start)) continue;
      std::vector<std::size_t> region{start};
      std::vector<std::size_t> stack{start};
      visited.insert(start);
      while (!stack.empty()) {
        const std::size_t c = stack.back();
        stack.pop_back();
        std::array<std::optional<std::size_t>, 4> around;
        if (c % cols != 0) around[0] = c - 1;
        if (c % cols < cols - 1) around[1] = c + 1;
        if (c >= cols) around[2] = c - cols;
        if (c / cols + 1 < rows) around[3] = c + cols;
        for (const auto& n : around) {
          if (!n || !loose.contains(*n) || visited.contains(*n)) continue;
          visited.insert(*n);
          region.push_back(*n);
          stack.push_back(*n);
        }
      }
      // 10 and 11.
      if (region.size() < 2) continue;
      std::size_t x0 = cols;
      std::size_t x1 = 0;
      std::size_t y0 = rows;
      std::size_t y1 = 0;
      for (const std::size_t c : region) {
        x0 = std::min(x0, c % cols);
        x1 = std::max(x1, c % cols);
        y0 = std::min(y0, c / cols);
        y1 = std::max(y1, c / cols);
      }
      const Rect box{kCell * static_cast<float>(x0), kCell * static_cast<float>(y0), kCell * static_cast<float>(x1 - x0 + 1),
                     kCell * static_cast<float>(y1 - y0 + 1)};
      // 12. An element finding of a related kind over the region covers it.
      bool covered = false;
      if (!found.empty() && !rec.tracks.empty()) {
        for (const Finding& f : found) {
          if (covered) break;
          if (!related(kind, f.kind) || f.frame + 1 < at || f.frame > at + 1) continue;
          for (const Track& t : rec.tracks) {
            if (short_name(t.name) != f.element) continue;
            for (const std::uint64_t g : {at - 1, at}) {
              const Snap* s = sample_at(t, g);
              if (s != nullptr && overlap_area(s->visible, box) > 0.0F) covered = true;
            }
            if (covered) break;
          }
        }
      }
      if (covered) continue;
      // 13.
      std::size_t rep = region.front();
      for (const std::size_t c : region) {
        if (std::strong_order(loose.at(c).size, loose.at(rep).size) >= 0) rep = c;
      }
      const series::Event& e = loose.at(rep);
      // 14.
      const auto colour = [&](std::uint64_t f) { return paint::colour_text(rec.grids[f]->color(rep)); };
      const std::string colours = kind == "snap" ? fmt::format("{} → {}", colour(at - 1), colour(at))
                                                 : fmt::format("{} → {} → {}", colour(e.from), colour(at), colour(e.to));
      // 15.
      const auto t1 = top_element(rec.tracks, at - 1, box);
      const auto t2 = top_element(rec.tracks, at, box);
      const auto changed = [&](std::size_t t) {
        const Track& track = rec.tracks[t];
        const Snap* a = sample_at(track, at - 1);
        const Snap* b = sample_at(track, at);
        if (a == nullptr || b == nullptr) return true;
        return a->rect != b->rect || a->opacity != b->opacity || paint_changed(track, at);
      };
      std::optional<std::size_t> named;
      if (t1 && changed(*t1)) {
        named = t1;
      } else if (t2 && changed(*t2)) {
        named = t2;
      } else {
        named = t1 ? t1 : t2;
      }
      const std::string label = named ? short_name(rec.tracks[*named].name) : std::string("window");
      // 16 and 17.
      out.push_back(Finding{fmt::format("{} (pixels)", label),
                            fmt::format("{} cells ({:.0f}×{:.0f} pt at {:.0f},{:.0f}) {} over frames {}–{}", region.size(), box[2],
                                        box[3], box[0], box[1], colours, e.from, e.to),
                            kind, at});
    }
  }
  return out;
}

}  // namespace kivra::motion_gate::check::regions
