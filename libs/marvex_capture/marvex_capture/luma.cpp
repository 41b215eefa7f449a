#include <algorithm>
#include <cmath>
#include <compare>
#include <exception>
#include <string>
#include <thread>

#include "base/thread.hpp"
#include "marvex_capture/keyframes.hpp"
#include "marvex_capture/log.hpp"

namespace marvex_capture::keyframes {
namespace {

constexpr std::size_t kMostWorkers = 6;
constexpr std::size_t kThreadedFrom = 128;
constexpr std::uint32_t kGridCells = 128;

std::function<void(std::size_t)>& worker_fault() {
  static std::function<void(std::size_t)> fault;
  return fault;
}

// A float cell coordinate as an index: truncated or rounded up, negative and NaN giving 0.
std::uint32_t cell_index(float v, bool up, std::uint32_t limit) {
  if (!(v > 0)) return 0;
  const float r = up ? std::ceil(v) : std::trunc(v);
  return r >= static_cast<float>(limit) ? limit : static_cast<std::uint32_t>(r);
}

// Runs `compute(begin, end, out)` over `count` items in the given chunks, each on a worker of its
// own and on the calling thread where a worker cannot start. A worker that throws leaves its
// chunk at `fallback` values and logs one line: a frame that could not be measured counts as
// changed, and the selection goes on without it.
template <class T, class Compute>
std::vector<T> in_chunks(std::size_t count, const std::vector<std::size_t>& chunks, const T& fallback,
                         const Compute& compute) {
  std::vector<T> out(count, fallback);
  const auto run = [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    try {
      if (worker_fault()) worker_fault()(chunk);
      for (std::size_t i = begin; i < end; ++i) out[i] = compute(i);
    } catch (const std::exception& e) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(begin), out.begin() + static_cast<std::ptrdiff_t>(end),
                fallback);
      log::emit("luma worker failed for frames " + std::to_string(begin) + ".." + std::to_string(end) + ": " +
                e.what());
    }
  };
  if (chunks.empty()) {
    for (std::size_t i = 0; i < count; ++i) out[i] = compute(i);
    return out;
  }
  std::vector<std::jthread> workers;
  std::size_t begin = 0;
  for (std::size_t chunk = 0; chunk < chunks.size(); ++chunk) {
    const std::size_t end = begin + chunks[chunk];
    auto started = base::try_spawn("marvex-luma", [&run, chunk, begin, end] { run(chunk, begin, end); });
    if (started) {
      workers.push_back(std::move(*started));
    } else {
      run(chunk, begin, end);
    }
    begin = end;
  }
  workers.clear();  // joins them: every chunk is written before `out` is handed on
  return out;
}

}  // namespace

LumaSamples luma_samples(const RgbaFrame& frame) {
  LumaSamples out{};
  const std::uint64_t w = frame.width, h = frame.height;
  if (w == 0 || h == 0) return out;
  for (std::uint64_t r = 0; r < kSampleRows; ++r) {
    const std::uint64_t y = std::min((2 * r + 1) * h / (2 * kSampleRows), h - 1);
    for (std::uint64_t c = 0; c < kSampleCols; ++c) {
      const std::uint64_t x = std::min((2 * c + 1) * w / (2 * kSampleCols), w - 1);
      const std::uint64_t p = (y * w + x) * 4;
      if (p + 3 > frame.rgba.size()) continue;
      out[r * kSampleCols + c] = (static_cast<float>(frame.rgba[p]) * 0.2126f +
                                  static_cast<float>(frame.rgba[p + 1]) * 0.7152f +
                                  static_cast<float>(frame.rgba[p + 2]) * 0.0722f) /
                                 255.0f;
    }
  }
  return out;
}

float samples_difference(const LumaSamples& a, const LumaSamples& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  const float global = std::clamp(sum / static_cast<float>(a.size()), 0.0f, 1.0f);

  std::array<float, 4> largest{};
  for (std::size_t by = 0; by < kSampleRows / 6; ++by) {
    for (std::size_t bx = 0; bx < kSampleCols / 8; ++bx) {
      float block = 0;
      for (std::size_t r = by * 6; r < by * 6 + 6; ++r) {
        for (std::size_t c = bx * 8; c < bx * 8 + 8; ++c) block += std::fabs(a[r * kSampleCols + c] - b[r * kSampleCols + c]);
      }
      const float mean = block / 48;
      auto smallest = std::min_element(largest.begin(), largest.end(),
                                       [](float x, float y) { return std::strong_order(x, y) < 0; });
      if (std::strong_order(mean, *smallest) > 0) *smallest = mean;
    }
  }
  const float fourth = *std::min_element(largest.begin(), largest.end(),
                                         [](float x, float y) { return std::strong_order(x, y) < 0; });
  const float local = std::clamp(1.4f * fourth, 0.0f, 1.0f);
  return std::fmax(global, local);
}

LumaGrid LumaGrid::from_frame(const RgbaFrame& frame) {
  LumaGrid grid;
  const std::uint64_t w = frame.width, h = frame.height;
  if (w == 0 || h == 0) return grid;
  grid.cols = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, kGridCells));
  grid.rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(h, kGridCells));
  const std::uint64_t step = std::max<std::uint64_t>(std::max(w, h) / 512, 1);
  const std::uint64_t whole_rows = std::min<std::uint64_t>(frame.rgba.size() / (w * 4), h);
  std::vector<std::uint32_t> sums(std::size_t{grid.cols} * grid.rows, 0), counts(sums.size(), 0);
  for (std::uint64_t y = 0; y < whole_rows; y += step) {
    const std::uint64_t cy = y * grid.rows / h;
    for (std::uint64_t x = 0; x < w; x += step) {
      const std::uint64_t cx = x * grid.cols / w;
      const std::uint8_t* px = frame.rgba.data() + (y * w + x) * 4;
      const std::uint32_t luma = (54u * px[0] + 183u * px[1] + 19u * px[2]) >> 8;
      sums[cy * grid.cols + cx] += luma;
      counts[cy * grid.cols + cx] += 1;
    }
  }
  grid.values.resize(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) {
    grid.values[i] = (static_cast<float>(sums[i]) / 255.0f) / static_cast<float>(std::max<std::uint32_t>(counts[i], 1));
  }
  return grid;
}

float region_change(const LumaGrid& a, const LumaGrid& b, const std::array<float, 4>& box) {
  if (a.cols != b.cols || a.rows != b.rows || a.values.empty() || b.values.size() != a.values.size()) return 1.0f;
  const std::uint32_t cols = a.cols, rows = a.rows;
  const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
  const std::uint32_t x0 = std::min(cell_index(box[0] * fc, false, cols), cols - 1);
  const std::uint32_t y0 = std::min(cell_index(box[1] * fr, false, rows), rows - 1);
  const std::uint32_t x1 = std::max(std::min(cell_index(box[2] * fc, true, cols), cols), x0 + 1);
  const std::uint32_t y1 = std::max(std::min(cell_index(box[3] * fr, true, rows), rows), y0 + 1);
  std::size_t changed = 0;
  for (std::uint32_t cy = y0; cy < y1; ++cy) {
    for (std::uint32_t cx = x0; cx < x1; ++cx) {
      const std::size_t i = std::size_t{cy} * cols + cx;
      if (std::fabs(a.values[i] - b.values[i]) > 0.04f) ++changed;
    }
  }
  return static_cast<float>(changed) / static_cast<float>(std::size_t{x1 - x0} * (y1 - y0));
}

std::vector<std::size_t> luma_chunks(std::size_t count, bool samples) {
  if (count == 0 || (samples && count < kThreadedFrom)) return {};
  const std::size_t size = std::max<std::size_t>((count + kMostWorkers - 1) / kMostWorkers, 1);
  std::vector<std::size_t> chunks;
  for (std::size_t left = count; left > 0; left -= std::min(left, size)) chunks.push_back(std::min(left, size));
  return chunks;
}

std::vector<LumaSamples> samples_of(std::span<const RgbaFrame> frames) {
  return in_chunks<LumaSamples>(frames.size(), luma_chunks(frames.size(), true), LumaSamples{},
                                [&](std::size_t i) { return luma_samples(frames[i]); });
}

std::vector<std::pair<std::size_t, LumaGrid>> grids_of(std::span<const RgbaFrame> frames,
                                                       std::span<const std::size_t> indices) {
  const std::vector<LumaGrid> grids =
      in_chunks<LumaGrid>(indices.size(), luma_chunks(indices.size(), false), LumaGrid{},
                          [&](std::size_t i) { return LumaGrid::from_frame(frames[indices[i]]); });
  std::vector<std::pair<std::size_t, LumaGrid>> out;
  out.reserve(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) out.emplace_back(indices[i], grids[i]);
  return out;
}

void testing::set_worker_fault(std::function<void(std::size_t chunk)> fault) { worker_fault() = std::move(fault); }

}  // namespace marvex_capture::keyframes
