#include "kivra/motion_gate/raster.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "kivra_motion/value.hpp"

namespace kivra::motion_gate::check::raster {

namespace {

using Vec4 = std::array<float, 4>;
constexpr float kInf = std::numeric_limits<float>::infinity();

std::int16_t word(float v) {
  return static_cast<std::int16_t>(std::clamp(std::round(v * 8192.0F), -32767.0F, 32767.0F));
}

// x0, y0, x1, y1.
using Box = std::array<float, 4>;

Box meet(const Box& a, const Box& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}
Box inset(const Box& b, float d) { return {b[0] + d, b[1] + d, b[2] - d, b[3] - d}; }

struct Draw {
  bool cutout = false;
  Box cutout_rect{};
  bool vertical = false;
  Vec4 colour_end{};
  Box bounds{};
  float weight = 1.0F;
  Vec4 colour{};
};

struct Layer {
  std::vector<Vec4> cells;
  Box clip{-kInf, -kInf, kInf, kInf};
  float opacity = 1.0F;
};

void blend(Vec4& cell, const Vec4& src) {
  const float keep = 1.0F - src[3];
  for (std::size_t k = 0; k < 4; ++k) cell[k] = src[k] + cell[k] * keep;
}

void composite(Layer& top, Layer& under) {
  for (std::size_t i = 0; i < top.cells.size(); ++i) {
    Vec4 src = top.cells[i];
    for (float& v : src) v *= top.opacity;
    blend(under.cells[i], src);
  }
}

struct Raster {
  std::uint64_t cols = 1;
  std::uint64_t rows = 1;
  float s = 12.0F;

  void accumulate(Layer& layer, const Draw& d, const Box& clip) const {
    if (!(d.weight > 0.0F) || !(d.colour[3] > 0.0001F)) return;
    const Box b = meet(d.bounds, clip);
    if (!(b[2] > b[0]) || !(b[3] > b[1])) return;
    const Box cut = d.cutout ? meet(d.cutout_rect, b) : Box{};
    const auto range = [this](float lo, float hi, std::uint64_t n) {
      const float first = std::max(std::floor(lo / s), 0.0F);
      const float last = std::min(std::ceil(hi / s), static_cast<float>(n));
      return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(first),
                                                     last > first ? static_cast<std::uint64_t>(last) : 0};
    };
    const auto [c0, c1] = range(b[0], b[2], cols);
    const auto [r0, r1] = range(b[1], b[3], rows);
    const float cell_area = s * s;
    const auto overlap = [](float lo, float hi, float a, float z) { return std::max(std::min(hi, z) - std::max(lo, a), 0.0F); };
    for (std::uint64_t r = r0; r < r1; ++r) {
      const float top = static_cast<float>(r) * s;
      const float bottom = top + s;
      const float oy = overlap(b[1], b[3], top, bottom);
      const float cy = d.cutout ? overlap(cut[1], cut[3], top, bottom) : 0.0F;
      const float t = std::clamp(((top + bottom) / 2.0F - d.bounds[1]) / std::max(d.bounds[3] - d.bounds[1], 0.001F), 0.0F, 1.0F);
      Vec4 c = d.colour;
      if (d.vertical) {
        for (std::size_t k = 0; k < 4; ++k) c[k] = d.colour[k] + (d.colour_end[k] - d.colour[k]) * t;
      }
      for (std::uint64_t col = c0; col < c1; ++col) {
        const float left = static_cast<float>(col) * s;
        const float right = left + s;
        float area = overlap(b[0], b[2], left, right) * oy;
        if (d.cutout) area -= overlap(cut[0], cut[2], left, right) * cy;
        const float k = d.weight * std::clamp(area / cell_area, 0.0F, 1.0F);
        if (!(k > 0.0F)) continue;
        Vec4 src = c;
        for (float& v : src) v *= k;
        blend(layer.cells[col + cols * r], src);
      }
    }
  }
};

// Hands each draw of one instance to `emit`, in order; none for kinds 3, 8, 9, 12 and unknown
// kinds.
template <class Emit>
void each_draw(const render::Instance& in, IconKeys icon_keys, Emit&& emit) {
  const Vec4& rect = in.rect;
  const Box box{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
  const float bw = in.params[0];
  const float kind = in.params[1];
  if (kind == 0.0F) {
    emit(Draw{.bounds = box, .colour = in.fill});
    if (bw > 0.0F) emit(Draw{.cutout = true, .cutout_rect = inset(box, bw), .bounds = box, .colour = in.border});
  } else if (kind == 1.0F) {
    const float sigma = std::max(in.params[2], 0.5F);
    const Vec4& uv = in.uv;
    const Box window = uv[2] < 0.0F ? Box{box[0] + uv[0], box[1] + uv[1], box[0] - uv[2], box[1] + uv[3]}
                                    : Box{-kInf, -kInf, kInf, kInf};
    const bool cut = uv[2] > 0.0F;
    const Box cutout{box[0] + uv[0], box[1] + uv[1], box[0] + uv[0] + uv[2], box[1] + uv[1] + uv[3]};
    for (const float d : {sigma, 0.0F, -sigma}) {
      emit(Draw{.cutout = cut, .cutout_rect = cutout, .bounds = meet(inset(box, d), window), .weight = 1.0F / 3.0F,
                .colour = in.fill});
    }
  } else if (kind == 2.0F) {
    Box b = box;
    const auto key = render::icon_key(in);
    if (std::ranges::find(icon_keys, key) != icon_keys.end() && in.uv[2] > 2.0F && in.uv[3] > 2.0F) {
      const float dx = rect[2] / in.uv[2];
      const float dy = rect[3] / in.uv[3];
      b = {b[0] + dx, b[1] + dy, b[2] - dx, b[3] - dy};
    }
    emit(Draw{.bounds = b, .weight = 0.35F, .colour = in.fill});
  } else if (kind == 4.0F) {
    Draw d{.vertical = true, .colour_end = in.uv, .bounds = box, .colour = in.fill};
    if (bw > 0.0F) {
      d.colour = in.border;
      d.cutout = true;
      d.cutout_rect = inset(box, bw);
    }
    emit(d);
  } else if (kind == 5.0F) {
    const Vec4& p = in.radii;
    const float h = bw;
    const Box b{std::min(p[0], p[2]) - h, std::min(p[1], p[3]) - h, std::max(p[0], p[2]) + h, std::max(p[1], p[3]) + h};
    const float length = std::hypot(p[2] - p[0], p[3] - p[1]);
    const float area = std::max((b[2] - b[0]) * (b[3] - b[1]), 0.001F);
    emit(Draw{.bounds = b, .weight = std::min(2.0F * h * (length + 2.0F * h) / area, 1.0F), .colour = in.fill});
  } else if (kind == 6.0F) {
    const Vec4& p = in.radii;
    const Box b{std::min({p[0], p[2], in.uv[0]}), std::min({p[1], p[3], in.uv[1]}), std::max({p[0], p[2], in.uv[0]}),
                std::max({p[1], p[3], in.uv[1]})};
    emit(Draw{.bounds = b, .weight = 0.5F, .colour = in.fill});
  } else if (kind == 7.0F) {
    const float a = in.fill[3];
    emit(Draw{.bounds = box, .colour = {a / 2.0F, a / 2.0F, a / 2.0F, a}});
  } else if (kind == 10.0F) {
    emit(Draw{.cutout = true, .cutout_rect = inset(box, bw), .vertical = true, .colour_end = in.border, .bounds = box,
              .weight = 0.5F, .colour = in.fill});
  } else if (kind == 11.0F) {
    Vec4 mid{};
    for (std::size_t k = 0; k < 4; ++k) mid[k] = (in.fill[k] + in.border[k]) * 0.5F;
    const float weight = std::min(std::fabs(std::fmod(in.params[3], 2.0F) - std::fmod(in.params[0], 2.0F)), 1.0F);
    emit(Draw{.bounds = box, .weight = weight, .colour = mid});
  }
}

}  // namespace

void pack_oklab(std::span<const std::array<float, 4>> colours, std::vector<PackedLab>& out) {
  for (const std::array<float, 4>& c : colours) {
    const std::array<float, 3> lab = kivra_motion::value::linear_to_oklab(c[0], c[1], c[2]);
    out.push_back(PackedLab{word(lab[0]), word(lab[1]), word(lab[2])});
  }
}

std::array<float, 4> Grid::color(std::size_t cell) const {
  const PackedLab& p = cells.at(cell);
  const float L = static_cast<float>(p.l) / 8192.0F;
  const float a = static_cast<float>(p.a) / 8192.0F;
  const float b = static_cast<float>(p.b) / 8192.0F;
  const float l_ = L + 0.39633778F * a + 0.21580376F * b;
  const float m_ = L - 0.105561346F * a - 0.06385417F * b;
  const float s_ = L - 0.08948418F * a - 1.2914855F * b;
  const float l = l_ * l_ * l_;
  const float m = m_ * m_ * m_;
  const float s = s_ * s_ * s_;
  const auto unit = [](float v) { return std::clamp(v, 0.0F, 1.0F); };
  return {unit(4.0767417F * l - 3.3077116F * m + 0.23096994F * s), unit(-1.268438F * l + 2.6097574F * m - 0.34131938F * s),
          unit(-0.0041960864F * l - 0.7034186F * m + 1.7076147F * s), 1.0F};
}

Grid rasterize_with(std::span<const render::Instance> instances, IconKeys icon_keys, float view_w, float view_h,
                    float scale, LabCache* cache) {
  Raster r;
  r.cols = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(std::ceil(view_w / 12.0F), 0.0F)), 1);
  r.rows = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(std::ceil(view_h / 12.0F), 0.0F)), 1);
  r.s = 12.0F * scale;
  const std::size_t n = r.cols * r.rows;
  // The frame's layer, in the cache's room when there is one; the layers opened over it.
  Layer frame;
  if (cache != nullptr) frame.cells.swap(cache->frame);
  frame.cells.assign(n, Vec4{});
  std::vector<Layer> open;
  const auto top = [&]() -> Layer& { return open.empty() ? frame : open.back(); };
  const auto close = [&] {
    Layer layer = std::move(open.back());
    open.pop_back();
    composite(layer, top());
  };
  for (const render::Instance& in : instances) {
    const Box clip{in.clip[0], in.clip[1], in.clip[2], in.clip[3]};
    const float kind = in.params[1];
    if (kind == 8.0F) {
      Layer layer;
      layer.cells.assign(n, Vec4{});
      layer.clip = meet(top().clip, clip);
      layer.opacity = std::clamp(in.fill[3], 0.0F, 1.0F);
      open.push_back(std::move(layer));
    } else if (kind == 9.0F) {
      if (!open.empty()) close();
    } else {
      Layer& layer = top();
      const Box at = meet(layer.clip, clip);
      each_draw(in, icon_keys, [&](const Draw& d) { r.accumulate(layer, d, at); });
    }
  }
  while (!open.empty()) close();
  Grid grid;
  grid.cols = r.cols;
  grid.rows = r.rows;
  grid.cells.reserve(n);
  // Neighbouring cells mostly hold one colour (a backdrop, a panel): each run of equal colours is
  // converted once.
  const Vec4* last = nullptr;
  PackedLab packed{};
  const auto convert = [](const Vec4& c) {
    const std::array<float, 3> lab = kivra_motion::value::linear_to_oklab(c[0], c[1], c[2]);
    return PackedLab{word(lab[0]), word(lab[1]), word(lab[2])};
  };
  const auto same_rgb = [](const Vec4& a, const Vec4& b) {
    return std::bit_cast<std::uint32_t>(a[0]) == std::bit_cast<std::uint32_t>(b[0]) &&
           std::bit_cast<std::uint32_t>(a[1]) == std::bit_cast<std::uint32_t>(b[1]) &&
           std::bit_cast<std::uint32_t>(a[2]) == std::bit_cast<std::uint32_t>(b[2]);
  };
  const auto slot_of = [&](const Vec4& c) {
    std::array<std::uint32_t, 3> key{};
    std::memcpy(key.data(), c.data(), sizeof key);
    const std::uint32_t mixed = (key[0] * 0x9E3779B1U) ^ (key[1] * 0x85EBCA77U) ^ (key[2] * 0xC2B2AE3DU);
    // The table's size is a power of two: the slot is the hash's low bits, without a division.
    const std::size_t slots = cache->entries.size();
    return (slots & (slots - 1)) == 0 ? (mixed ^ (mixed >> 15)) & (slots - 1) : (mixed ^ (mixed >> 15)) % slots;
  };
  const bool cached = cache != nullptr && !cache->entries.empty();
  // The table lies cold between frames: the entries of the frame's runs are asked for at once,
  // so that their loads overlap rather than wait one after another below.
  if (cached) {
    for (std::size_t i = 0; i < frame.cells.size(); ++i) {
      if (i == 0 || !same_rgb(frame.cells[i - 1], frame.cells[i])) __builtin_prefetch(&cache->entries[slot_of(frame.cells[i])]);
    }
  }
  for (const Vec4& c : frame.cells) {
    if (last == nullptr || !same_rgb(*last, c)) {
      if (!cached) {
        packed = convert(c);
      } else {
        std::array<std::uint32_t, 3> key{};
        std::memcpy(key.data(), c.data(), sizeof key);
        LabCache::Entry& e = cache->entries[slot_of(c)];
        if (!e.used || e.key[0] != key[0] || e.key[1] != key[1] || e.key[2] != key[2]) {
          e = LabCache::Entry{key, convert(c), true};
        }
        packed = e.lab;
      }
      last = &c;
    }
    grid.cells.push_back(packed);
  }
  if (cache != nullptr) frame.cells.swap(cache->frame);
  return grid;
}

}  // namespace kivra::motion_gate::check::raster
