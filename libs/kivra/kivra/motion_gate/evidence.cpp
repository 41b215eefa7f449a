#include "kivra/motion_gate/evidence.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include <fmt/format.h>
#include "kivra/render/offscreen.hpp"

namespace kivra::motion_gate {

namespace check::evidence {

namespace {

std::string binary(std::uint8_t v) {
  std::string out;
  for (int bit = 7; bit >= 0; --bit) {
    if (!out.empty() || ((v >> bit) & 1U) != 0 || bit < 2) out += ((v >> bit) & 1U) != 0 ? '1' : '0';
  }
  return out;
}

bool transparent_colour(std::string_view v) { return v.size() == 9 && v.front() == '#' && v.ends_with("00"); }

std::string paint_text(const paint::Paint& p) {
  std::string out;
  for (const paint::Channel& c : paint::CHANNELS) {
    const std::string v = paint::value(p, c.name);
    if (v == "none" || v == "0.0" || transparent_colour(v)) continue;
    out += fmt::format(" {}={}", c.name, v);
  }
  out += fmt::format(" z={}", p.z_order);
  if (p.allow != 0) out += fmt::format(" intent={:#x}", p.allow);
  if (p.instant) out += " instant";
  return out;
}

std::uint8_t encoded(float c) {
  c = std::clamp(c, 0.0F, 1.0F);
  const float e = c <= 0.0031308F ? 12.92F * c : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  return static_cast<std::uint8_t>(std::min(std::round(e * 255.0F), 255.0F));
}

std::uint32_t pixel_index(float v) { return v > 0.0F ? static_cast<std::uint32_t>(std::trunc(v)) : 0; }

}  // namespace

std::string dump(const Recording& rec, std::string_view pattern, std::uint64_t from, std::uint64_t to) {
  std::string out;
  for (const Track& t : rec.tracks) {
    if (t.name.find(pattern) == std::string::npos) continue;
    out += t.name;
    out += '\n';
    for (std::size_t i = 0; i < t.snaps.size(); ++i) {
      const auto& [f, s] = t.snaps[i];
      if (f < from || f >= to) continue;
      const bool instant = f < rec.instant.size() && rec.instant[f];
      const std::string painted = i < t.paints.size() && t.paints[i] ? paint_text(*t.paints[i]) : std::string();
      out += fmt::format("  {:4} [{:7.1f} {:7.1f} {:6.1f} {:6.1f}] vis [{:6.1f} {:6.1f} {:6.1f} {:6.1f}] op {:.3f} sc {:.3f} {}{}{}\n", f,
                         s.rect[0], s.rect[1], s.rect[2], s.rect[3], s.visible[0], s.visible[1], s.visible[2], s.visible[3],
                         s.opacity, s.scale, binary(s.flags), instant ? " INSTANT" : "", painted);
    }
  }
  return out;
}

RgbImage sheet(const Recording& rec, std::uint64_t frame, std::string_view pattern) {
  std::vector<std::uint64_t> frames;
  for (std::uint64_t f = frame >= 4 ? frame - 4 : 0; f <= frame + 4; ++f) {
    if (f < rec.frames) frames.push_back(f);
  }
  const auto matches = [pattern](const Track& t) { return !pattern.empty() && t.name.find(pattern) != std::string::npos; };
  // The colour channels some matching track shows at one of the frames.
  std::vector<std::size_t> swatches;
  if (!pattern.empty()) {
    for (std::size_t c = 0; c < 6; ++c) {
      bool shown = false;
      for (const Track& t : rec.tracks) {
        if (!matches(t)) continue;
        for (const std::uint64_t f : frames) {
          const auto i = sample_index(t, f);
          if (!i || *i >= t.paints.size() || !t.paints[*i]) continue;
          const paint::Paint& p = *t.paints[*i];
          const std::array<const paint::Colour*, 6> colours{&p.fill, &p.border, &p.text_color, &p.shadow, &p.gradient, &p.outline};
          if ((*colours[c])[3] > 0.02F) shown = true;
        }
      }
      if (shown) swatches.push_back(c);
    }
  }
  const auto pw = static_cast<std::uint32_t>(std::max(std::trunc(rec.view_w * 0.25F), 0.0F));
  const auto ph = static_cast<std::uint32_t>(std::max(std::trunc(rec.view_h * 0.25F), 0.0F));
  RgbImage image;
  image.width = (pw + 6) * static_cast<std::uint32_t>(frames.size());
  image.height = ph + 4 + 12 * static_cast<std::uint32_t>(swatches.size());
  image.pixels.resize(std::size_t{image.width} * image.height * 3);
  for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
    image.pixels[i] = 16;
    image.pixels[i + 1] = 18;
    image.pixels[i + 2] = 22;
  }
  const auto px = [&image](std::uint32_t x, std::uint32_t y) { return image.pixels.data() + (std::size_t{y} * image.width + x) * 3; };
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const std::uint64_t f = frames[k];
    const std::uint32_t ox = static_cast<std::uint32_t>(k) * (pw + 6);
    if (f < rec.grids.size() && rec.grids[f]) {
      const raster::Grid& g = *rec.grids[f];
      for (std::uint32_t y = 0; y < ph; ++y) {
        for (std::uint32_t x = 0; x < pw; ++x) {
          const std::uint64_t col = x * 4 / 12;
          const std::uint64_t row = y * 4 / 12;
          if (col >= g.cols || row >= g.rows) continue;
          const std::array<float, 4> c = g.color(col + g.cols * row);
          std::uint8_t* p = px(ox + x, y);
          for (std::size_t ch = 0; ch < 3; ++ch) p[ch] = encoded(c[ch]);
        }
      }
    }
    if (f == frame) {
      for (std::uint32_t x = 0; x < pw; ++x) {
        std::uint8_t* p = px(ox + x, 0);
        p[0] = 255;
        p[1] = 210;
        p[2] = 80;
      }
    }
    for (const Track& t : rec.tracks) {
      const Snap* s = sample_at(t, f);
      if (s == nullptr) continue;
      const float bw = s->visible[2] / 4.0F;
      const float bh = s->visible[3] / 4.0F;
      if (!(bw >= 1.0F) || !(bh >= 1.0F)) continue;
      const float x0 = s->visible[0] / 4.0F;
      const float y0 = s->visible[1] / 4.0F;
      const bool red = matches(t);
      const float strength = std::clamp(s->opacity, 0.0F, 1.0F) * (red ? 1.0F : 0.5F);
      const std::array<float, 3> colour = red ? std::array<float, 3>{255, 70, 70} : std::array<float, 3>{200, 205, 215};
      const auto plot = [&](float fx, float fy) {
        const std::uint32_t x = pixel_index(fx);
        const std::uint32_t y = pixel_index(fy);
        if (x >= pw || y >= ph) return;
        std::uint8_t* p = px(ox + x, y);
        for (std::size_t ch = 0; ch < 3; ++ch) {
          p[ch] = static_cast<std::uint8_t>(std::min(std::trunc(strength * colour[ch] + (1.0F - strength) * static_cast<float>(p[ch])), 255.0F));
        }
      };
      const auto wide = static_cast<std::uint32_t>(std::trunc(bw));
      const auto high = static_cast<std::uint32_t>(std::trunc(bh));
      for (std::uint32_t i = 0; i < wide; ++i) {
        plot(x0 + static_cast<float>(i), y0);
        plot(x0 + static_cast<float>(i), y0 + bh - 1.0F);
      }
      for (std::uint32_t j = 0; j < high; ++j) {
        plot(x0, y0 + static_cast<float>(j));
        plot(x0 + bw - 1.0F, y0 + static_cast<float>(j));
      }
    }
    if (swatches.empty() || pw == 0) continue;
    const paint::Paint* source = nullptr;
    for (const Track& t : rec.tracks) {
      if (!matches(t)) continue;
      const auto i = sample_index(t, f);
      if (!i) continue;
      if (*i < t.paints.size() && t.paints[*i]) source = &*t.paints[*i];
      break;
    }
    if (source == nullptr) continue;
    const std::array<const paint::Colour*, 6> colours{&source->fill, &source->border, &source->text_color,
                                                      &source->shadow, &source->gradient, &source->outline};
    for (std::size_t n = 0; n < swatches.size(); ++n) {
      const paint::Colour& c = *colours[swatches[n]];
      for (std::uint32_t m = 0; m < 10; ++m) {
        const std::uint32_t y = ph + 4 + 12 * static_cast<std::uint32_t>(n) + m;
        for (std::uint32_t col = 0; col < std::min(pw, 80U); ++col) {
          const float b = ((m / 5) + (col / 5)) % 2 == 1 ? 1.0F : 0.0F;
          std::uint8_t* p = px(ox + col, y);
          for (std::size_t ch = 0; ch < 3; ++ch) p[ch] = encoded(c[ch] * c[3] + (1.0F - c[3]) * b);
        }
      }
    }
  }
  return image;
}

}  // namespace check::evidence

namespace gate {

namespace {

std::vector<std::string_view> fields(std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = value.find('|', start);
    out.push_back(value.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

// An unsigned decimal with an optional "+", at most 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10U, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - '0'), &v)) return std::nullopt;
  }
  return v;
}

// The fields after the gate's, when the value asks this gate.
std::optional<std::vector<std::string_view>> asked(std::string_view value, std::string_view gate) {
  if (value.find('|') == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> f = fields(value);
  if (!f[0].empty() && f[0] != gate) return std::nullopt;
  f.erase(f.begin());
  return f;
}

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !base::unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

void report(const std::filesystem::path& path, const std::string& error) {
  std::fprintf(stderr, "kivra: %s: %s\n", path.c_str(), error.c_str());
}

}  // namespace

std::optional<DumpAsk> dump_ask(std::string_view value, std::string_view gate) {
  const auto f = asked(value, gate);
  if (!f) return std::nullopt;
  DumpAsk ask;
  if (!f->empty()) ask.pattern = std::string((*f)[0]);
  if (f->size() > 1) ask.from = number((*f)[1]).value_or(0);
  if (f->size() > 2) ask.to = number((*f)[2]).value_or(UINT64_MAX);
  return ask;
}

std::optional<SheetAsk> sheet_ask(std::string_view value, std::string_view gate) {
  const auto f = asked(value, gate);
  if (!f || f->empty()) return std::nullopt;
  const auto frame = number((*f)[0]);
  if (!frame) return std::nullopt;
  return SheetAsk{*frame, f->size() > 1 ? std::string((*f)[1]) : std::string()};
}

void evidence(std::string_view gate, const check::Recording& rec, const std::optional<std::filesystem::path>& stem) {
  if (const auto value = variable("MOTION_GATE_DUMP")) {
    if (const auto ask = dump_ask(*value, gate)) {
      const std::string text = check::evidence::dump(rec, ask->pattern, ask->from, ask->to);
      if (stem) {
        std::filesystem::path path = *stem;
        path += ".dump";
        auto file = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (!file) {
          report(path, file.error().code().message());
        } else if (auto written = base::file::write_all(file->get(), text); !written) {
          report(path, written.error().code().message());
        }
      } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
      }
    }
  }
  if (const auto value = variable("MOTION_GATE_SHEET")) {
    if (const auto ask = sheet_ask(*value, gate)) {
      const check::evidence::RgbImage image = check::evidence::sheet(rec, ask->frame, ask->pattern);
      std::error_code no_temp;
      std::filesystem::path path = stem ? *stem : std::filesystem::temp_directory_path(no_temp) / "motion-gate";
      path += ".sheet.png";
      if (image.width == 0 || image.height == 0) {
        report(path, "the sheet has no frames");
      } else if (auto saved = render::write_png_rgb(path, image.width, image.height, image.pixels); !saved) {
        report(path, saved.error().code().message());
      }
    }
  }
}

}  // namespace gate

}  // namespace kivra::motion_gate
