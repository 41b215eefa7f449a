#pragma once
// The text part of an element and of its node, shared and copied on write.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/text/box.hpp"
#include "kivra/render/color.hpp"
#include "kivra/text/edit_records.hpp"
#include "kivra/live/live.hpp"
#include "kivra/text/secret_string.hpp"
#include "kivra/text/span.hpp"
#include "kivra/render/rc.hpp"
#include "kivra/text/tok.hpp"

namespace kivra::states {
class States;
}
namespace kivra::el::tx {
class Tx;
}

namespace kivra::el::text_spec {

using color::Color;

// The link handlers' shapes. They are spelled out here because the text layer sits below the
// elements' handler kinds; el::handler_kinds::Text and TextAt are these same types.
using LinkHandler = Rc<const std::function<void(states::States&, std::string_view, tx::Tx&)>>;
using LinkHandlerAt = Rc<const std::function<void(states::States&, std::string_view, tx::Tx&, float, float)>>;

struct OpticalSize {
  enum class Kind : std::uint8_t { Auto, AsWritten, Fixed };
  Kind kind = Kind::Auto;
  float value = 0.0F;  // Fixed only
  friend bool operator==(const OpticalSize&, const OpticalSize&) = default;
};

struct TextFont {
  tok::Family family;
  OpticalSize optical_size;
  std::string variations;  // CSS font-variation-settings
  std::string features;    // CSS font-feature-settings
  float size = 13.0F;
  float weight = 400.0F;
  float line_height = 0.0F;  // 0 or less: 1.25 x size
  float letter_spacing = 0.0F;
  bool italic = false;

  float resolved_line_height() const { return line_height > 0 ? line_height : 1.25F * size; }
  friend bool operator==(const TextFont&, const TextFont&) = default;
};

struct ByteRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A text of a run split over several elements, and this text's place in it.
struct RunPart {
  Rc<const std::string> text;
  std::uint64_t hash = 0;
  std::uint64_t piece = 0;  // low 32 bits: this text's piece id
};

struct EditRecord {
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> inserted;
};

struct LayoutHash {
  float scale = 0.0F;
  std::uint64_t hash = 0;
};

// What a concealed text shows.
inline constexpr std::string_view kConcealed = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The parts of a text few elements have: rich text, inputs, runs and copy limits.
struct TextExtras {
  std::vector<ByteRange> rings;
  std::vector<ByteRange> strikes;
  std::vector<text::span::TextHighlight> highlights;
  std::vector<edit::model::Block> blocks;
  std::vector<std::uint32_t> soft_breaks;  // sorted lines that continue the previous block
  std::vector<text::span::PillChip> pills;
  std::optional<Color> pill_fill;
  std::optional<Color> pill_text_color;
  std::optional<edit::model::RichStyle> rich_style;
  std::vector<ByteRange> uncopied;  // of the shown text, left out of copies
  std::vector<EditRecord> edit_records;
  std::optional<Color> selection_color;
  std::optional<Color> secondary_color;  // pill background fallback at alpha 0.2
  LinkHandlerAt on_link_secondary;
  Rc<const RunPart> run;
  std::uint64_t run_id = 0;
};

struct TextSpec {
  std::string text;
  // A concealed text's content while its input shows it (revealed); wiped on every change.
  SecretString secret;
  TextFont font;
  std::vector<text::span::Span> spans;
  std::vector<text::span::Link> links;
  std::optional<Color> color;
  LinkHandler on_link;
  std::optional<live::LiveText> live;
  std::optional<LayoutHash> cached_hash;
  Box<TextExtras> extras;
  std::uint32_t max_lines = 0;  // 0: none
  float word_reveal_speed = -1.0F;  // negative: off
  std::uint8_t letter_case = 2;  // 0 upper, 1 lower, 2 as written
  // The case apply_case last applied, which new content (replace_content) takes again: a live
  // text's next value is written in the element's case too.
  std::uint8_t applied_case = 2;
  std::uint8_t align = 0;        // 0 start, 1 centre, 2 or more end
  std::uint8_t elide = 0;        // 0 end, 1 middle, 2 start
  bool wrap = false;
  bool truncate = false;
  bool overflow = false;
  bool overflow_second = false;
  bool justify = false;
  bool concealed = false;
  bool reveal = false;
  bool selectable = false;
  bool layout_flag = true;
  bool uncached = false;
  bool break_anywhere = true;
  bool always_remeasure = false;
  bool has_links = false;

  TextExtras& extras_mut() { return extras.get_or_make(); }
  // The text the spec shows before case mapping.
  std::string_view source_text() const;
  // The source text of [start, end); none off a character boundary or past the end.
  std::optional<std::string_view> source_slice(std::uint32_t start, std::uint32_t end) const;
  // None for a concealed text; else the slice with every uncopied range left out.
  std::optional<std::string> copy_slice(std::uint32_t start, std::uint32_t end) const;
  // Overwrites the old content's bytes with zeros before they are released. The new content is
  // in the case apply_case last applied, until apply_case runs again.
  void replace_content(std::string content);
  // Rewrites the text in its letter case, which is then "as written".
  void apply_case();
  // Secure entry: the source text and its edit records are wiped and released, the text shows
  // as a fixed run of bullets, and the reveal and the cached hash are cleared.
  void conceal();
};

}  // namespace kivra::el::text_spec
