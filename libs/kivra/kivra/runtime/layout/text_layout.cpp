#include "kivra/runtime/layout/text_layout.hpp"

#include <cmath>
#include <limits>

#include "base/panic.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/text/cursor.hpp"
#include "kivra/text/run.hpp"
#include "kivra_layout/view/layout_store_view.hpp"

namespace kivra::runtime::text_layout {

using kivra_layout::engine::MeasureArgs;
using kivra_layout::engine::MeasuredSize;
using kivra_layout::engine::SpaceKind;

MeasuredSize measure_fixed(const el::text_spec::TextSpec& spec, const MeasureArgs& args) {
  constexpr float kAdvance = 8.0F;
  const float natural = kAdvance * static_cast<float>(spec.source_text().size());
  const float line = spec.font.resolved_line_height();
  std::optional<float> limit;
  if (spec.wrap) {
    if (args.known_width) limit = *args.known_width;
    else if (args.available_width.kind == SpaceKind::Definite) limit = args.available_width.value;
    else if (args.available_width.kind == SpaceKind::MinContent) limit = kAdvance;
  }
  float width = natural;
  float lines = 1.0F;
  if (limit && natural > *limit) {
    // Whole characters a line, at least one.
    const float per_line = std::max(std::floor(*limit / kAdvance), 1.0F) * kAdvance;
    lines = std::ceil(natural / per_line);
    width = per_line;
  }
  if (spec.max_lines > 0) lines = std::min(lines, static_cast<float>(spec.max_lines));
  const bool limited = spec.truncate || spec.overflow_second || spec.max_lines > 0;
  if (limited && args.available_width.kind == SpaceKind::Definite) width = std::min(width, args.available_width.value);
  return MeasuredSize{args.known_width.value_or(width), args.known_height.value_or(lines * line)};
}

MeasuredSize measure_leaf(const el::text_spec::TextSpec* spec, const MeasureArgs& args, text::TextSystem* system,
                          float pixel_scale) {
  if (spec == nullptr) base::fatal("a measured layout leaf has no text specification");
  MeasuredSize out;
  if (args.known_width && args.known_height) return MeasuredSize{*args.known_width, *args.known_height};
  if (system == nullptr) return measure_fixed(*spec, args);
  text::TextSystem& text = *system;
  // One grapheme of a shared run is as wide as the run places it, up to the next grapheme, so
  // that the graphemes of a rolling text sit side by side as the whole shaped text has them.
  if (spec->extras && spec->extras->run && spec->extras->run->text) {
    const el::text_spec::RunPart& part = *spec->extras->run;
    const auto run = text.run_layout(*part.text, part.hash, spec->font, pixel_scale);
    if (const auto at = run->stop_at(static_cast<std::uint32_t>(part.piece))) {
      const float advance = run->stops[*at + 1].x - run->stops[*at].x;
      const float device_height = run->layout ? run->layout->height() : 0.0F;
      out.width = args.known_width.value_or(std::max(advance / pixel_scale, 0.0F));
      out.height = args.known_height.value_or(
          rounded_height(device_height, spec->font.resolved_line_height(), pixel_scale));
      return out;
    }
  }
  // Wrapping text gets a width limit: the known width, else the definite room; min-content
  // wraps at every opportunity and max-content not at all.
  std::optional<float> limit;
  if (spec->wrap) {
    if (args.known_width) limit = *args.known_width;
    else if (args.available_width.kind == SpaceKind::Definite) limit = args.available_width.value;
    else if (args.available_width.kind == SpaceKind::MinContent) limit = 0.0F;
  }
  const text::hash::WrapWidth wrap =
      limit ? text::hash::WrapWidth::of(std::max(*limit, 0.0F) * pixel_scale) : text::hash::WrapWidth::none();
  // Measured start-aligned: alignment moves lines inside the width, never changes it.
  const text::SharedLayout layout = text.layout_for_spec(*spec, wrap, 0, pixel_scale);
  float width = rounded_width(layout->width(), pixel_scale);
  const bool limited = spec->truncate || spec->overflow_second || spec->max_lines > 0;
  if (limited && args.available_width.kind == SpaceKind::Definite) width = std::min(width, args.available_width.value);
  float device_height = layout->height();
  if (spec->max_lines > 0 && layout->lines().size() > spec->max_lines) {
    const auto& last = layout->lines()[spec->max_lines - 1];
    device_height = last.top + last.height;
  }
  const float height = rounded_height(device_height, spec->font.resolved_line_height(), pixel_scale);
  out.width = args.known_width.value_or(width);
  out.height = args.known_height.value_or(height);
  return out;
}

float single_line_scroll(SingleLineOffsets& offsets, const std::string& key, bool single_line,
                         const edit::TextEdit* editor, const text::Layout& layout, float s, float visible_width) {
  if (!single_line) {
    offsets.erase(key);
    return 0.0F;
  }
  float& kept = offsets[key];
  const float o = editor ? single_line_offset(*editor, layout.text(), layout, kept, s, visible_width) : 0.0F;
  kept = o / s;
  return o;
}

std::size_t compute_layout(kivra_layout::store::LayoutStore& store, kivra_layout::store::SlotId root,
                           kivra_layout::engine::AvailableSpace width, kivra_layout::engine::AvailableSpace height,
                           const layout_pass::LayoutScene& nodes, text::TextSystem* text, float pixel_scale) {
  std::size_t measured = 0;
  kivra_layout::view::LayoutStoreView view(store, [&](std::uint32_t owner, const MeasureArgs& args) {
    ++measured;
    // A slot no node claimed has nothing to measure.
    if (owner == types::none_position) return MeasuredSize{};
    if (owner >= nodes.node_count()) base::fatal("a measured layout leaf names no node");
    return measure_leaf(nodes.text(owner), args, text, pixel_scale);
  });
  view.run(root, width, height);
  return measured;
}

}  // namespace kivra::runtime::text_layout
