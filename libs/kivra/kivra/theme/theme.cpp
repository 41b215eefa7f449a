#include "kivra/theme/theme.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "base/json_value.hpp"
#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::theme {

namespace {

using base::json::Value;

std::expected<color::Color, std::string> token_colour(const std::string& text, const Value* palette) {
  if (auto parsed = color::hex(text)) return *parsed;
  if (palette != nullptr) {
    const auto found = palette->find(text);
    if (found != palette->end() && found->is_string()) {
      const auto& raw = found->get_ref<const std::string&>();
      if (auto parsed = color::hex(raw)) return *parsed;
      return std::unexpected("theme: bad hex " + raw + " for " + text);
    }
  }
  return std::unexpected("theme: unknown colour " + text);
}

}  // namespace

std::expected<Theme, std::string> Theme::from_json(std::string_view text, bool dark) {
  Value root;
  try {
    root = Value::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("theme: ") + e.what());
  }
  return from_value(root, dark);
}

Theme Theme::without_blend() const {
  Theme copy = *this;
  copy.blend_over_.reset();
  return copy;
}

std::expected<Theme, std::string> Theme::from_value(const Value& root, bool dark) {
  Theme theme;
  theme.dark_ = dark;
  const Value empty = Value::object();
  const Value& top = root.is_object() ? root : empty;
  const auto member = [&](const char* key) -> const Value* {
    const auto found = top.find(key);
    return found == top.end() ? nullptr : &*found;
  };
  const Value* palette = member("palette");
  if (palette != nullptr && !palette->is_object()) palette = nullptr;
  const char* section_name = dark ? "dark" : "light";
  const Value* section = member(section_name);
  if (section == nullptr || !section->is_object()) {
    return std::unexpected(std::string("theme: no \"") + section_name + "\" section");
  }
  // In byte order of the names, so that of several faults the first by name is reported.
  std::map<std::string, const Value*> sorted;
  for (const auto& [key, value] : section->items()) sorted.emplace(key, &value);
  for (const auto& [key, value] : sorted) {
    if (!value->is_string()) continue;
    auto colour = token_colour(value->get_ref<const std::string&>(), palette);
    if (!colour) return std::unexpected(colour.error() + " (token " + key + ")");
    theme.colours_.insert_or_assign(key, *colour);
  }
  if (palette != nullptr) {
    for (const auto& [key, value] : palette->items()) {
      if (!value.is_string()) continue;
      if (auto parsed = color::hex(value.get_ref<const std::string&>())) theme.colours_.try_emplace(key, *parsed);
    }
  }
  if (const Value* blend = member("blend"); blend != nullptr && blend->is_object()) {
    const auto mode = blend->find("mode");
    if (mode != blend->end() && mode->is_string() && mode->get_ref<const std::string&>() == "srgb") {
      const auto over = blend->find("over");
      const std::string over_name =
          over != blend->end() && over->is_string() ? over->get_ref<const std::string&>() : std::string();
      if (const auto found = theme.colours_.find(over_name); found != theme.colours_.end()) {
        theme.blend_over_ = found->second;
      }
    }
  }
  if (const Value* numbers = member("numbers"); numbers != nullptr && numbers->is_object()) {
    for (const auto& [key, value] : numbers->items()) {
      if (value.is_number()) theme.numbers_.insert_or_assign(key, value.get<float>());
    }
  }
  if (const Value* name = member("name"); name != nullptr && name->is_string()) {
    theme.name_ = name->get<std::string>();
  }
  return theme;
}

std::optional<color::Color> Theme::try_color(std::string_view token) const {
  const auto found = colours_.find(token);
  if (found == colours_.end()) return std::nullopt;
  if (!blend_over_ || blends_srgb()) return found->second;
  return srgb_equivalent(found->second, *blend_over_);
}

color::Color Theme::color(std::string_view token) const {
  if (auto found = try_color(token)) return *found;
  const auto dash = token.rfind('-');
  const std::string_view tail = dash == std::string_view::npos ? token : token.substr(dash + 1);
  std::vector<std::string_view> similar;
  for (const auto& entry : colours_) {
    if (entry.first.find(tail) != std::string::npos) similar.push_back(entry.first);
  }
  std::sort(similar.begin(), similar.end());
  if (similar.size() > 6) similar.resize(6);
  std::string list = "[";
  for (std::size_t i = 0; i < similar.size(); ++i) {
    if (i > 0) list += ", ";
    list += base::unicode::debug_quoted(similar[i]);
  }
  list += "]";
  base::fatal("theme " + base::unicode::debug_quoted(name_) + " has no colour " + std::string(token) +
              "; similar: " + list);
}

std::optional<float> Theme::number(std::string_view name) const {
  const auto found = numbers_.find(name);
  if (found == numbers_.end()) return std::nullopt;
  return found->second;
}

namespace {

// A kit asks for the same few translucent colours over the same base for every widget it
// builds; the answer is a pure function of the two colours, so a small per-thread table keyed
// on their exact bits spares the six transfer-curve evaluations.
struct BlendEntry {
  std::array<float, 8> in{};
  color::Color out;
  bool used = false;
};

std::array<float, 8> blend_key(const color::Color& c, const color::Color& base) {
  return {c.r, c.g, c.b, c.a, base.r, base.g, base.b, base.a};
}

// A settings page asks for a few dozen pairs: the table has room for them all, and the final
// mix spreads keys that differ only in their high bits (a colour's alpha, say) over every slot,
// so pairs seldom share one and evict each other for every widget.
constexpr std::size_t kBlendSlots = 128;

std::size_t blend_slot(const std::array<float, 8>& key) {
  std::uint32_t h = 2166136261U;
  for (const float f : key) h = (h ^ std::bit_cast<std::uint32_t>(f)) * 16777619U;
  h ^= h >> 16;
  h *= 0x85EBCA6BU;
  h ^= h >> 13;
  h *= 0xC2B2AE35U;
  h ^= h >> 16;
  return h & (kBlendSlots - 1);
}

color::Color srgb_equivalent_uncached(const color::Color& c, const color::Color& base) {
  namespace mv = kivra_motion::value;
  const float a = c.a;
  const std::array<float, 3> cs{c.r, c.g, c.b};
  const std::array<float, 3> os{base.r, base.g, base.b};
  static constexpr std::array<float, 3> WEIGHTS{0.2126F, 0.7152F, 0.0722F};
  float den = 0.0F;
  float num = 0.0F;
  for (std::size_t i = 0; i < 3; ++i) {
    const float target = mv::srgb_decode(a * mv::srgb_encode(cs[i]) + (1.0F - a) * mv::srgb_encode(os[i]));
    const float d = cs[i] - os[i];
    den += WEIGHTS[i] * d * d;
    num += WEIGHTS[i] * d * (target - os[i]);
  }
  color::Color out = c;
  if (den > 1e-9F) out.a = std::clamp(num / den, 0.0F, 1.0F);
  return out;
}

}  // namespace

color::Color srgb_equivalent(const color::Color& c, const color::Color& base) {
  if (c.a >= 0.999F || c.a <= 0.0F) return c;
  thread_local std::array<BlendEntry, kBlendSlots> table;
  const std::array<float, 8> key = blend_key(c, base);
  BlendEntry& entry = table[blend_slot(key)];
  if (entry.used && std::memcmp(entry.in.data(), key.data(), sizeof(key)) == 0) return entry.out;
  entry.in = key;
  entry.out = srgb_equivalent_uncached(c, base);
  entry.used = true;
  return entry.out;
}

color::Color for_blend(const color::Color& c, const color::Color& base) {
  return blends_srgb() ? c : srgb_equivalent(c, base);
}

}  // namespace kivra::theme

namespace kivra::tok {

namespace {

struct Coord {
  float l, c, h, a;
};
constexpr Coord WHITE_AT(float a) { return {1.0F, 0.0F, 0.0F, a}; }
constexpr Coord BLACK_AT(float a) { return {0.0F, 0.0F, 0.0F, a}; }

constexpr std::array<Coord, 16> LIGHT{{
    {0.958F, 0.004F, 265.0F, 1.0F}, WHITE_AT(1.0F), BLACK_AT(0.1F), {0.225F, 0.006F, 265.0F, 1.0F},
    {0.5F, 0.01F, 265.0F, 1.0F}, BLACK_AT(0.13F), {0.2F, 0.01F, 265.0F, 0.13F}, {0.2F, 0.01F, 265.0F, 0.24F},
    WHITE_AT(1.0F), WHITE_AT(1.0F), {0.2F, 0.01F, 265.0F, 0.07F}, {0.2F, 0.01F, 265.0F, 0.12F},
    {0.2F, 0.02F, 265.0F, 0.16F}, {0.2F, 0.02F, 265.0F, 0.07F}, {0.2F, 0.02F, 265.0F, 0.2F},
    {0.2F, 0.02F, 265.0F, 0.3F},
}};
constexpr std::array<Coord, 16> DARK{{
    {0.185F, 0.004F, 265.0F, 1.0F}, {0.232F, 0.005F, 265.0F, 1.0F}, WHITE_AT(0.05F), {0.955F, 0.003F, 265.0F, 1.0F},
    {0.72F, 0.008F, 265.0F, 1.0F}, WHITE_AT(0.055F), WHITE_AT(0.05F), WHITE_AT(0.085F),
    {0.43F, 0.006F, 265.0F, 1.0F}, {0.985F, 0.0F, 0.0F, 1.0F}, WHITE_AT(0.016F), WHITE_AT(0.03F), BLACK_AT(0.42F),
    BLACK_AT(0.28F), BLACK_AT(0.3F), BLACK_AT(0.3F),
}};

}  // namespace

Tokens theme(bool dark) {
  const auto& coords = dark ? DARK : LIGHT;
  std::array<color::Color, 16> out;
  for (std::size_t i = 0; i < 16; ++i) out[i] = color::oklcha(coords[i].l, coords[i].c, coords[i].h, coords[i].a);
  return {out[0], out[1], out[2],  out[3],  out[4],  out[5],  out[6],  out[7],
          out[8], out[9], out[10], out[11], out[12], out[13], out[14], out[15]};
}

color::Color accent(unsigned index, bool dark) {
  struct Step {
    float dl, c, h;
  };
  static constexpr std::array<Step, 6> STEPS{{{0.0F, 0.17F, 256.0F},
                                              {0.0F, 0.18F, 300.0F},
                                              {0.02F, 0.19F, 357.0F},
                                              {0.08F, 0.16F, 58.0F},
                                              {0.04F, 0.16F, 152.0F},
                                              {-0.02F, 0.012F, 265.0F}}};
  const Step& step = STEPS[index % 6];
  return color::oklch((dark ? 0.66F : 0.6F) + step.dl, step.c, step.h);
}

}  // namespace kivra::tok
