#include "kivra/platform/tiff_to_png.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/png_image.hpp"

namespace kivra::platform::tiff {

namespace {

constexpr std::size_t kLargestTiff = std::size_t{256} << 20;
constexpr unsigned kMostEntries = 4096;

class Reader {
 public:
  Reader(std::string_view data, bool big) : data_(data), big_(big) {}
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= data_.size() && n <= data_.size() - at; }
  std::uint32_t u16(std::uint64_t at) const {
    const auto b = [&](std::uint64_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data_[at + i])); };
    return big_ ? (b(0) << 8) | b(1) : (b(1) << 8) | b(0);
  }
  std::uint32_t u32(std::uint64_t at) const {
    return big_ ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at);
  }
  std::string_view bytes(std::uint64_t at, std::uint64_t n) const { return data_.substr(at, n); }

 private:
  std::string_view data_;
  bool big_;
};

// One directory entry: its type and the values it holds (bytes, shorts and longs only).
struct Field {
  std::uint32_t type = 0;
  std::vector<std::uint32_t> values;
};

std::optional<std::map<std::uint32_t, Field>> directory(const Reader& r, std::uint64_t at) {
  if (!r.has(at, 2)) return std::nullopt;
  const std::uint32_t n = r.u16(at);
  if (n == 0 || n > kMostEntries || !r.has(at + 2, std::uint64_t{n} * 12)) return std::nullopt;
  std::map<std::uint32_t, Field> fields;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t e = at + 2 + std::uint64_t{i} * 12;
    Field f;
    f.type = r.u16(e + 2);
    const std::uint32_t count = r.u32(e + 4);
    const std::uint32_t size = f.type == 1 ? 1 : f.type == 3 ? 2 : f.type == 4 ? 4 : 0;
    if (size == 0 || count > (1U << 24)) {
      fields[r.u16(e)] = std::move(f);
      continue;
    }
    const std::uint64_t bytes = std::uint64_t{count} * size;
    const std::uint64_t from = bytes <= 4 ? e + 8 : r.u32(e + 8);
    if (!r.has(from, bytes)) return std::nullopt;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint64_t v = from + std::uint64_t{k} * size;
      f.values.push_back(size == 1 ? static_cast<unsigned char>(r.bytes(v, 1)[0]) : size == 2 ? r.u16(v) : r.u32(v));
    }
    fields[r.u16(e)] = std::move(f);
  }
  return fields;
}

bool pack_bits(std::string_view in, std::string& out, std::size_t want) {
  std::size_t i = 0;
  while (i < in.size() && out.size() < want) {
    const auto n = static_cast<signed char>(in[i++]);
    if (n >= 0) {
      const std::size_t run = static_cast<std::size_t>(n) + 1;
      if (i + run > in.size()) return false;
      out.append(in.substr(i, run));
      i += run;
    } else if (n != -128) {
      if (i >= in.size()) return false;
      out.append(static_cast<std::size_t>(1 - n), in[i++]);
    }
  }
  return true;
}

// TIFF's LZW: codes of 9 to 12 bits, most significant bit first, 256 clears and 257 ends; the
// code width grows one code early.
bool lzw(std::string_view in, std::string& out, std::size_t want) {
  std::vector<std::string> table;
  const auto reset = [&] {
    table.assign(258, {});
    for (int c = 0; c < 256; ++c) table[c] = std::string(1, static_cast<char>(c));
  };
  reset();
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t at = 0;
  int width = 9;
  std::optional<std::string> previous;
  while (out.size() < want) {
    while (held < width) {
      if (at >= in.size()) return true;
      bits = (bits << 8) | static_cast<unsigned char>(in[at++]);
      held += 8;
    }
    const std::uint32_t code = (bits >> (held - width)) & ((1U << width) - 1);
    held -= width;
    if (code == 257) return true;
    if (code == 256) {
      reset();
      width = 9;
      previous.reset();
      continue;
    }
    std::string entry;
    if (code < table.size()) {
      entry = table[code];
    } else if (code == table.size() && previous) {
      entry = *previous + previous->front();
    } else {
      return false;
    }
    out += entry;
    if (previous && table.size() < 4096) table.push_back(*previous + entry.front());
    previous = std::move(entry);
    if (table.size() + 1 >= (1U << width) && width < 12) ++width;
  }
  return true;
}

std::uint32_t first(const std::map<std::uint32_t, Field>& f, std::uint32_t tag, std::uint32_t otherwise) {
  const auto found = f.find(tag);
  if (found == f.end() || found->second.values.empty()) return otherwise;
  return found->second.values.front();
}

}  // namespace

std::optional<std::string> tiff_to_png(std::string_view data) {
  if (data.size() < 8 || data.size() > kLargestTiff) return std::nullopt;
  const bool big = data.substr(0, 2) == "MM";
  if (!big && data.substr(0, 2) != "II") return std::nullopt;
  const Reader r(data, big);
  if (r.u16(2) != 42) return std::nullopt;
  const auto fields = directory(r, r.u32(4));
  if (!fields) return std::nullopt;
  const auto dimension = [&](std::uint32_t tag) -> std::uint32_t {
    const auto found = fields->find(tag);
    if (found == fields->end() || found->second.values.size() != 1) return 0;
    return found->second.values.front();
  };
  const std::uint64_t width = dimension(256);
  const std::uint64_t height = dimension(257);
  if (width == 0 || height == 0 || width * height > kMostPixels) return std::nullopt;

  const std::uint32_t samples = first(*fields, 277, 1);
  const std::uint32_t photometric = first(*fields, 262, samples >= 3 ? 2 : 1);
  const std::uint32_t compression = first(*fields, 259, 1);
  const std::uint32_t predictor = first(*fields, 317, 1);
  const auto depth = fields->find(258);
  const bool eight_bits = depth == fields->end() ||
                          std::ranges::all_of(depth->second.values, [](std::uint32_t b) { return b == 8; });
  const bool grey = (photometric == 0 || photometric == 1) && (samples == 1 || samples == 2);
  const bool rgb = photometric == 2 && (samples == 3 || samples == 4);
  if (!eight_bits || !(grey || rgb) || first(*fields, 284, 1) != 1 || (predictor != 1 && predictor != 2) ||
      (compression != 1 && compression != 5 && compression != 32773)) {
    return std::nullopt;
  }
  const auto offsets = fields->find(273);
  const auto counts = fields->find(279);
  if (offsets == fields->end() || offsets->second.values.empty()) return std::nullopt;
  const std::uint64_t rows_per_strip = std::min<std::uint64_t>(first(*fields, 278, static_cast<std::uint32_t>(height)), height);
  const std::size_t row = static_cast<std::size_t>(width * samples);
  std::string pixels;
  pixels.reserve(row * height);
  for (std::size_t s = 0; s < offsets->second.values.size() && pixels.size() < row * height; ++s) {
    const std::uint64_t at = offsets->second.values[s];
    const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, height - pixels.size() / row);
    const std::size_t want = static_cast<std::size_t>(rows * row);
    const std::uint64_t n = counts != fields->end() && s < counts->second.values.size() ? counts->second.values[s]
                                                                                        : (compression == 1 ? want : 0);
    if (!r.has(at, n)) return std::nullopt;
    const std::string_view strip = r.bytes(at, n);
    std::string out;
    const bool ok = compression == 1 ? (out.assign(strip.substr(0, want)), true)
                    : compression == 5 ? lzw(strip, out, want)
                                       : pack_bits(strip, out, want);
    if (!ok || out.size() < want) return std::nullopt;
    out.resize(want);
    if (predictor == 2) {
      for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = samples; x < row; ++x) {
          out[y * row + x] = static_cast<char>(out[y * row + x] + out[y * row + x - samples]);
        }
      }
    }
    pixels += out;
  }
  if (pixels.size() < row * height) return std::nullopt;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4));
  for (std::size_t i = 0; i < width * height; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + i * samples;
    std::uint8_t* o = rgba.data() + i * 4;
    if (rgb) {
      o[0] = p[0];
      o[1] = p[1];
      o[2] = p[2];
      o[3] = samples == 4 ? p[3] : 255;
    } else {
      const std::uint8_t v = photometric == 0 ? static_cast<std::uint8_t>(255 - p[0]) : p[0];
      o[0] = o[1] = o[2] = v;
      o[3] = samples == 2 ? p[1] : 255;
    }
  }
  const std::vector<std::uint8_t> png = ::platform::png::encode_rgba(static_cast<std::uint32_t>(width),
                                                                     static_cast<std::uint32_t>(height), rgba);
  if (png.empty() || png.size() > kLargestPng) return std::nullopt;
  return std::string(png.begin(), png.end());
}

}  // namespace kivra::platform::tiff
