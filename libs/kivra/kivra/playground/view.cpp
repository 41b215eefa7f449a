#include "kivra/playground/view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "base/unicode_text.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/handler_kinds.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/playground/tree.hpp"
#include "kivra/popup_menu/request.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/theme/scope.hpp"

namespace kivra::playground {

namespace {

using el::El;
using Color = color::Color;

el::text_spec::TextFont font(float size, float weight) {
  el::text_spec::TextFont f;
  f.size = size;
  f.weight = weight;
  return f;
}

Color with_alpha(Color c, float a) {
  c.a = a;
  return c;
}

Color selection_fill(const tok::Tokens& tokens, bool dark) { return dark ? tokens.fill_strong : tokens.fill; }

// One of the playground's own texts in the app's language; a "{}" in it takes `argument`.
std::string tr(const Playground& pg, std::string_view text, std::string_view argument = {}) {
  std::string out = pg.translate ? pg.translate(text) : std::string(text);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

El label_text(std::string text, float size, float weight, Color color) {
  return el::text_owned(std::move(text)).font(font(size, weight)).color(color);
}

El line(std::string text, float size, float weight, Color color) {
  return label_text(std::move(text), size, weight, color).single_line().truncate().min_w(0).shrink();
}

// A press handler that queues the requests in order.
el::handler_kinds::Action push(std::vector<Request> requests) {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [requests = std::move(requests)](states::States&, el::tx::Tx& tx) {
        for (const Request& r : requests) tx.playground_requests.push_back(r);
      });
}

constexpr cursor::Cursor kHand{cursor::CursorKind::Pointer, {}};
constexpr cursor::Cursor kColumns{cursor::CursorKind::ColResize, {}};

std::string decimal(float v) {
  // The shortest form of the value: 390 for 390.0.
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

Playground* playground_of(states::States& s) { return s.try_get<Playground>(); }

}  // namespace

namespace view {

const text::icon::Icon CHEVRON_DOWN{
    "playground-chevron-down",
    R"(<path d="M5 6.75L8 9.75L11 6.75" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    16};
const text::icon::Icon CHEVRON_LEFT{
    "playground-chevron-left",
    R"(<path d="M9.5 4L5.5 8L9.5 12" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    16};
const text::icon::Icon CHEVRON_RIGHT{
    "playground-chevron-right",
    R"(<path d="M6.75 5L9.75 8L6.75 11" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    16};
const text::icon::Icon SUN{
    "playground-sun",
    R"(<circle cx="8" cy="8" r="2.75" fill="none" stroke="currentColor" stroke-width="1.5"/>)"
    R"(<path d="M8 1.75V3M8 13V14.25M1.75 8H3M13 8H14.25M3.6 3.6L4.45 4.45M11.55 11.55L12.4 12.4M3.6 12.4L4.45 11.55M11.55 4.45L12.4 3.6" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
    16};
const text::icon::Icon GRID{
    "playground-grid",
    R"(<rect x="1" y="1" width="4" height="4" rx="1" fill="currentColor"/>)"
    R"(<rect x="7" y="1" width="4" height="4" rx="1" fill="currentColor"/>)"
    R"(<rect x="1" y="7" width="4" height="4" rx="1" fill="currentColor"/>)"
    R"(<rect x="7" y="7" width="4" height="4" rx="1" fill="currentColor"/>)",
    12};
const text::icon::Icon MOON{
    "playground-moon",
    R"(<path d="M13.25 9.5A5.5 5.5 0 0 1 6.5 2.75A5.5 5.5 0 1 0 13.25 9.5Z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/>)",
    16};
const text::icon::Icon MOTION{
    "playground-motion",
    R"(<circle cx="10" cy="8" r="3.25" fill="none" stroke="currentColor" stroke-width="1.5"/>)"
    R"(<path d="M1.75 5.5H4.5M1.25 8H4M1.75 10.5H4.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
    16};

El icon(const text::icon::Icon& glyph, float size, Color color) {
  // The glyph atlas knows an icon by its address: the constants are handed on in place, never
  // copied, so that each keeps one address for the whole run.
  return el::icon(size, std::shared_ptr<const text::icon::Icon>(std::shared_ptr<void>(), &glyph)).color(color);
}

El icon_button(const tok::Tokens& tokens, std::string key, const text::icon::Icon& glyph, std::string label, bool active,
               bool dark, Request request) {
  const Color selected = selection_fill(tokens, dark);
  El b = el::group()
             .key(std::move(key))
             .size(24, 24)
             .items_center()
             .justify_center()
             .radius(6)
             .hover_bg(active ? selected : tokens.hover)
             .press_bg(tokens.pressed)
             .cursor(kHand)
             .role_text("button")
             .label(label)
             .help(label)
             .on_press(push({std::move(request)}))
             .child(icon(glyph, 16, active ? tokens.text : tokens.text_muted));
  if (active) b = std::move(b).bg(selected);
  return b;
}

std::string cap(char32_t key) {
  if (key == U' ') return "Space";
  if (key >= U'a' && key <= U'z') key = key - U'a' + U'A';
  std::string out;
  base::unicode::append_utf8(out, key);
  return out;
}

El keycap(const tok::Tokens& tokens, std::string text) {
  return el::group()
      .key("cap")
      .role_text("group")
      .h(20)
      .min_w(22)
      .px(6)
      .items_center()
      .justify_center()
      .radius(4)
      .bg(tokens.fill)
      .child(label_text(std::move(text), 12, 500, tokens.text));
}

std::string keycaps(const shortcuts::parse::Shortcut& shortcut) {
  // Linux menus write the modifiers out in words; Command is the Control key here.
  namespace held = shortcuts::parse::modifier;
  const std::uint8_t m = shortcut.modifiers();
  std::string out;
  if ((m & (held::ctrl | held::super)) != 0) out += "Ctrl+";
  if ((m & held::alt) != 0) out += "Alt+";
  if ((m & held::shift) != 0) out += "Shift+";
  const std::vector<std::string> caps = shortcut.menu_keycaps();
  return caps.empty() ? std::string() : out + caps.back();
}

}  // namespace view

// --- Variant and trigger lists.

std::vector<std::pair<char32_t, std::string>> key_list(const Playground& pg) {
  std::vector<std::pair<char32_t, std::string>> keys;
  if (pg.current < pg.scene_count) {
    for (const Playground::Trigger& t : pg.triggers) {
      if (t.scene == pg.current) keys.emplace_back(static_cast<char32_t>(t.code), t.label);
    }
  } else if (pg.current - pg.scene_count < pg.stories.size()) {
    const StoryEntry& entry = pg.stories[pg.current - pg.scene_count];
    if (!entry.any) return {};  // a page: no keys, not even "r"
    if (pg.current - pg.scene_count < pg.story_stages.size() && pg.story_stages[pg.current - pg.scene_count]) {
      for (const auto& [k, label] : entry.any->keys()) keys.emplace_back(k, std::string(label));
    }
  } else {
    return {};
  }
  const auto r = std::ranges::find_if(keys, [](const auto& k) { return k.first == U'r'; });
  if (r != keys.end()) {
    auto first = *r;
    keys.erase(r);
    keys.insert(keys.begin(), std::move(first));
  } else {
    keys.insert(keys.begin(), {U'r', tr(pg, "Replay")});
  }
  return keys;
}

namespace {

El list_row(std::string key, std::string label) {
  return el::group()
      .key(std::move(key))
      .role_text("button")
      .label(std::move(label))
      .w_full()
      .h(28)
      .px(4)
      .gap(8)
      .row()
      .items_center()
      .radius(8)
      .cursor(kHand)
      .focusable();
}

}  // namespace

El variant_list(const std::vector<std::string>& names, std::uint32_t current, const tok::Tokens& tokens, bool dark,
                Color highlight) {
  El column = el::group().column().w_full().gap(2);
  for (std::uint32_t i = 0; i < std::min<std::size_t>(names.size(), 9); ++i) {
    const bool chosen = i == current;
    El row = list_row("playground-variant-" + std::to_string(i), names[i])
                 .focus_highlight(highlight)
                 .on_press(push({Request::of(Request::Variant, i)}))
                 .child(view::keycap(tokens, std::to_string(i + 1)))
                 .child(line(names[i], 13, 400, chosen ? tokens.text : tokens.text_muted));
    if (chosen) row = std::move(row).bg(dark ? tokens.fill_strong : tokens.fill);
    column = std::move(column).child(std::move(row));
  }
  return column;
}

El trigger_list(const std::vector<std::pair<char32_t, std::string>>& keys, const tok::Tokens& tokens, Color highlight) {
  El column = el::group().column().w_full().gap(2);
  for (const auto& [k, label] : keys) {
    std::string id;
    base::unicode::append_utf8(id, k);
    const Request request = k == U'r' ? Request::of(Request::Replay) : Request::of(Request::Trigger, static_cast<std::uint32_t>(k));
    column = std::move(column).child(list_row("playground-trigger-" + id, label)
                                         .focus_highlight(highlight)
                                         .on_press(push({request}))
                                         .child(view::keycap(tokens, view::cap(k)))
                                         .child(line(label, 13, 400, tokens.text)));
  }
  return column;
}

// --- The sidebar.

namespace list {

std::vector<std::pair<std::string, std::string>> size_items(const Playground& pg) {
  std::vector<std::pair<std::string, std::string>> items{{"0", tr(pg, "Window")}};
  for (std::size_t k = 0; k < pg.sizes.size(); ++k) {
    const auto& s = pg.sizes[k];
    items.emplace_back(std::to_string(k + 1), s.name + "  " + decimal(s.width) + "\u00D7" + decimal(s.height));
  }
  return items;
}

std::optional<std::uint64_t> parse_size_id(std::string_view id) {
  if (id.starts_with('+')) id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

El size_button(const Playground& pg, const tok::Tokens& tokens) {
  const std::string chosen = pg.size >= 1 && pg.size <= pg.sizes.size() ? pg.sizes[pg.size - 1].name : tr(pg, "Window");
  auto open_menu = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States& s, el::tx::Tx& tx) {
    const Playground* pg = playground_of(s);
    if (pg == nullptr) return;
    popup_menu::PopupMenu menu;
    const std::string current = std::to_string(pg->size);
    for (auto& [id, label] : size_items(*pg)) {
      popup_menu::Item item(id, label);
      item.checked = id == current;
      menu.entries.emplace_back(std::move(item));
    }
    menu.selected = current;
    popup_menu::MenuAnswer answer([](states::States& states, std::optional<std::string> picked, el::tx::Tx& t) {
      if (!picked || states.try_get<Playground>() == nullptr) return;
      const std::optional<std::uint64_t> size = parse_size_id(*picked);
      if (!size || *size > std::numeric_limits<std::uint32_t>::max()) return;
      t.playground_requests.push_back(Request::of(Request::Size, static_cast<std::uint32_t>(*size)));
    });
    tx.popup_menus.push_back(popup_menu::Request{std::move(menu), "playground-size", std::move(answer)});
  });
  return el::group()
      .key("playground-size")
      .h(24)
      .pl(8)
      .pr(4)
      .gap(2)
      .row()
      .items_center()
      .radius(6)
      .hover_bg(tokens.hover)
      .press_bg(tokens.pressed)
      .cursor(kHand)
      .role_text("button")
      .label(tr(pg, "Stage size"))
      .on_press(std::move(open_menu))
      .child(label_text(chosen, 12, 500, tokens.text))
      .child(view::icon(view::CHEVRON_DOWN, 16, tokens.text_muted));
}

std::string count_key(std::string header) {
  const std::size_t at = header.find("group");
  if (at != std::string::npos) header.replace(at, 5, "count");
  return header;
}

// The list's rows: the group headers with the counts of the entries the filter lets through, and
// the entries, for the filter and the collapsed groups.
// A pressable line of the list, a group's header or a story, indented by its depth.
El list_button(std::string key, float height, std::uint32_t depth) {
  return el::group()
      .key(std::move(key))
      .w_full()
      .h(height)
      .pl(static_cast<float>(depth) * 12 + 8)
      .pr(8)
      .row()
      .items_center()
      .radius(8)
      .cursor(kHand)
      .role_text("button");
}

El entry_rows(const Playground& pg, const tok::Tokens& tokens, Color fill, Color faint) {
  El rows = el::group().key("playground-rows").column().w_full();
  rows.style.set_flex_shrink(0.0F);  // as tall as its rows: the list scrolls them
  const std::vector<tree::Row> built = tree::build(pg);
  // Each group's count of the entries the filter lets through, in one walk over the entries.
  std::vector<std::pair<std::string_view, std::uint32_t>> counts;
  for (const tree::Row& row : built) {
    if (row.kind == tree::Row::Group) counts.emplace_back(row.path, 0);
  }
  if (!counts.empty()) {
    for (const std::uint32_t id : pg.order) {
      if (!tree::matches(pg, id)) continue;
      for (const std::string_view prefix : tree::prefixes(pg, id)) {
        for (auto& [path, n] : counts) {
          if (path == prefix) ++n;
        }
      }
    }
  }
  std::size_t group_at = 0;
  for (std::size_t i = 0; i < built.size(); ++i) {
    const tree::Row& row = built[i];
    if (row.kind == tree::Row::Group) {
      const std::uint32_t count = counts[group_at++].second;
      const bool collapsed = tree::is_collapsed(pg, row.path);
      const bool cursor = pg.focused_header && *pg.focused_header == row.path;
      const float top = i == 0 ? 2.0F : row.depth == 0 ? 10.0F : 4.0F;
      const std::string key = tree::Row::header_key(row.first, row.depth);
      const std::string path(row.path);
      const std::string_view leaf = split(row.path, {}).second;
      El header = list_button(key, 24, row.depth)
                      .label(tr(pg, collapsed ? "Show {}" : "Hide {}", leaf))
                      .on_press(push({Request::group(Request::FocusHeader, path), Request::group(Request::Collapse, path, kToggle)}))
                      .mt(top)
                      .mb(2)
                      .child(view::icon(collapsed ? view::CHEVRON_RIGHT : view::CHEVRON_DOWN, 12, faint))
                      .child(line(std::string(leaf), 11.5F, 600, cursor || row.depth == 0 ? tokens.text : tokens.text_muted).grow(1))
                      .child(label_text(std::to_string(count), 12, 500, faint).key(count_key(key)).ml(6));
      rows = std::move(rows).child(cursor ? std::move(header).bg(fill).hover_bg(fill) : std::move(header).hover_bg(tokens.hover));
    } else {
      const std::uint32_t id = row.entry;
      const std::string_view name = pg.entry_name(id).value_or(std::string_view());
      const bool current = id == pg.current;
      const bool selected = current && !pg.focused_header;
      bool marked = false;
      if (id < pg.scene_count) {
        marked = std::ranges::any_of(pg.triggers, [&](const Playground::Trigger& t) { return t.scene == id; });
      } else if (const AnyStory* story = pg.story_of(id)) {
        marked = !story->keys().empty();
      }
      const std::string leaf(split(name, {}).second);
      El item = list_button("playground-item-" + std::to_string(id), 28, row.depth)
                    .label(leaf)
                    .on_press(push({Request::of(Request::Select, id)}))
                    .child(line(leaf, 13, 400, current ? tokens.text : tokens.text_muted).grow(1));
      item = selected ? std::move(item).bg(fill).hover_bg(fill) : std::move(item).hover_bg(tokens.hover);
      if (marked) item = std::move(item).child(view::icon(view::MOTION, 12, faint).key("playground-motion-" + std::to_string(id)).ml(6));
      rows = std::move(rows).child(std::move(item));
    }
  }
  if (built.empty()) {
    rows = std::move(rows).child(
        label_text(tr(pg, pg.order.empty() ? "No stories" : "No matches"), 13, 400, tokens.text_muted).px(8).pt(4));
  }
  return rows;
}

}  // namespace

El sidebar(const Playground& pg, const tok::Tokens& tokens, bool dark, Color accent, float top_inset, float width,
           float height) {
  const Color faint{tokens.text_muted.r + (tokens.background.r - tokens.text_muted.r) * 0.45F,
                    tokens.text_muted.g + (tokens.background.g - tokens.text_muted.g) * 0.45F,
                    tokens.text_muted.b + (tokens.background.b - tokens.text_muted.b) * 0.45F,
                    tokens.text_muted.a + (tokens.background.a - tokens.text_muted.a) * 0.45F};
  const Color fill = pg.panel == Panel::list ? with_alpha(accent, 0.2F) : selection_fill(tokens, dark);
  const bool effective_dark = pg.dark.value_or(dark);
  const float inset = top_inset > 0 ? 28.0F : 0.0F;

  El column = el::group().column().size(width, height);
  if (inset > 0) column = std::move(column).child(el::group().size(width, 28));

  El back = el::group()
                .key("playground-back")
                .h(24)
                .pl(4)
                .pr(8)
                .gap(2)
                .row()
                .items_center()
                .radius(6)
                .hover_bg(tokens.hover)
                .press_bg(tokens.pressed)
                .cursor(kHand)
                .role_text("button")
                .label(tr(pg, "Back to the app"))
                .on_press(push({Request::of(Request::Close)}))
                .child(view::icon(view::CHEVRON_LEFT, 16, tokens.text_muted))
                .child(label_text(tr(pg, "Back"), 12, 500, tokens.text));
  column = std::move(column).child(el::group().row().w(width).h(38).pl(8).items_center().child(std::move(back)));

  El input = el::text_input(pg.filter, font(12, 500))
                 .key("playground-filter")
                 .single_line()
                 .color(tokens.text)
                 .placeholder(tr(pg, "Filter"))
                 .grow(1)
                 .min_w(0)
                 .label(tr(pg, "Filter stories"));
  input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [](states::States& s) -> edit::TextEdit& { return s.get<Playground>().filter; });
  input.input_record->placeholder_color = faint;
  input.input_record->caret_color = tokens.text;
  input.input_record->selection_color = with_alpha(tokens.text, 0.2F);
  input = std::move(input).on_submit(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [](states::States&, el::tx::Tx&) {}));
  El box = el::group()
               .row()
               .w_full()
               .h(24)
               .px(8)
               .items_center()
               .bg(tokens.surface)
               .radius(8)
               .border(tokens.hairline, 1)
               .child(std::move(input));
  column = std::move(column).child(el::group().row().w(width).h(32).px(8).pb(8).child(std::move(box)));

  // The app's language shows in the headers' names, so a text of it is part of the look.
  const std::string look = std::string(dark ? "d" : "l") + (pg.panel == Panel::list ? "L" : "-") + tr(pg, "Hide {}");
  // The list is built again only when the entries, the filter, the groups, the cursor or the look
  // changed (the window's appearance and accent are the memo's own environment): a build for the
  // stage's own state, or for what the filter field types, which no request carries, keeps it. A
  // request the playground takes clears every memo, so rows are not memoised one by one: their
  // records would cost each such build more than they save.
  std::string list_key = "playground-rows/" + look;
  for (const std::uint32_t id : pg.order) {
    list_key.append(pg.entry_name(id).value_or(std::string_view())).push_back('\n');
  }
  list_key.append("/").append(std::to_string(pg.current)).append("/").append(pg.focused_header.value_or("-"));
  list_key.append(pg.focused_header ? "h" : "-").append("/").append(pg.filter.text());
  for (const std::string& c : pg.collapsed) list_key.append("\n").append(c);
  El rows = el::memo(list_key, [&] { return entry_rows(pg, tokens, fill, faint); });
  const float list_h = std::max(height - 76 - 32 - inset, 0.0F);
  column = std::move(column).child(
      el::group().key("playground-list").column().w(width).h(list_h).px(8).pb(8).scroll_y().child(std::move(rows)));

  El controls = el::group().key("playground-stage-controls").row().w(width).h(38).px(8).gap(2).items_center();
  if (!pg.sizes.empty()) controls = std::move(controls).child(size_button(pg, tokens));
  controls = std::move(controls)
                 .child(el::spacer())
                 .child(view::icon_button(tokens, "playground-reduce-motion", view::MOTION, tr(pg, "Reduce Motion"), pg.reduce_motion,
                                          dark, Request::with_flag(Request::ReduceMotion, !pg.reduce_motion)))
                 .child(view::icon_button(tokens, "playground-theme", effective_dark ? view::MOON : view::SUN,
                                          tr(pg, effective_dark ? "Dark appearance" : "Light appearance"), false, dark,
                                          Request::with_flag(Request::Dark, !effective_dark)));
  return std::move(column).child(std::move(controls));
}

}  // namespace list

// --- The side column.

namespace side {

std::string hint(const Playground& pg) {
  constexpr std::string_view nb = "\u00A0";
  std::vector<std::string> parts;
  const std::vector<std::string> variants = pg.variant_names(pg.current);
  if (pg.panel == Panel::list) {
    parts.push_back("↑↓" + std::string(nb) + tr(pg, "stories"));
    parts.push_back("←→" + std::string(nb) + tr(pg, "groups"));
    parts.push_back("/" + std::string(nb) + tr(pg, "filter"));
    bool has_controls = false;
    if (pg.current < pg.scene_count) {
      has_controls = std::ranges::any_of(pg.side_columns, [&](const Playground::SideColumn& c) { return c.scene == pg.current; });
    } else if (const AnyStory* story = pg.story_of(pg.current)) {
      has_controls = pg.story_stages[pg.current - pg.scene_count] && story->controls(*pg.story_stages[pg.current - pg.scene_count], false);
    }
    if (!variants.empty() || has_controls || !key_list(pg).empty()) parts.push_back("Tab" + std::string(nb) + tr(pg, "controls"));
    parts.push_back("Esc" + std::string(nb) + tr(pg, "back"));
  } else if (pg.panel == Panel::stage) {
    parts.push_back(tr(pg, "Keys go to the story"));
    parts.push_back("Esc" + std::string(nb) + tr(pg, "stories"));
  } else {
    parts.push_back("↑↓" + std::string(nb) + tr(pg, "controls"));
    if (variants.size() == 1) {
      parts.push_back("1" + std::string(nb) + tr(pg, "variant"));
    } else if (!variants.empty()) {
      parts.push_back("1\u2013" + std::to_string(std::min<std::size_t>(variants.size(), 9)) + std::string(nb) + tr(pg, "variants"));
    }
    parts.push_back("Esc" + std::string(nb) + tr(pg, "stories"));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\u00A0\u00B7 ";
    out += parts[i];
  }
  return out;
}

El column(Playground& pg, const tok::Tokens& tokens, bool dark, bool stage_dark, Color highlight, float width, float height,
          const BuildInputs& cx) {
  El out = el::group().key("playground-side").column().size(width, height).px(12).pt(12).pb(12).gap(12);
  if (const std::optional<std::string_view> name = pg.entry_name(pg.current)) {
    const bool scene = pg.current < pg.scene_count;
    const auto [path, leaf] = split(*name, scene ? "Scenes" : "Pages");
    std::string shown;
    for (const char c : path) {
      if (c == '/') {
        shown += " \u203A ";
      } else {
        shown += c;
      }
    }
    out = std::move(out).child(el::group()
                                   .key("playground-title")
                                   .column()
                                   .px(4)
                                   .gap(2)
                                   .child(line(shown, 11.5F, 600, tokens.text_muted))
                                   .child(line(std::string(leaf), 13, 600, tokens.text)));
    // The entry's own controls, built as the stage is.
    std::optional<El> controls;
    bool takes_keys = false;
    const auto build = [&](const std::function<El()>& body) {
      const theme::AppearanceScope scope(stage_dark ? theme::Appearance::dark : theme::Appearance::light);
      return cx.child ? cx.child(stage_dark, cx.reduce_motion || pg.reduce_motion, body) : body();
    };
    if (pg.scene_stage) {
      for (const Playground::SideColumn& c : pg.side_columns) {
        if (c.scene != pg.current) continue;
        if (c.build) {
          states::States staged = pg.scene_stage->state.states();
          const bool focused = pg.slot_focused;
          controls = build([&] { return c.build(staged, focused); });
        }
        takes_keys = c.kind == 2;
        break;
      }
    } else if (const AnyStory* story = pg.story_of(pg.current)) {
      if (auto& stage = pg.story_stages[pg.current - pg.scene_count]) {
        std::optional<El> built;
        (void)build([&] {
          built = story->controls(*stage, pg.slot_focused);
          return El();
        });
        controls = std::move(built);
        takes_keys = story->takes_keys();
      }
    }
    if (controls) {
      El slot = el::group().key("playground-slot-" + std::to_string(pg.current)).w_full().child(std::move(*controls));
      if (takes_keys) slot = std::move(slot).focusable().no_focus_ring();
      out = std::move(out).child(std::move(slot));
    }
    const std::vector<std::string> variants = pg.variant_names(pg.current);
    const auto frame = [&](const char* key, El body) {
      return el::group()
          .key(key)
          .column()
          .w_full()
          .padding(4)
          .gap(2)
          .radius(12)
          .bg(tokens.surface)
          .border(tokens.hairline, 1)
          .child(std::move(body));
    };
    if (!variants.empty()) {
      const std::uint32_t at = pg.current < pg.variant_of.size() ? pg.variant_of[pg.current] : 0;
      out = std::move(out).child(frame("playground-variants", variant_list(variants, at, tokens, dark, highlight)));
    }
    const auto keys = key_list(pg);
    if (!keys.empty()) out = std::move(out).child(frame("playground-triggers", trigger_list(keys, tokens, highlight)));
  }
  return std::move(out).child(el::spacer()).child(
      label_text(hint(pg), 11.5F, 600, tokens.text_muted).key("playground-hint").px(4).wrap());
}

}  // namespace side

// --- The panel edges.

namespace edges {

namespace {

float whole(float v) { return std::round(v); }

// One edge's drag: the press keeps the width it starts from, the release keeps the new width (or,
// cancelled, puts the first back), and each move takes the travel (`sign` of it: the side column
// grows leftwards) within `least` and `most`, leaving the other column's width and 202 points
// between them.
void edge_drag(Playground& pg, el::Drag& drag, float& width, float start, float other, float window, float sign,
               float least, float cap) {
  if (drag.phase == el::Drag::Down) {
    drag.carry = start;
    return;
  }
  if (drag.phase == el::Drag::Up) {
    if (drag.flag == 1) {
      width = drag.carry;
    } else {
      pg.save_widths();
    }
    return;
  }
  if (!std::isfinite(drag.dx)) return;  // no width from a travel that is not a number
  const float most = std::fmin(std::fmax(window - other - 202, least), cap);
  const float wanted = std::fmax(drag.carry + sign * drag.dx, least);
  const float next = whole(std::fmin(most, wanted));
  if (std::isfinite(next)) width = next;
}

}  // namespace

void sidebar_drag(Playground& pg, el::Drag& drag, float window) {
  const auto [sidebar, side] = widths::clamp_pair(pg.sidebar_w, pg.side_w, window);
  edge_drag(pg, drag, pg.sidebar_w, sidebar, side, window, 1.0F, 150.0F, 520.0F);
}

void side_drag(Playground& pg, el::Drag& drag, float window) {
  const auto [sidebar, side] = widths::clamp_pair(pg.sidebar_w, pg.side_w, window);
  edge_drag(pg, drag, pg.side_w, side, sidebar, window, -1.0F, 180.0F, 560.0F);
}

void sidebar_default(Playground& pg) {
  pg.sidebar_w = widths::kSidebarDefault;
  pg.save_widths();
}

void side_default(Playground& pg) {
  pg.side_w = widths::kSideDefault;
  pg.save_widths();
}

}  // namespace edges

// --- The window view.

namespace {

El edge(std::string key, std::string help, float left, float height, void (*drag)(Playground&, el::Drag&, float),
       void (*reset)(Playground&), float window) {
  return el::group()
      .key(std::move(key))
      .absolute(left, 0)
      .size(7, height)
      .cursor(kColumns)
      .role_text("separator")  // a screen reader meets a splitter, not a nameless button
      .help(std::move(help))
      .on_drag(el::handler_kinds::handler<void(states::States&, el::Drag&, el::tx::Tx&)>(
          [drag, window](states::States& s, el::Drag& d, el::tx::Tx& tx) {
            tx.playground_changed = true;
            if (Playground* pg = playground_of(s)) drag(*pg, d, window);
          }))
      .on_double_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([reset](states::States& s, el::tx::Tx& tx) {
        tx.playground_changed = true;
        if (Playground* pg = playground_of(s)) reset(*pg);
      }));
}

El closed(Playground& pg, const std::function<El()>& app_view, const tok::Tokens& tokens, float width, float height) {
  std::vector<std::string> parts;
  const std::size_t n = pg.order.size();
  if (n == 1) {
    parts.push_back(tr(pg, "1 story"));
  } else if (n > 1) {
    parts.push_back(tr(pg, "{} stories", std::to_string(n)));
  }
  if (pg.toggle_shortcut) {
    if (auto s = shortcuts::parse::Shortcut::make(pg.toggle_shortcut->first, pg.toggle_shortcut->second)) {
      parts.push_back(view::keycaps(*s));
    }
  }
  std::string info;
  for (std::size_t i = 0; i < parts.size(); ++i) info += (i > 0 ? " \u00B7 " : "") + parts[i];
  El open = el::group()
                .key("playground-open")
                .row()
                .h(20)
                .ml(4)
                .px(6)
                .gap(6)
                .items_center()
                .radius(5)
                .cursor(kHand)
                .role_text("button")
                .label(tr(pg, "Open the playground"))
                .help(tr(pg, "Open the playground"))
                .on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
                    [](states::States&, el::tx::Tx& tx) { tx.open_playground(); }))
                .child(view::icon(view::GRID, 12, tokens.text_muted))
                .child(label_text(tr(pg, "Playground"), 12, 500, tokens.text_muted));
  El bar = el::group()
               .column()
               .w_full()
               .h(26)
               .bg(tokens.background)
               .child(el::group().row().w_full().h(1).bg(tokens.border))
               .child(el::group()
                          .row()
                          .w_full()
                          .h(25)
                          .items_center()
                          .justify_between()
                          .child(std::move(open))
                          .child(label_text(info, 12, 500, tokens.text_muted).pr(10)));
  return el::group()
      .key("playground-closed")
      .column()
      .size(width, height)
      .child(app_view().w(width).h(std::max(height - 26, 0.0F)))
      .child(std::move(bar));
}

}  // namespace

El stage_view(Playground& pg, states::States& real, const std::function<El()>& app_view, const BuildInputs& cx, float W,
              float H) {
  const bool chrome_dark = pg.appearance ? pg.appearance(real) : cx.dark;
  const tok::Tokens chrome = tok::theme(chrome_dark);
  const bool stage_dark = pg.dark.value_or(chrome_dark);
  const tok::Tokens stage_tokens = tok::theme(stage_dark);
  if (!pg.open) {
    if (!pg.offered) return app_view();
    return closed(pg, app_view, chrome, W, H);
  }
  const auto [sidebar_w, side_w] = widths::clamp_pair(pg.sidebar_w, pg.side_w, W);
  const float S = std::max(W - sidebar_w - side_w - 2, 0.0F);

  // The stage element and its fit.
  const AnyStory* story = pg.story_of(pg.current);
  AnyStage* cached = story != nullptr ? pg.story_stages[pg.current - pg.scene_count].get() : nullptr;
  std::uint8_t fit = 0;
  if (pg.current < pg.scene_count) {
    for (const Playground::StageMode& m : pg.stage_modes) {
      if (m.scene == pg.current) fit = m.fit;
    }
  } else if (story != nullptr) {
    fit = story->fit(S);
  }
  const auto in_child = [&](const std::function<El()>& body) {
    const theme::AppearanceScope scope(stage_dark ? theme::Appearance::dark : theme::Appearance::light);
    return cx.child ? cx.child(stage_dark, cx.reduce_motion || pg.reduce_motion, body) : body();
  };
  std::optional<El> element;
  if (pg.scene_stage && pg.window_view) {
    element = in_child([&] {
      states::States staged = pg.scene_stage->state.states();
      return pg.window_view(staged);
    });
  } else if (story != nullptr && cached != nullptr) {
    element = in_child([&] { return story->view(*cached); });
  } else if (pg.current >= pg.scene_count && pg.current - pg.scene_count < pg.stories.size() &&
             pg.stories[pg.current - pg.scene_count].page) {
    element = in_child([&] { return pg.stories[pg.current - pg.scene_count].page(real); });
  }

  // The stage box's size and where it comes from: 1 the story, 2 a preset.
  float w = S;
  float h = H;
  int source = 0;
  if (fit != 2) {
    std::optional<std::pair<float, float>> own = story != nullptr && cached != nullptr ? story->size() : std::nullopt;
    if (own) {
      std::tie(w, h) = *own;
      source = 1;
    } else if (pg.size >= 1 && pg.size <= pg.sizes.size()) {
      w = pg.sizes[pg.size - 1].width;
      h = pg.sizes[pg.size - 1].height;
      source = 2;
    }
  }
  if (!element) {
    element = el::group().column().items_center().justify_center().child(
        label_text("Add scenes to AppSpec::scenes, or stories to the playground", 13, 400, stage_tokens.text_muted));
  }
  El box = el::group().key("playground-stage-" + std::to_string(pg.generation)).column().size(w, h);
  if (fit == 1) {
    box = std::move(box).scroll_y().child(
        el::group().key("playground-margin").column().w(w).padding(24).child(std::move(*element).w(std::max(w - 48, 0.0F))));
  } else {
    box = std::move(box).child(std::move(*element).w(w).h(h));
  }
  if (source == 1) {
    box = std::move(box).border(with_alpha(chrome.text_muted, 0.35F), 1).border_dash(4, 3);
  } else if (source == 2) {
    box = std::move(box).outline(stage_tokens.border, 1, 0);
  }
  // A stage larger than its area (a window that cannot grow further, on a small screen) scrolls
  // from its top left corner rather than being cut at both sides.
  const bool overflows = w > S || h > H;
  El area = el::group().column().size(S, H).bg(stage_tokens.background).clip_rounded(0);
  area = overflows ? std::move(area).scroll_xy() : std::move(area).items_center().justify_center();
  area = std::move(area).child(std::move(box));
  // The decoration once more over what the stage shows: the box's own border lies under its
  // content, which mostly fills it, and its outline is drawn only as a focus ring.
  if (source != 0) {
    const float left = std::max((S - w) / 2, 0.0F);
    const float top = std::max((H - h) / 2, 0.0F);
    El frame = el::group().key("playground-stage-frame").role_text("none").takes_pointer(false);
    if (source == 1) {
      frame = std::move(frame).absolute(left, top).size(w, h).border(with_alpha(chrome.text_muted, 0.35F), 1).border_dash(4, 3);
    } else {
      frame = std::move(frame).absolute(left - 1, top - 1).size(w + 2, h + 2).border(stage_tokens.border, 1);
    }
    area = std::move(area).child(std::move(frame));
  }
  if (pg.panel == Panel::stage) {
    area = std::move(area).child(
        el::group().key("playground-stage-ring").absolute(0, 0).inset(0, 0, 0, 0).border(cx.focus, 2).takes_pointer(false));
  }
  const Color highlight = with_alpha(cx.accent, 0.2F);
  return el::group()
      .key("playground")
      .row()
      .size(W, H)
      .bg(chrome.background)
      .child(list::sidebar(pg, chrome, chrome_dark, cx.accent, cx.top_inset, sidebar_w, H))
      .child(el::group().size(1, H).bg(chrome.border))
      .child(std::move(area))
      .child(el::group().size(1, H).bg(chrome.border))
      .child(side::column(pg, chrome, chrome_dark, stage_dark, highlight, side_w, H, cx))
      .child(edge("playground-sidebar-edge", tr(pg, "Drag to resize; double-click for the default width"), sidebar_w - 3, H, edges::sidebar_drag, edges::sidebar_default, W))
      .child(edge("playground-side-edge", tr(pg, "Drag to resize; double-click for the default width"), W - side_w - 4, H, edges::side_drag, edges::side_default, W));
}

// --- The stage lookup.

namespace testing {

std::optional<std::uint32_t> stage_element(const std::vector<LaidOut>& elements, std::string_view text) {
  for (std::uint32_t i = 0; i < elements.size(); ++i) {
    const LaidOut& e = elements[i];
    if (e.skipped || !((e.key && *e.key == text) || (e.path && *e.path == text))) continue;
    for (std::optional<std::uint32_t> at = i; at && *at < elements.size();) {
      if (elements[*at].key && is_stage(*elements[*at].key)) return i;
      const std::optional<std::uint32_t> up = elements[*at].parent;
      if (up && *up >= *at) break;  // parents come first
      at = up;
    }
  }
  return std::nullopt;
}

}  // namespace testing

}  // namespace kivra::playground
