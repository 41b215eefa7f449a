#include "kivra_ui/capture_capsule/text.hpp"

#include <array>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/text/fonts/builtin.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

namespace tavrin::kivra_ui::capture_capsule {

std::shared_ptr<kivra::text::TextSystem> shared_text_system() {
  // Only the embedded faces, Inter and DejaVu Sans Mono, and none of the machine's fonts, so that
  // widths are the same on every machine.
  thread_local std::shared_ptr<kivra::text::TextSystem> system;
  if (!system) {
    static const kivra::text::fonts::SystemFontIndex no_system_fonts;
    const auto inter = kivra::text::fonts::builtin_fonts();
    const auto mono = kivra::text::fonts::builtin_mono_fonts();
    const std::array<kivra::text::FontData, 5> faces{inter[0], inter[1], inter[2], mono[0], mono[1]};
    system = std::make_shared<kivra::text::TextSystem>(
        faces, kivra::text::families::Pair{"Inter", kivra::text::fonts::BUILTIN_MONO_FAMILY}, no_system_fonts);
  }
  return system;
}

kivra::text::TextSystem& text_system() { return *shared_text_system(); }

float measure(std::string_view text, surface::Style style) {
  const auto& kit = kivra_theme_rozodedu::kit(true);
  kivra::el::text_spec::TextFont font = style == surface::Style::secondary ? kit.text_small
                                        : style == surface::Style::key     ? kit.text_body_strong
                                                                           : kit.text_body;
  if (style == surface::Style::tabular) font.features = "'tnum' 1";
  return text_system().measure(text, font, 1.0F).width;
}

surface::Measure capsule_measure() { return [](std::string_view text, surface::Style style) { return measure(text, style); }; }

ProcessingGlyphs processing_glyphs() { return glyph_slots(desktop::i18n::translate("Processing…")); }

ProcessingGlyphs glyph_slots(std::string_view text) {
  ProcessingGlyphs slots{};
  std::size_t i = 0;
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    if (i == slots.size()) break;
    const float before = measure(text.substr(0, ch.offset), surface::Style::body);
    const float through = measure(text.substr(0, ch.offset + ch.length), surface::Style::body);
    slots[i++] = GlyphSlot{std::string(text.substr(ch.offset, ch.length)), before, through - before};
  }
  return slots;
}

}  // namespace tavrin::kivra_ui::capture_capsule
