// One retained node as an accessibility node: its role, texts, states, range, scroll, bounds and
// actions; and the text helpers the tree uses (ids, hashing, lines of laid-out text).

#include <xxhash.h>

#include <algorithm>
#include <cmath>

#include "base/unicode_text.hpp"
#include "kivra/a11y/roles.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/a11y/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"

namespace kivra::runtime {

namespace a11y_tree {

// XXH3 with its default seed: fast on the few-word texts the plan hashes on every update, and
// fixed for the life of the process, which is all the fingerprints need.
std::uint64_t hash_str(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

double round32(double v) { return std::round(v * 32.0) / 32.0; }

a11y::Tree tree_info() { return a11y::Tree{}; }

}  // namespace a11y_tree

namespace a11y_node {

void push_words(std::string& collected, std::string_view contribution) {
  const std::string_view words = base::unicode::trim(contribution);
  if (words.empty()) return;
  if (!collected.empty()) {
    const bool full = collected.size() > kNameLimit - 2;
    collected.push_back(' ');
    if (full) return;
  }
  std::size_t take = std::min(words.size(), kNameLimit - std::min(kNameLimit, collected.size()));
  // Back to the start of a character that the cut would split.
  take = base::unicode::floor_char_boundary(words, take);
  collected.append(words.substr(0, take));
}

}  // namespace a11y_node

namespace a11y_text {

std::vector<Line> lines(const std::vector<LaidLine>& laid, std::size_t length, float ox, float oy, float scale) {
  std::vector<Line> out;
  for (const LaidLine& l : laid) {
    if (l.end > length) break;
    Line line;
    line.start = l.start;
    line.end = l.end;
    std::uint32_t at = l.start;
    float pen = l.x;
    const auto widen_last = [&](std::uint32_t bytes) {
      if (line.char_lengths.empty()) return;
      line.char_lengths.back() = static_cast<std::uint8_t>(std::min<std::uint32_t>(line.char_lengths.back() + bytes, 255));
    };
    for (const Grapheme& g : l.graphemes) {
      if (g.start < at || g.start >= g.end || g.end > l.end) continue;
      if (g.start > at) widen_last(g.start - at);
      const std::size_t n = line.char_lengths.size();
      if (g.word_start && n >= 1 && n <= 255) line.word_starts.push_back(static_cast<std::uint8_t>(n));
      line.char_lengths.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(g.end - g.start, 255)));
      line.char_positions.push_back((pen - l.x) / scale);
      line.char_widths.push_back(g.advance / scale);
      pen += g.advance;
      at = g.end;
    }
    if (at < l.end) widen_last(l.end - at);
    if (line.char_lengths.empty()) {
      line.char_lengths.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(l.end - l.start, 255)));
      line.char_positions.push_back(0.0F);
      line.char_widths.push_back(0.0F);
    }
    std::erase_if(line.word_starts, [&](std::uint8_t i) { return i >= line.char_lengths.size(); });
    line.x = ox + l.x / scale;
    line.y = oy + l.top / scale;
    line.width = (pen - l.x) / scale;
    line.height = (l.bottom - l.top) / scale;
    out.push_back(std::move(line));
  }
  return out;
}

std::optional<std::size_t> byte_at(const std::vector<Line>& lines, std::size_t line, std::size_t character) {
  if (line >= lines.size()) return std::nullopt;
  const Line& l = lines[line];
  std::size_t byte = l.start;
  for (std::size_t j = 0; j < std::min(character, l.char_lengths.size()); ++j) byte += l.char_lengths[j];
  return byte;
}

std::optional<std::pair<std::size_t, std::size_t>> position(const std::vector<Line>& lines, std::size_t byte) {
  if (lines.empty()) return std::nullopt;
  std::size_t i = lines.size() - 1;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].end > byte) {
      i = k;
      break;
    }
  }
  const Line& l = lines[i];
  std::size_t end = l.start;
  for (std::size_t j = 0; j < l.char_lengths.size(); ++j) {
    end += l.char_lengths[j];
    if (byte < end) return std::pair{i, j};
  }
  return std::pair{i, l.char_lengths.size()};
}

}  // namespace a11y_text

// The facts of an element the node is built from; named, since the folder's files are compiled
// together.
namespace a11y_facts {

using a11y::Role;
using base::unicode::trim;

bool blank(std::string_view s) { return trim(s).empty(); }

const el::handler_set::Handlers* handlers_of(const el::El& e) { return e.handlers.get(); }

bool pressable(const el::El& e) {
  const auto* h = handlers_of(e);
  return h != nullptr && (h->on_press || h->on_click || h->on_double_press);
}
bool secondary(const el::El& e) {
  const auto* h = handlers_of(e);
  return h != nullptr && h->on_secondary_press;
}
bool modal(const el::El& e) {
  const auto* h = handlers_of(e);
  return h != nullptr && h->dismiss_mode != 2;
}
bool editable(const el::El& e) { return static_cast<bool>(e.input_record) || static_cast<bool>(e.input); }
bool secure(const el::El& e) { return e.input && e.input->secure; }
bool concealed(const el::El& e) { return e.text_part && e.text_part->concealed; }
const edit::TextEdit* editor_of(const el::El& e) { return e.input_record ? e.input_record->editor.get() : nullptr; }

// The roles whose label may come from their contents, and those that carry a selected state.
bool named_from_contents(Role r) {
  switch (r) {
    case Role::Cell: case Role::Row: case Role::ListItem: case Role::TreeItem: case Role::ListBoxOption:
    case Role::DefaultButton: case Role::RowHeader: case Role::ColumnHeader: case Role::Switch: case Role::Alert:
    case Role::GridCell: case Role::Heading: case Role::MenuItemCheckBox: case Role::MenuItemRadio:
    case Role::Status: case Role::Tab: case Role::Tooltip:
      return true;
    default:
      return false;
  }
}
bool selectable_role(Role r) {
  switch (r) {
    case Role::Row: case Role::ListItem: case Role::TreeItem: case Role::ListBoxOption: case Role::MenuListOption:
    case Role::GridCell: case Role::Tab:
      return true;
    default:
      return false;
  }
}

}  // namespace a11y_facts

std::optional<a11y::Role> A11ySteps::a11y_role(const RuntimeCore& rt, std::uint32_t n) {
  a11y_tree::RoleMemo memo;
  return a11y_tree::role_of(rt, n, memo);
}

std::uint64_t a11y_tree::RoleMemo::hash(const char* role) {
  const char* name = role != nullptr ? role : "";
  for (const auto& [seen, h] : hashes) {
    if (seen == name) return h;
  }
  const std::uint64_t h = hash_str(name);
  if (hashes.size() < 64) hashes.emplace_back(name, h);
  return h;
}

std::uint32_t a11y_tree::element_role_bits(const el::El& e) {
  using namespace a11y_facts;
  const bool is_editable = editable(e);
  const bool multiline = is_editable && !(e.input_record && e.input_record->single_line);
  const bool secret = e.a11y.is_private || concealed(e) || secure(e);
  const bool labelled = e.label_text && !blank(*e.label_text);
  const bool text = !is_editable && e.text_part && (!blank(e.text_part->source_text()) || e.text_part->concealed);
  const auto& cold = e.visual.cold;
  const bool visual = cold && (cold->shape || cold->icon || cold->pixels);
  return (pressable(e) ? 1U : 0) | (is_editable ? 2U : 0) | (multiline ? 4U : 0) | (secret ? 8U : 0) |
         (modal(e) ? 32U : 0) | (e.focus_part && e.focus_part->default_button ? 64U : 0) | (labelled ? 128U : 0) |
         (text ? 512U : 0) | (visual ? 1024U : 0);
}

std::optional<a11y::Role> a11y_tree::role_from(const RuntimeCore& rt, std::uint32_t n, const char* name,
                                               std::uint64_t role_hash, std::uint32_t element_bits, bool scrollable,
                                               bool focusable, RoleMemo& memo) {
  const std::uint32_t bits = element_bits | (scrollable ? 16U : 0) | (rt.arena().nodes[n].key.has_value() ? 256U : 0);
  std::optional<a11y::Role> role;
  const auto seen = std::ranges::find_if(memo.seen, [&](const RoleMemo::Seen& s) { return s.role == role_hash && s.flags == bits; });
  if (seen != memo.seen.end()) {
    role = seen->mapped;
  } else {
    if (name == nullptr) name = rt.element_of(n)->role;
    a11y::roles::RoleFlags f;
    f.pressable = (bits & 1U) != 0;
    f.editable = (bits & 2U) != 0;
    f.multiline = (bits & 4U) != 0;
    f.secret = (bits & 8U) != 0;
    f.scrollable = (bits & 16U) != 0;
    f.modal = (bits & 32U) != 0;
    f.default_button = (bits & 64U) != 0;
    f.labelled = (bits & 128U) != 0;
    f.keyed = (bits & 256U) != 0;
    f.text = (bits & 512U) != 0;
    f.visual = (bits & 1024U) != 0;
    role = a11y::roles::map(name != nullptr ? name : "", f);
    if (memo.seen.size() < 64) memo.seen.push_back({role_hash, bits, role});
  }
  if (role) return role;
  if (focusable && KeySteps::can_focus(rt, n)) return a11y::Role::Group;
  return std::nullopt;
}

std::optional<a11y::Role> a11y_tree::role_of(const RuntimeCore& rt, std::uint32_t n, RoleMemo& memo) {
  const el::El* e = rt.element_of(n);
  if (e == nullptr) return std::nullopt;
  const char* name = e->role != nullptr ? e->role : "";
  return role_from(rt, n, name, memo.hash(name), element_role_bits(*e), rt.scrolling().scrolls.contains(rt.arena().nodes[n].id),
                   e->focus_part && e->focus_part->focusable, memo);
}

std::optional<std::uint32_t> RuntimeCore::active_descendant(std::uint32_t n) const {
  using namespace a11y_facts;
  const el::El* e = element_of(n);
  if (e == nullptr || !e->a11y.extended || !e->a11y.extended->active_descendant) return std::nullopt;
  const std::string& key = *e->a11y.extended->active_descendant;
  const auto count = static_cast<std::uint32_t>(arena_.nodes.size());
  std::optional<std::uint32_t> found;
  // Its own subtree first: the run of nodes after it whose parents lie inside it.
  std::vector<std::uint32_t> open{n};
  for (std::uint32_t i = n + 1; i < count && !found; ++i) {
    while (!open.empty() && (!arena_.nodes[i].parented() || arena_.nodes[i].parent != open.back())) open.pop_back();
    if (open.empty()) break;
    open.push_back(i);
    if (arena_.nodes[i].named(key)) found = i;
  }
  for (std::uint32_t i = 0; i < count && !found; ++i) {
    if (arena_.nodes[i].named(key)) found = i;
  }
  if (found && arena_.nodes[*found].leaving) return std::nullopt;
  return found;
}

a11y::Node A11ySteps::a11y_node(const RuntimeCore& rt, std::uint32_t n, a11y::Role role, const a11y_tree::NodeOffset& offset) {
  using namespace a11y_facts;
  using a11y::Action;
  a11y::Node node;
  node.role = role;
  const el::El* found = rt.element_of(n);
  if (found == nullptr) return node;
  const el::El& e = *found;
  const types::Node& rn = rt.arena_.nodes[n];
  const el::a11y::A11yMore* more = e.a11y.extended.get();
  const bool is_editable = editable(e);
  const bool is_secret = e.a11y.is_private || concealed(e) || (secure(e) && !concealed(e));
  const bool plain_text = e.text_part && !is_editable;
  const bool enabled = !e.a11y.disabled;
  const bool interactive = enabled && rt.focus_.in_focus_scope(n, KeySteps::focus_scope(rt));
  const bool may_focus = ((e.focus_part && e.focus_part->focusable) || is_editable) && KeySteps::can_focus(rt, n);

  // Texts.
  if (rn.key) node.author_id = *rn.key;
  std::optional<std::string_view> compared;
  if (e.label_text && !blank(*e.label_text)) {
    node.label = *e.label_text;
    compared = *e.label_text;
  } else if (plain_text && !is_secret && role != Role::Label) {
    node.label = std::string(e.text_part->source_text());
  } else if (!plain_text && named_from_contents(role)) {
    std::string name;
    struct Open {
      std::uint32_t node;
      bool skipped;
    };
    std::vector<Open> open{{n, false}};
    for (std::uint32_t i = n + 1; i < rt.arena_.nodes.size() && name.size() < a11y_node::kNameLimit; ++i) {
      while (!open.empty() && (!rt.arena_.nodes[i].parented() || rt.arena_.nodes[i].parent != open.back().node)) open.pop_back();
      if (open.empty()) break;
      if (open.back().skipped) {
        open.push_back({i, true});
        continue;
      }
      const el::El* d = rt.element_of(i);
      if (d == nullptr || d->a11y.hidden || d->visual.opacity <= 0.01F || d->a11y.is_private || concealed(*d) ||
          secure(*d)) {
        open.push_back({i, true});
        continue;
      }
      if (d->label_text && !blank(*d->label_text)) {
        a11y_node::push_words(name, *d->label_text);
        open.push_back({i, true});
        continue;
      }
      if (d->text_part && !editable(*d)) a11y_node::push_words(name, d->text_part->source_text());
      open.push_back({i, false});
    }
    if (!name.empty()) node.label = std::move(name);
  }
  if (plain_text && role == Role::Label && !is_secret) node.value = std::string(e.text_part->source_text());
  if (!compared && plain_text && !is_secret) compared = e.text_part->source_text();
  std::optional<std::string> description = more != nullptr ? more->description : std::nullopt;
  if (description && e.a11y.description_if_truncated) {
    bool truncated = false;
    if (e.text_part && e.text_part->truncate && n < rt.layout_.text_layouts.size() && rt.layout_.text_layouts[n] && n < rt.layout_.layouts.size()) {
      const auto& l = rt.layout_.layouts[n];
      const float inner = std::max(l.size[0] - l.insets[0] - l.insets[2], 0.0F);
      truncated = rt.layout_.text_layouts[n]->width() > rt.window_.pixel_scale * inner + 0.5F;
    }
    if (!truncated) description.reset();
  }
  if (description && compared && trim(*description).starts_with(trim(*compared))) description.reset();
  if (more != nullptr && more->description_override) description = more->description_override;
  if (description && !description->empty()) node.description = std::move(description);
  if (more != nullptr && more->value_text) node.value = more->value_text;
  if (more != nullptr && more->shortcut) node.keyboard_shortcut = more->shortcut;
  if (is_editable && e.input_record) {
    if (!e.input_record->placeholder.empty()) node.placeholder = e.input_record->placeholder;
    if (!secure(e)) {
      const edit::TextEdit* ed = editor_of(e);
      node.value = ed != nullptr ? std::string(ed->text()) : std::string();
    }
  }

  // Relations and the extended record.
  if (auto target = rt.active_descendant(n)) node.active_descendant = a11y_tree::element_id(rt.arena_.nodes[*target].id.value);
  if (e.a11y.invalid) node.invalid = true;
  if (more != nullptr) {
    node.read_only = node.read_only || more->read_only;
    if (more->sort) node.sort_ascending = *more->sort;
  }
  if (e.a11y.has_range) {
    node.numeric_value = e.a11y.value;
    node.min_numeric_value = e.a11y.min;
    node.max_numeric_value = e.a11y.max;
    if (e.a11y.step > 0.0F) node.numeric_value_step = e.a11y.step;
  }
  if (e.a11y.position > 0 || e.a11y.set_size > 0) node.position_in_set = e.a11y.position > 0 ? e.a11y.position - 1 : 0;
  if (e.a11y.level) node.level = *e.a11y.level > 0 ? *e.a11y.level - 1 : 0;

  // States.
  if (e.a11y.expanded) node.expanded = *e.a11y.expanded;
  if (e.a11y.toggled) {
    node.toggled = static_cast<a11y::Toggled>(std::min<std::uint8_t>(*e.a11y.toggled, 2));
  } else if (role == Role::RadioButton) {
    node.toggled = e.focus_part && e.focus_part->selected ? a11y::Toggled::Checked : a11y::Toggled::Unchecked;
  }
  if (selectable_role(role)) {
    if (e.focus_part && e.focus_part->selected) {
      node.selected = true;
    } else {
      for (std::uint32_t up = n; rt.arena_.nodes[up].parented();) {
        up = rt.arena_.nodes[up].parent;
        const el::El* a = rt.element_of(up);
        if (a != nullptr && a->focus_part && a->focus_part->focus_group) {
          node.selected = false;
          break;
        }
      }
    }
  }
  const std::string_view role_word = e.role != nullptr ? e.role : "";
  if (e.a11y.live) {
    if (*e.a11y.live == 1) node.live = a11y::Live::Polite;
    if (*e.a11y.live == 2) node.live = a11y::Live::Assertive;
  } else if (role_word == "log" || role_word == "status") {
    node.live = a11y::Live::Polite;
  } else if (role_word == "alert") {
    node.live = a11y::Live::Assertive;
  }
  if (modal(e)) node.modal = true;
  if (!enabled) node.disabled = true;

  // Scrolling and bounds.
  float ox = offset.x;
  float oy = offset.y;
  bool container = false;
  double x_max = 0.0;
  if (const auto s = rt.scrolling_.scrolls.find(rn.id); s != rt.scrolling_.scrolls.end()) {
    container = true;
    const auto sx = static_cast<float>(s->second.x);
    const auto sy = static_cast<float>(s->second.y);
    node.transform = a11y::Affine{1.0, 0.0, 0.0, 1.0, -static_cast<double>(sx), -static_cast<double>(sy)};
    node.clips_children = true;
    node.scroll_y = s->second.y;
    node.scroll_y_min = 0.0;
    node.scroll_y_max = std::isnan(s->second.y_max) ? 0.0 : std::max(s->second.y_max, 0.0);
    x_max = s->second.x_max;
    if (x_max > 0.0) {
      node.scroll_x = s->second.x;
      node.scroll_x_min = 0.0;
      node.scroll_x_max = x_max;
    }
    ox += sx;
    oy += sy;
  }
  const Rect rect = n < rt.layout_.layouts.size() && rt.layout_.layouts.size() == rt.arena_.nodes.size() ? rt.layout_.layouts[n].absolute : rn.box;
  const auto measure = [](float v) { return std::isnan(v) ? 0.0F : std::max(v, 0.0F); };
  const double x0 = a11y_tree::round32(static_cast<double>(rect.x0 + ox));
  const double y0 = a11y_tree::round32(static_cast<double>(rect.y0 + oy));
  node.bounds = a11y::Rect{x0, y0, x0 + a11y_tree::round32(measure(rect.width())),
                           y0 + a11y_tree::round32(measure(rect.height()))};

  // Actions.
  if (interactive) {
    if (pressable(e) || is_editable) node.add_action(Action::Click);
    if (may_focus) node.add_action(Action::Focus);
    if (secondary(e)) node.add_action(Action::ShowContextMenu);
    if (e.a11y.expanded && pressable(e)) node.add_action(*e.a11y.expanded ? Action::Collapse : Action::Expand);
    if (e.focus_part && e.focus_part->on_step) {
      node.add_action(Action::Increment);
      node.add_action(Action::Decrement);
      if (e.a11y.has_range && e.a11y.step > 0.0F) node.add_action(Action::SetValue);
    }
    if (is_editable) {
      node.add_action(Action::ReplaceSelectedText);
      node.add_action(Action::SetTextSelection);
      node.add_action(Action::SetValue);
    }
    if (container) {
      node.add_action(Action::ScrollUp);
      node.add_action(Action::ScrollDown);
      node.add_action(Action::SetScrollOffset);
      if (x_max > 0.0) {
        node.add_action(Action::ScrollLeft);
        node.add_action(Action::ScrollRight);
      }
    }
  }
  if (offset.inside_scroll) node.add_action(Action::ScrollIntoView);
  return node;
}

std::optional<std::vector<a11y_text::Line>> A11ySteps::a11y_text_lines(const RuntimeCore& rt, std::uint32_t n) {
  using namespace a11y_facts;
  const el::El* e = rt.element_of(n);
  if (e == nullptr || !e->text_part || n >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[n] || n >= rt.layout_.layouts.size()) {
    return std::nullopt;
  }
  const edit::TextEdit* ed = editable(*e) ? editor_of(*e) : nullptr;
  std::string shown;
  if (ed != nullptr) {
    shown = std::string(ed->display().text.view());
  } else {
    shown = std::string(e->text_part->text);
  }
  if (shown.size() > a11y_tree::kMaxTextBytes) return std::nullopt;
  const text::Layout& layout = *rt.layout_.text_layouts[n];
  const float scale = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const auto& l = rt.layout_.layouts[n];
  float x = l.absolute.x0 + l.insets[0];
  const float y = l.absolute.y0 + l.insets[1];
  if (!e->text_part->wrap) {
    const float right = l.absolute.x0 + l.size[0] - l.insets[2];
    const float laid = layout.width() / scale;
    if (e->text_part->align == 1) {
      x += (right - x - laid) * 0.5F;
    } else if (e->text_part->align >= 2) {
      x = right - laid;
    }
  }
  if (ed != nullptr && e->input_record && e->input_record->single_line && rt.arena_.nodes[n].key) {
    if (const auto it = rt.layout_.single_line_offsets.find(*rt.arena_.nodes[n].key); it != rt.layout_.single_line_offsets.end()) x -= it->second;
  }
  // The layout's glyph clusters, split into characters; a character after white space starts a word.
  const std::string_view text = layout.text();
  std::vector<a11y_text::LaidLine> laid;
  for (const auto& line : layout.lines()) {
    a11y_text::LaidLine out;
    out.start = line.start;
    out.end = line.end;
    out.x = line.offset;
    out.top = line.top;
    out.bottom = line.top + line.height;
    std::vector<std::pair<std::uint32_t, float>> clusters;
    std::uint32_t end = line.start;
    for (const auto& run : line.runs) {
      for (const auto& g : run.glyphs) clusters.emplace_back(g.cluster, g.advance);
      end = std::max(end, run.end);
    }
    std::sort(clusters.begin(), clusters.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < clusters.size();) {
      const std::uint32_t at = clusters[i].first;
      float advance = 0.0F;
      std::size_t k = i;
      for (; k < clusters.size() && clusters[k].first == at; ++k) advance += clusters[k].second;
      const std::uint32_t stop = k < clusters.size() ? clusters[k].first : std::min<std::uint32_t>(end, line.end);
      i = k;
      if (stop <= at || stop > text.size()) continue;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> parts;
      for (std::size_t p = at; p < stop;) {
        const std::size_t q = std::min<std::size_t>(edit::next_grapheme_boundary(text, p), stop);
        parts.emplace_back(static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q <= p ? stop : q));
        p = q <= p ? stop : q;
      }
      for (const auto& [a, b] : parts) {
        const bool starts = a > line.start && trim(text.substr(a - 1, 1)).empty() &&
                            !trim(text.substr(a, b - a)).empty();
        out.graphemes.push_back({a, b, advance / static_cast<float>(parts.size()), starts});
      }
    }
    laid.push_back(std::move(out));
  }
  return a11y_text::lines(laid, shown.size(), x, y, scale);
}

}  // namespace kivra::runtime
