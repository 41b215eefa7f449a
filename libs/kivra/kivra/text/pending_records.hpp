#pragma once
// The element tree's text records that the text system reads, in their own namespaces, held here
// only until the element tree's headers provide them; this include is then replaced by theirs.
// Only the fields the text system reads are declared.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kivra::tok {

struct Sans {
  friend bool operator==(const Sans&, const Sans&) = default;
};
struct Mono {
  friend bool operator==(const Mono&, const Mono&) = default;
};
struct SystemMono {
  friend bool operator==(const SystemMono&, const SystemMono&) = default;
};
struct Named {
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
using Family = std::variant<Sans, Mono, Named, SystemMono>;

}  // namespace kivra::tok

namespace kivra::el::text_spec {

struct OpticalSize {
  enum class Kind : std::uint8_t { Auto = 0, AsWritten = 1, Fixed = 2 };
  Kind kind = Kind::Auto;
  float value = 0;  // for Fixed
  friend bool operator==(const OpticalSize&, const OpticalSize&) = default;
};

struct TextFont {
  tok::Family family = tok::Sans{};
  OpticalSize optical_size;
  std::string variations;
  std::string features;
  float size = 16;
  float weight = 400;
  float line_height = 0;
  float letter_spacing = 0;
  bool italic = false;
};

}  // namespace kivra::el::text_spec

namespace kivra::text::span {

using Ink = std::uint16_t;

struct Span {
  std::optional<float> weight;
  std::optional<float> size;
  std::optional<std::uint32_t> color;
  std::optional<std::uint32_t> background;
  std::optional<std::uint32_t> underline;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float pad = 0;
  bool mono = false;
  bool italic = false;
};

struct PillChip {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool has_icon = false;
};

}  // namespace kivra::text::span

namespace kivra::edit::model {

struct Block {
  enum class Kind : std::uint8_t { Paragraph = 0, Bullet = 1, Numbered = 2, Quote = 3, Code = 4 };
  Kind kind = Kind::Paragraph;
  std::uint8_t level = 0;
};

}  // namespace kivra::edit::model
