#pragma once
// Kivra's text stack: a font collection over the font data Kivra registers, a ranged style builder,
// itemising (bidi level, script, font fallback), shaping and a line-by-line breaker. HarfBuzz,
// FreeType and ICU stay in the sources; this header names none of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/text/secret_string.hpp"

namespace kivra::text::engine {

// Registered font data with a process-unique identifier. A file is mapped read-only, never copied.
class Blob {
 public:
  virtual ~Blob() = default;
  std::uint64_t id() const { return id_; }
  virtual std::span<const std::byte> bytes() const = 0;
  // Gives a mapped file's pages back to the page cache: reading the faces' names touches pages all
  // over a collection file that no glyph may need. A later read maps them again.
  virtual void release_pages() const {}

 protected:
  Blob();

 private:
  std::uint64_t id_;
};

// Data compiled into the program.
std::shared_ptr<const Blob> static_blob(std::span<const std::byte> bytes);
// One mapping per path for the whole process, shared by every text system; none when the file
// cannot be read.
std::shared_ptr<const Blob> map_file(const std::string& path);
// How many files are mapped now.
std::size_t mapped_files();

using FamilyId = std::uint32_t;

// One face of a registered blob.
struct Face {
  std::shared_ptr<const Blob> blob;
  std::uint32_t index = 0;
  FamilyId family = 0;
  float weight = 400;
  bool italic = false;
};

// Fallback families are kept per script (ISO 15924, "Hani") and per locale ("ja", "zh-TW", or
// empty for the script's row without locale).
struct FallbackKey {
  std::string script;
  std::string locale;
  friend bool operator==(const FallbackKey&, const FallbackKey&) = default;
};

class FontCollection {
 public:
  FontCollection();
  ~FontCollection();
  FontCollection(FontCollection&&) noexcept;
  FontCollection& operator=(FontCollection&&) noexcept;

  // Registers every face of the blob; answers the families that appeared, sorted. Data that does
  // not parse adds none.
  std::vector<FamilyId> register_blob(std::shared_ptr<const Blob> blob);
  // How many times FreeType opened a face to read its names, over the process: each blob's faces
  // are read once, whichever collections register it.
  static std::size_t faces_opened();
  std::optional<FamilyId> family_id(std::string_view name) const;  // names compare without case
  std::string_view family_name(FamilyId family) const;
  std::vector<FamilyId> families() const;
  // The face of a family nearest the weight and slant asked for.
  const Face* query(FamilyId family, float weight, bool italic) const;

  void set_fallbacks(const FallbackKey& key, std::vector<FamilyId> families);
  // The row for a paragraph's locale: tried with likely subtags added as language and region,
  // then as the language alone, then the script's row without locale.
  std::span<const FamilyId> fallbacks(std::string_view script, std::string_view locale) const;

  struct Impl;
  Impl& impl() const { return *impl_; }
  // Layouts hold it so that the faces their runs name outlive the collection.
  std::shared_ptr<const void> keep_alive() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

struct Feature {
  std::uint32_t tag = 0;
  std::uint32_t value = 1;
  friend bool operator==(const Feature&, const Feature&) = default;
};
struct Variation {
  std::uint32_t tag = 0;
  float value = 0;
  friend bool operator==(const Variation&, const Variation&) = default;
};
constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The resolved style of one byte range. Lengths are in logical pixels; the builder scales them.
struct Style {
  std::vector<std::string> stack;
  std::string locale;
  float size = 16;
  float weight = 400;
  bool italic = false;
  // A list wins over the text when both are set; the text is CSS font-feature-settings.
  std::optional<std::vector<Feature>> feature_list;
  std::string feature_text;
  std::vector<Variation> variations;
  // Absolute, or relative to the size when `line_height_relative`.
  float line_height = 0;
  bool line_height_relative = true;
  float letter_spacing = 0;
  float word_spacing = 0;
  bool break_anywhere = false;
  std::uint16_t brush = 0;
};

// A zero-or-more-high box that flows with the text at a byte position.
struct InlineBox {
  std::uint64_t id = 0;
  std::uint32_t index = 0;
  float width = 0;
  float height = 0;
};

struct Glyph {
  std::uint32_t id = 0;
  float x = 0;  // from the run's start, device pixels
  float y = 0;
  float advance = 0;
  std::uint32_t cluster = 0;  // byte offset of its cluster
};

struct Run {
  const Face* face = nullptr;
  float size = 0;  // device pixels
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint8_t level = 0;  // odd: right to left
  std::uint16_t brush = 0;
  std::size_t style = 0;
  float x = 0;  // from the line's left edge, set by line breaking and alignment
  float advance = 0;
  float ascent = 0;
  float descent = 0;
  // From the font's tables, device pixels; 0 where the font gives none.
  float cap_height = 0;
  float strike_offset = 0;  // above the baseline
  float strike_size = 0;
  std::vector<Glyph> glyphs;  // visual order
  // The face's normalised variation coordinates (2.14) at the run's variations; empty for a face
  // without axes.
  std::vector<std::int16_t> coords;
  // Degrees of synthetic slant: italic asked of a face that has none.
  std::uint8_t oblique = 0;
};

enum class LineEnd : std::uint8_t { Wrap, Explicit, End };

struct Line {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  LineEnd ends_by = LineEnd::End;
  float start_x = 0;  // what the breaker was given
  float offset = 0;   // from alignment
  std::optional<float> max_advance;
  float width = 0;  // without trailing white space
  float top = 0;
  float height = 0;
  float baseline = 0;
  std::vector<Run> runs;                  // visual order
  std::vector<InlineBox> boxes;
  std::vector<float> box_x;  // from the line's left edge, one per box
};

enum class Alignment : std::uint8_t { Start, End, Left, Center, Right, Justify };

class Paragraph {
 public:
  std::string_view text() const { return text_.view(); }
  std::span<const Line> lines() const { return lines_; }
  std::span<const InlineBox> boxes() const { return boxes_; }
  std::span<const Style> styles() const { return styles_; }
  float width() const;
  float height() const;
  bool rtl() const { return base_level_ & 1; }

  // Line by line: each call lays the next line out at `start_x` with at most `max_advance`
  // (none: unlimited). Answers false when no text is left.
  void begin_lines();
  bool next_line(float start_x, std::optional<float> max_advance);
  // Within each line's max advance, or the paragraph's width where it has none.
  void align(Alignment alignment, std::optional<float> width);

  // The caret before the character at a byte offset (the text's end included): x from the
  // paragraph's left edge, and the line's top and height.
  struct Caret {
    float x = 0;
    float top = 0;
    float height = 0;
  };
  Caret caret(std::uint32_t byte) const;
  // The byte offset of the cluster edge nearest a point: lines by y, clusters by x.
  std::uint32_t hit_test(float x, float y) const;

  ~Paragraph();
  Paragraph(const Paragraph&);
  Paragraph& operator=(const Paragraph&);

 private:
  friend class ParagraphBuilder;
  Paragraph() = default;

  std::shared_ptr<const void> fonts_;  // the collection behind the runs' faces
  SecretString text_;  // may be a revealed secret: wiped on every change and release
  float scale_ = 1;
  std::uint8_t base_level_ = 0;
  std::vector<Style> styles_;
  std::vector<std::size_t> style_of_byte_;
  std::vector<std::uint8_t> level_of_byte_;
  std::vector<float> advance_of_byte_;  // glyph advances by cluster byte, logical order
  std::vector<std::uint8_t> break_of_byte_;  // 0 none, 1 allowed, 2 explicit
  std::vector<bool> char_start_;
  std::vector<Run> runs_;  // logical order
  std::vector<InlineBox> boxes_;
  std::vector<Line> lines_;
  float default_ascent_ = 0;
  float default_descent_ = 0;
  std::uint32_t cursor_ = 0;
  bool done_ = false;
};

// Ranged style builder: defaults, then settings over byte ranges in order, a later one winning.
class ParagraphBuilder {
 public:
  ParagraphBuilder(const FontCollection& fonts, std::string_view text, float scale);
  ~ParagraphBuilder();
  ParagraphBuilder(const ParagraphBuilder&) = delete;
  ParagraphBuilder& operator=(const ParagraphBuilder&) = delete;
  Style& defaults() { return defaults_; }
  void font_stack(std::uint32_t start, std::uint32_t end, std::vector<std::string> stack);
  void locale(std::uint32_t start, std::uint32_t end, std::string locale);
  void size(std::uint32_t start, std::uint32_t end, float size);
  void weight(std::uint32_t start, std::uint32_t end, float weight);
  void italic(std::uint32_t start, std::uint32_t end, bool italic);
  void features(std::uint32_t start, std::uint32_t end, std::vector<Feature> features);
  void features(std::uint32_t start, std::uint32_t end, std::string css);
  void variations(std::uint32_t start, std::uint32_t end, std::vector<Variation> variations);
  void line_height(std::uint32_t start, std::uint32_t end, float value, bool relative);
  void letter_spacing(std::uint32_t start, std::uint32_t end, float amount);
  void word_spacing(std::uint32_t start, std::uint32_t end, float amount);
  void break_anywhere(std::uint32_t start, std::uint32_t end, bool on);
  void brush(std::uint32_t start, std::uint32_t end, std::uint16_t brush);
  void inline_box(InlineBox box);
  // Itemises and shapes; the lines are broken afterwards with `next_line`.
  Paragraph build();

 private:
  void apply(std::uint32_t start, std::uint32_t end, std::function<void(Style&)> set);
  const FontCollection& fonts_;
  SecretString text_;  // may be a revealed secret: wiped on every change and release
  float scale_;
  Style defaults_;
  struct Edit {
    std::uint32_t start;
    std::uint32_t end;
    std::function<void(Style&)> set;
  };
  std::vector<Edit> edits_;
  std::vector<InlineBox> boxes_;
};

// A CSS font-feature-settings list ("'liga' 0, 'tnum'"); entries that do not parse are skipped.
std::vector<Feature> parse_features(std::string_view css);

}  // namespace kivra::text::engine
