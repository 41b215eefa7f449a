// The text builders of the element and the text input constructors.

#include <algorithm>

#include "base/panic.hpp"
#include "kivra/edit/display.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/pills.hpp"
#include "kivra/el/shelf.hpp"
#include "kivra/text/hash.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/el/visual.hpp"

namespace kivra::el {

namespace {
bool all_zero(const Color& c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }
}  // namespace

El&& El::font(const text_spec::TextFont& f) && {
  if (text_part) shelf::make_mut(text_part).font = f;
  return std::move(*this);
}
El&& El::color(Color c) && {
  if (text_part) shelf::make_mut(text_part).color = c;
  if (visual.cold && visual.cold->icon) cold_mut().icon_color = c;
  if (input_record) return std::move(*this).sync_input_rich();
  return std::move(*this);
}
El&& El::align(std::uint8_t a) && {
  if (text_part) shelf::make_mut(text_part).align = a;
  return std::move(*this);
}
El&& El::wrap(bool on) && {
  if (text_part) shelf::make_mut(text_part).wrap = on;
  return std::move(*this);
}
El&& El::truncate_with(std::uint8_t position) && {
  if (text_part) {
    auto& t = shelf::make_mut(text_part);
    t.wrap = false;
    t.max_lines = 0;
    t.truncate = true;
    t.layout_flag = false;
    t.elide = position;
  }
  style.set_flex_shrink(1.0F);
  style.set_min_width(kivra_layout::style::Length::points(0));
  return std::move(*this);
}
El&& El::truncate() && { return std::move(*this).truncate_with(0); }
El&& El::max_lines(std::uint32_t lines) && {
  if (text_part) {
    auto& t = shelf::make_mut(text_part);
    t.wrap = true;
    t.max_lines = lines;
    t.truncate = false;
  }
  return std::move(*this);
}
El&& El::single_line() && {
  if (text_part) {
    auto& t = shelf::make_mut(text_part);
    t.layout_flag = false;
    t.break_anywhere = false;
  }
  if (input_record) {
    input_record->single_line = true;
    if (input_record->editor) {
      edit::TextEdit& editor = *input_record->editor;
      editor.set_line_mode(edit::LineMode::SingleLine);
      // A single-line secret shows one bullet per character instead of the fixed-length form.
      if (text_part && text_part->concealed && editor.secure() && !editor.revealed()) {
        shelf::make_mut(text_part).text = std::string(editor.display().text.view());
      }
    }
  }
  return std::move(*this);
}
El&& El::selectable(bool on) && {
  if (text_part) shelf::make_mut(text_part).selectable = on;
  return std::move(*this);
}
El&& El::selection_color(Color c) && {
  if (text_part) shelf::make_mut(text_part).extras_mut().selection_color = c;
  return std::move(*this);
}
El&& El::link(text::span::Link l) && {
  if (!text_part) return std::move(*this);
  auto& t = shelf::make_mut(text_part);
  t.links.push_back(std::move(l));
  t.has_links = true;
  carries_links = true;
  focus_mut().focusable = true;
  return std::move(*this);
}
El&& El::highlight(text::span::TextHighlight h) && {
  if (!text_part) return std::move(*this);
  shelf::make_mut(text_part).extras_mut().highlights.push_back(std::move(h));
  return std::move(*this);
}
El&& El::live_text(const live::LiveText& lt) && {
  if (input_record || input) base::fatal("live_text cannot bind a text editor");
  if (!text_part) base::fatal("live_text requires a text element");
  shelf::make_mut(text_part).live = lt;
  return std::move(*this);
}
El&& El::rich_style(const edit::model::RichStyle& s) && {
  if (input_record) {
    input_record->rich_style = s;
  } else if (text_part) {
    shelf::make_mut(text_part).extras_mut().rich_style = s;
  }
  return std::move(*this).sync_input_rich();
}
El&& El::advance_in(Rc<const std::string> run, std::uint32_t offset) && {
  if (!text_part || !run) return std::move(*this);
  auto part = std::make_shared<text_spec::RunPart>();
  part->text = std::move(run);
  part->hash = text::hash::run_hash(*part->text);
  part->piece = offset;
  shelf::make_mut(text_part).extras_mut().run = std::move(part);
  return std::move(*this);
}
El&& El::placeholder(std::string text) && {
  if (input_record) input_record->placeholder = std::move(text);
  return std::move(*this);
}
El&& El::on_submit(handler_kinds::Action h) && {
  if (input) input->on_submit = std::move(h);
  return std::move(*this);
}
El&& El::on_change(handler_kinds::Action h) && {
  if (input) input->on_change = std::move(h);
  return std::move(*this);
}

El&& El::sync_input_rich() && {
  if (!text_part || !input_record) return std::move(*this);
  auto& t = shelf::make_mut(text_part);
  if ((input && input->secure) || t.concealed) {
    // Nothing of a secret may show through styling.
    t.spans.clear();
    t.links.clear();
    if (t.extras) t.extras->strikes.clear();
    return std::move(*this);
  }
  std::vector<text::span::Span> spans;
  if (input_record->editor) {
    // Each mark over the parts of its range that show; a composition hides the selection and takes
    // the formatting in force there, so that composed text already looks formatted.
    const edit::TextEdit& editor = *input_record->editor;
    const edit::model::RichStyle& style = input_record->rich_style;
    const float weight = t.font.weight;
    std::vector<text::span::Link> links;
    std::vector<text_spec::ByteRange> strikes;
    const auto [sel_start, sel_end] = editor.range();
    const std::size_t shown = editor.preedit() ? editor.preedit()->text.size() : 0;
    for (const edit::model::MarkRange& m : editor.marks()) {
      const auto push = [&](std::size_t a, std::size_t b) {
        edit::display::push_mark_spans(m, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), weight, style,
                                       spans, strikes, links);
      };
      if (!editor.preedit()) {
        push(m.start, m.end);
        continue;
      }
      push(m.start, std::min(m.end, sel_start));
      if (m.end > sel_end) push(std::max(m.start, sel_end) - sel_end + sel_start + shown, m.end - sel_end + sel_start + shown);
    }
    if (editor.preedit()) {
      for (edit::model::Mark& mark : editor.active_marks()) {
        if (mark.tag == edit::model::Mark::Pill) continue;
        edit::display::push_mark_spans({std::move(mark), sel_start, sel_start + shown}, static_cast<std::uint32_t>(sel_start),
                        static_cast<std::uint32_t>(sel_start + shown), weight, style, spans, strikes, links);
      }
    }
    if (!strikes.empty()) t.extras_mut().strikes = std::move(strikes);
    if (!links.empty()) t.links = std::move(links);
    // The lines' blocks and soft breaks go to layout, which indents and decorates them.
    const bool blocks = std::any_of(editor.blocks().begin(), editor.blocks().end(),
                                    [](const edit::model::Block& b) { return b.kind != edit::model::Block::Paragraph; });
    if (blocks || !editor.soft_breaks().empty()) {
      t.extras_mut().blocks = editor.blocks();
      t.extras_mut().soft_breaks = editor.soft_breaks();
    }
  }
  const std::vector<text::span::PillChip> no_chips;
  for (const auto& chip : t.extras ? t.extras->pills : no_chips) {
    const auto c = chip.text_color ? chip.text_color : t.extras->pill_text_color;
    if (!c) continue;
    text::span::Span s;
    s.start = chip.start;
    s.end = chip.end;
    s.color = c;
    spans.push_back(s);
  }
  spans = text::span::flatten_spans(spans);
  for (auto& s : spans) {
    if (s.underline && all_zero(*s.underline)) {
      if (s.color) {
        s.underline = s.color;
      } else if (t.color) {
        s.underline = t.color;
      }
    }
  }
  t.spans = std::move(spans);
  return std::move(*this);
}

El text_input(const edit::TextEdit& editor, const text_spec::TextFont& style) {
  edit::TextEdit copy = editor;
  copy.set_line_mode(edit::LineMode::MultiLine);
  copy.sync_invariants();
  El e = text(std::string(copy.display().text.view()));
  e.role = "textbox";
  e.text_part->font = style;
  const bool secure = copy.secure();
  if (secure) {
    // The element conceals the text as well; the bullets it shows are the editor's display form.
    e.text_part->conceal();
    if (!copy.revealed()) e.text_part->text = std::string(copy.display().text.view());
  }
  InputRecord record;
  record.editor = std::move(copy);
  e.input_record = std::move(record);
  InputSpec spec;
  spec.secure = secure;
  e.input = std::move(spec);
  return std::move(e).sync_input_rich();
}

}  // namespace kivra::el
