// The window's accessibility tree: which retained nodes are exposed and under which parent, a
// fingerprint per node so that an update rebuilds only what changed, and the update itself.

#include "kivra/runtime/a11y/a11y_tree.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/unicode_text.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/a11y/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"

namespace kivra::runtime {

namespace a11y_parts {

using a11y::NodeId;
using a11y_tree::fold;
using a11y_tree::hash_str;

std::uint64_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint64_t text_hash(const std::optional<std::string>& s) { return s ? hash_str(*s) ^ 1 : 0; }

bool secret_element(const el::El& e) {
  return e.a11y.is_private || (e.text_part && e.text_part->concealed) || (e.input && e.input->secure);
}

// Whether the element's text is exposed line by line.
bool wants_text_runs(const el::El& e) {
  if (!e.text_part) return false;
  if (e.input_record || e.input) return true;
  return e.text_part->selectable && !e.a11y.is_private && !e.text_part->concealed;
}

}  // namespace a11y_parts

a11y_tree::ElementFacts a11y_tree::element_facts(const el::El& e, RoleMemo& memo) {
  using namespace a11y_parts;
  ElementFacts facts;
  facts.valid = true;
  const char* name = e.role != nullptr ? e.role : "";
  facts.role_hash = memo.hash(name);
  facts.role_bits = element_role_bits(e);
  facts.out = e.a11y.hidden || e.visual.opacity <= 0.01F;
  std::uint64_t source_hash = 0;
  if (e.text_part) source_hash = hash_str(e.text_part->source_text());
  if (!facts.out && !secret_element(e)) {
    if (e.label_text) {
      facts.own_text = hash_str(*e.label_text);
    } else if (e.text_part && !e.input_record && !e.input) {
      facts.own_text = source_hash;
    }
  }
  const el::a11y::A11y& a = e.a11y;
  facts.position = a.position;
  facts.set_size = a.set_size;
  const auto* fp = e.focus_part.get();
  facts.focusable = fp != nullptr && fp->focusable;
  facts.focus_group = fp != nullptr && fp->focus_group;
  facts.takes_focus = facts.focusable || e.input_record || e.input;
  facts.has_text = static_cast<bool>(e.text_part);
  facts.links = e.text_part ? static_cast<std::uint32_t>(e.text_part->links.size()) : 0;
  facts.single_line = e.input_record && e.input_record->single_line;

  // Everything the node is built from that the element holds, folded in a fixed order.
  std::uint64_t f = 0;
  f = fold(f, facts.role_hash);
  f = fold(f, text_hash(e.label_text));
  f = fold(f, (a.level ? *a.level + 1ULL : 0) | (a.expanded ? (*a.expanded ? 2ULL : 1ULL) << 40 : 0) |
                  (a.live ? (*a.live + 1ULL) << 44 : 0) | (a.disabled ? 1ULL << 48 : 0) |
                  (a.invalid ? 1ULL << 49 : 0) | (a.is_private ? 1ULL << 50 : 0) |
                  (a.description_if_truncated ? 1ULL << 51 : 0) | (a.has_range ? 1ULL << 52 : 0));
  f = fold(f, static_cast<std::uint64_t>(a.position) << 32 | a.set_size);
  f = fold(f, a.toggled ? *a.toggled + 1ULL : 0);
  if (a.has_range) f = fold(fold(fold(fold(f, bits(a.value)), bits(a.min)), bits(a.max)), bits(a.step));
  if (const auto* m = a.extended.get()) {
    f = fold(f, text_hash(m->description));
    f = fold(f, text_hash(m->description_override));
    f = fold(f, text_hash(m->value_text));
    f = fold(f, text_hash(m->shortcut));
    f = fold(f, (m->read_only ? 1ULL << 8 : 0) |
                    (m->sort ? (*m->sort ? 2ULL : 1ULL) << 9 : 0));
    facts.names_descendant = m->active_descendant.has_value();
  }
  if (e.text_part) {
    f = fold(f, source_hash);
    f = fold(f, (e.text_part->concealed ? 1ULL : 0) | (e.text_part->selectable ? 2ULL : 0) |
                    (e.text_part->wrap ? 4ULL : 0) | static_cast<std::uint64_t>(e.text_part->align) << 8 |
                    static_cast<std::uint64_t>(e.text_part->links.size()) << 16);
    for (const auto& link : e.text_part->links) f = fold(fold(f, hash_str(link.target)), link.start | std::uint64_t{link.end} << 32);
  }
  if (e.input_record) {
    const edit::TextEdit* ed = e.input_record->editor.get();
    const bool secure = e.input && e.input->secure;
    if (ed != nullptr) {
      f = fold(f, secure ? ed->text().size() : hash_str(ed->text()));
      f = fold(f, ed->anchor() << 32 ^ ed->focus() ^ (ed->preedit() ? 1ULL << 63 : 0));
    }
    f = fold(f, hash_str(e.input_record->placeholder) ^ (secure ? 1 : 2) ^ (e.input_record->single_line ? 4 : 0));
  }
  const auto* h = e.handlers.get();
  f = fold(f, h == nullptr ? 0
                           : (h->on_press ? 1 : 0) | (h->on_click ? 2 : 0) | (h->on_double_press ? 4 : 0) |
                                 (h->on_secondary_press ? 8 : 0) | (h->dismiss_mode != 2 ? 16 : 0));
  f = fold(f, (fp != nullptr && fp->selected ? 1 : 0) | (fp != nullptr && fp->default_button ? 2 : 0) |
                  (fp != nullptr && fp->on_step ? 4 : 0) | (facts.focusable ? 8 : 0) |
                  (fp != nullptr ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(fp->tab_index)) << 32 : 0));
  facts.fingerprint = f;
  return facts;
}

bool a11y_tree::same_for_accessibility(const el::El& then, const el::El& now) {
  if (&then == &now) return !then.input_record && !then.input;
  if (then.input_record || then.input || now.input_record || now.input) return false;
  const auto same_role = then.role == now.role ||
                         (then.role != nullptr && now.role != nullptr && std::strcmp(then.role, now.role) == 0);
  if (!same_role || then.label_text != now.label_text || then.key_text != now.key_text) return false;
  if (then.visual.opacity != now.visual.opacity) return false;
  const auto drawn = [](const el::El& e) {
    const auto& cold = e.visual.cold;
    return cold && (cold->shape || cold->icon || cold->pixels);
  };
  if (drawn(then) != drawn(now)) return false;
  const el::a11y::A11y& a = then.a11y;
  const el::a11y::A11y& b = now.a11y;
  if (a.value != b.value || a.step != b.step || a.min != b.min || a.max != b.max || a.position != b.position ||
      a.set_size != b.set_size || a.has_range != b.has_range || a.disabled != b.disabled || a.invalid != b.invalid ||
      a.hidden != b.hidden || a.is_private != b.is_private || a.description_if_truncated != b.description_if_truncated ||
      a.level != b.level || a.expanded != b.expanded || a.live != b.live || a.toggled != b.toggled) {
    return false;
  }
  if ((a.extended.get() == nullptr) != (b.extended.get() == nullptr)) return false;
  if (a.extended.get() != nullptr && !(*a.extended.get() == *b.extended.get())) return false;
  const auto* ht = then.handlers.get();
  const auto* hn = now.handlers.get();
  const auto handler_bits = [](const el::handler_set::Handlers* h) {
    return h == nullptr ? 0
                        : (h->on_press ? 1 : 0) | (h->on_click ? 2 : 0) | (h->on_double_press ? 4 : 0) |
                              (h->on_secondary_press ? 8 : 0) | (h->dismiss_mode != 2 ? 16 : 0);
  };
  if (handler_bits(ht) != handler_bits(hn)) return false;
  const auto* ft = then.focus_part.get();
  const auto* fn = now.focus_part.get();
  if ((ft == nullptr) != (fn == nullptr)) return false;
  if (ft != fn && ft != nullptr &&
      (ft->focusable != fn->focusable || ft->focus_group != fn->focus_group || ft->selected != fn->selected ||
       ft->default_button != fn->default_button || static_cast<bool>(ft->on_step) != static_cast<bool>(fn->on_step) ||
       ft->tab_index != fn->tab_index)) {
    return false;
  }
  const auto* tt = then.text_part.get();
  const auto* tn = now.text_part.get();
  if ((tt == nullptr) != (tn == nullptr)) return false;
  if (tt == tn || tt == nullptr) return true;
  if (tt->concealed != tn->concealed || tt->selectable != tn->selectable || tt->wrap != tn->wrap ||
      tt->align != tn->align || tt->links.size() != tn->links.size() || tt->source_text() != tn->source_text()) {
    return false;
  }
  for (std::size_t k = 0; k < tt->links.size(); ++k) {
    const auto& x = tt->links[k];
    const auto& y = tn->links[k];
    if (x.target != y.target || x.start != y.start || x.end != y.end) return false;
  }
  return true;
}

namespace a11y_parts {

// The plan; with `keep`, the elements the commit found unchanged take their facts from it, and
// the facts of this plan are left in it.
a11y_tree::A11yPlan make_plan(const RuntimeCore& rt, a11y_tree::A11yCache* keep) {
  using a11y_tree::NodeOffset;
  using a11y_tree::ElementFacts;
  const auto& nodes = rt.arena().nodes;
  a11y_tree::A11yPlan plan;
  const auto count = static_cast<std::uint32_t>(nodes.size());
  plan.entries.reserve(count + 1);
  plan.edges.reserve(count);
  plan.entries.push_back(a11y_tree::PlanEntry{});
  plan.entries[0].window = true;

  // With a modal scope open, only the scope and the ancestors of what it holds stay.
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  std::vector<std::uint8_t> scope_ancestor;
  if (scope) {
    scope_ancestor.assign(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!rt.focus().in_focus_scope(i, scope)) continue;
      for (std::uint32_t up = i; nodes[up].parented() && scope_ancestor[nodes[up].parent] == 0;) {
        up = nodes[up].parent;
        scope_ancestor[up] = 1;
      }
    }
  }

  // The facts the commit says still hold, and this plan's, by arena index.
  const bool reuse = keep != nullptr && keep->facts_generation == rt.arena().arena_generation && keep->facts_of.size() == count;
  std::vector<ElementFacts> facts(count);
  a11y_tree::RoleMemo roles;
  std::vector<NodeOffset> records(count);
  std::vector<std::uint8_t> in_group(count, 0);  // some ancestor is a focus group
  std::vector<std::uint8_t> scroller(count, 0);  // the runtime holds a scroll state for it
  // The walk reads a few fields of elements that lie far apart in memory, so it would wait on
  // every element in turn: the fields of elements a little ahead are asked for early, and a
  // text's spec once its element's pointer has arrived, so that the loads overlap.
  constexpr std::uint32_t kAhead = 8;
  const auto unread = [&](std::uint32_t k) { return !reuse || keep->facts_of[k] == a11y_tree::kNoFacts; };
  for (std::uint32_t i = 0; i < count; ++i) {
    const types::Node& rn = nodes[i];
    const el::El* e = rt.element_of(i);
    if (e != nullptr && i + kAhead < count) {
      if (unread(i + kAhead)) {
        const el::El& ahead = *rt.element_of(i + kAhead);
        __builtin_prefetch(&ahead.label_text);
        __builtin_prefetch(&ahead.visual);
        __builtin_prefetch(&ahead.a11y);
        __builtin_prefetch(&ahead.text_part);
      }
      if (const el::El& near = *rt.element_of(i + kAhead / 2); unread(i + kAhead / 2) && near.text_part) {
        __builtin_prefetch(near.text_part.get());
      }
    }
    if (e != nullptr) {
      const std::uint32_t from = reuse ? keep->facts_of[i] : a11y_tree::kNoFacts;
      if (reuse && from < keep->facts.size() && keep->facts[from].valid && keep->facts[from].node_id == rn.id.value) {
        facts[i] = keep->facts[from];
      } else {
        facts[i] = a11y_tree::element_facts(*e, roles);
        facts[i].node_id = rn.id.value;
      }
    }
    const ElementFacts& ef = facts[i];
    const auto scroll_state = rt.scrolling().scrolls.empty() ? rt.scrolling().scrolls.end() : rt.scrolling().scrolls.find(rn.id);
    scroller[i] = scroll_state != rt.scrolling().scrolls.end() ? 1 : 0;
    NodeOffset rec;
    if (rn.parented()) {
      const NodeOffset& up = records[rn.parent];
      if (up.skip) {
        records[i].skip = true;
        continue;
      }
      rec = up;
      in_group[i] = in_group[rn.parent] | (facts[rn.parent].valid && facts[rn.parent].focus_group ? 1 : 0);
      // Laid-out boxes are where nodes sit in their scroll content, unscrolled: a container's
      // translation alone brings its descendants to where they show, so no offset accumulates.
      if (scroller[rn.parent] != 0) rec.inside_scroll = true;
    }
    const bool outside_scope = scope && !rt.focus().in_focus_scope(i, scope) && scope_ancestor[i] == 0;
    if (e == nullptr || ef.out || rn.leaving || rt.motion().scene.leaving(rn.id) || outside_scope) {
      rec.skip = true;
      records[i] = rec;
      continue;
    }
    const std::optional<a11y::Role> role =
        a11y_tree::role_from(rt, i, nullptr, ef.role_hash, ef.role_bits, scroller[i] != 0, ef.focusable, roles);
    if (!role) {
      records[i] = rec;  // flattened: its children hang from its nearest planned ancestor
      continue;
    }
    a11y_tree::PlanEntry entry;
    entry.node = i;
    entry.parent = rec.parent_entry;
    entry.offset = rec;
    entry.id = a11y_tree::element_id(rn.id.value);
    entry.role = *role;

    // The element's own inputs, then what the runtime holds of the node.
    std::uint64_t f = ef.fingerprint;
    f = fold(f, static_cast<std::uint64_t>(*role));
    f = fold(f, text_hash(rn.key));
    if (ef.names_descendant) {
      if (const auto target = rt.active_descendant(i)) f = fold(f, nodes[*target].id.value);
    }
    if (ef.has_text && i < rt.layout().text_layouts.size() && rt.layout().text_layouts[i]) {
      f = fold(f, bits(rt.layout().text_layouts[i]->width()) | static_cast<std::uint64_t>(rt.layout().text_layouts[i]->lines().size()) << 32);
    }
    if (ef.single_line && rn.key) {
      if (const auto it = rt.layout().single_line_offsets.find(*rn.key); it != rt.layout().single_line_offsets.end()) f = fold(f, bits(it->second));
    }
    // Whether focus could reach the node matters only to what can take focus.
    f = fold(f, (in_group[i] != 0 ? 16 : 0) | (rt.focus().in_focus_scope(i, scope) ? 32 : 0) |
                    (ef.takes_focus && KeySteps::can_focus_but_exit(rt, i) ? 64 : 0));
    if (const auto s = scroll_state; s != rt.scrolling().scrolls.end()) {
      f = fold(fold(fold(fold(f, bits(s->second.x)), bits(s->second.y)), bits(s->second.x_max)), bits(s->second.y_max));
    }
    const Rect box = i < rt.layout().layouts.size() && rt.layout().layouts.size() == nodes.size() ? rt.layout().layouts[i].absolute : rn.box;
    f = fold(f, bits(static_cast<float>(a11y_tree::round32(box.x0 + rec.x))) << 32 |
                    bits(static_cast<float>(a11y_tree::round32(box.y0 + rec.y))));
    f = fold(f, bits(box.width()) << 32 | bits(box.height()));
    f = fold(f, (rec.inside_scroll ? 1ULL << 32 : 0) | bits(rt.window().pixel_scale));
    entry.fingerprint = f;  // the subtree's text and the row index follow below

    plan.edges.emplace_back(rec.parent_entry, entry.id);
    if (scroller[i] != 0) plan.scroll_containers.push_back({i, rec, static_cast<std::uint32_t>(plan.entries.size())});
    if (ef.position > 0 && ef.set_size > 0) plan.entries[rec.parent_entry].set_size = ef.set_size;
    if (rt.focus().focused_path && rn.path && *rn.path == *rt.focus().focused_path) {
      plan.focus = entry.id;
      if (rt.focus().focused_link && *rt.focus().focused_link < ef.links) plan.focus = a11y_tree::link_id(rn.id.value, *rt.focus().focused_link);
    }
    rec.parent_entry = static_cast<std::uint32_t>(plan.entries.size());
    records[i] = rec;
    plan.entries.push_back(std::move(entry));
  }

  // The subtree text hashes: a node's own value folded after its children's subtrees.
  std::vector<std::uint64_t> subtree(count, 0);
  for (std::uint32_t i = count; i-- > 0;) {
    subtree[i] = fold(subtree[i], facts[i].own_text);
    if (nodes[i].parented()) subtree[nodes[i].parent] = fold(subtree[nodes[i].parent], subtree[i]);
  }
  // The window's own inputs, then every entry completed with its children and set size.
  std::uint64_t w = 0;
  w = fold(w, rt.window().title.text ? hash_str(*rt.window().title.text) : 0);
  w = fold(w, rt.hover().help_tip ? hash_str(*rt.hover().help_tip) : 0);
  w = fold(w, bits(rt.window().width) << 32 | bits(rt.window().height));
  w = fold(w, bits(rt.window().pixel_scale));
  plan.entries[0].fingerprint = w;
  std::vector<std::uint64_t> children(plan.entries.size(), 0);
  for (const auto& [parent, child] : plan.edges) children[parent] = fold(children[parent], child);
  for (std::size_t k = 0; k < plan.entries.size(); ++k) {
    auto& entry = plan.entries[k];
    if (!entry.window) {
      entry.fingerprint = fold(entry.fingerprint, subtree[entry.node]);
      if (const auto row = A11ySteps::a11y_row_index(rt, entry.node)) entry.fingerprint = fold(entry.fingerprint, *row + 1);
    }
    const std::uint64_t rot = entry.fingerprint << 5 | entry.fingerprint >> 59;
    const std::uint64_t c = (children[k] ^ rot) * 0x517cc1b727220a95ULL;
    entry.fingerprint = fold(c, entry.set_size ? *entry.set_size + 1 : 0);
  }
  if (keep != nullptr) {
    keep->facts = std::move(facts);
    keep->facts_of.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) keep->facts_of[i] = i;
    keep->facts_generation = rt.arena().arena_generation;
  }
  return plan;
}

}  // namespace a11y_parts

a11y_tree::A11yPlan RuntimeCore::a11y_plan() const { return a11y_parts::make_plan(*this, nullptr); }

namespace a11y_parts {

// Builds the marked entries' nodes, each with its entry's fingerprint; text runs and links
// follow their element.
struct Built {
  std::vector<std::pair<NodeId, a11y::Node>> nodes;
  std::vector<std::uint64_t> fingerprints;  // per built node; text runs and links repeat their element's
};

void assemble(const RuntimeCore& rt, const a11y_tree::A11yPlan& plan, const std::vector<std::uint8_t>& marked,
              const std::string& window_name, Built& out) {
  using a11y::Role;
  out.nodes.reserve(out.nodes.size() + plan.entries.size() + 1);
  out.fingerprints.reserve(out.fingerprints.size() + plan.entries.size() + 1);
  // Children lists only for the entries built: an update that rebuilds a few nodes of a large
  // window allocates a few lists, not one per entry.
  constexpr std::uint32_t kUnbuilt = ~std::uint32_t{0};
  std::vector<std::uint32_t> slot(plan.entries.size(), kUnbuilt);
  std::uint32_t slots = 0;
  for (std::size_t k = 0; k < plan.entries.size(); ++k) {
    if (marked[k] != 0) slot[k] = slots++;
  }
  std::vector<std::vector<NodeId>> lists(slots);
  for (const auto& [parent, child] : plan.edges) {
    if (slot[parent] != kUnbuilt) lists[slot[parent]].push_back(child);
  }
  for (std::size_t k = 0; k < plan.entries.size(); ++k) {
    if (marked[k] == 0) continue;
    std::vector<NodeId>& children = lists[slot[k]];
    const auto& entry = plan.entries[k];
    if (entry.window) {
      a11y::Node window;
      window.role = Role::Window;
      window.transform = a11y::Affine{rt.window().pixel_scale, 0.0, 0.0, rt.window().pixel_scale, 0.0, 0.0};
      window.bounds = a11y::Rect{0.0, 0.0, a11y_tree::round32(rt.window().width), a11y_tree::round32(rt.window().height)};
      const std::string& name = rt.window().title.text ? *rt.window().title.text : window_name;
      if (!name.empty()) window.label = name;
      window.children = std::move(children);
      if (rt.hover().help_tip) {
        a11y::Node tip;
        tip.role = Role::Tooltip;
        tip.label = *rt.hover().help_tip;
        window.children.push_back(a11y::kTooltipId);
        out.nodes.emplace_back(a11y::kTooltipId, std::move(tip));
        out.fingerprints.push_back(entry.fingerprint);
      }
      if (entry.set_size) window.set_size = entry.set_size;
      out.nodes.emplace_back(a11y::kWindowId, std::move(window));
      out.fingerprints.push_back(entry.fingerprint);
      continue;
    }
    const std::uint32_t n = entry.node;
    a11y::Node node = A11ySteps::a11y_node(rt, n, entry.role, entry.offset);
    // A virtual list counts all its rows, mounted or not, and each mounted row knows its place.
    if (rt.arena().nodes[n].path) {
      for (const auto& [path, list] : rt.virtual_rows().virtual_lists) {
        if (path == *rt.arena().nodes[n].path) node.set_size = list.rows();
      }
    }
    if (!node.position_in_set) node.position_in_set = A11ySteps::a11y_row_index(rt, n);
    if (entry.set_size) node.set_size = entry.set_size;
    const el::El& e = *rt.element_of(n);
    const std::uint64_t raw = rt.arena().nodes[n].id.value;
    std::vector<std::pair<NodeId, a11y::Node>> extra;
    const auto r = [](float v) { return a11y_tree::round32(static_cast<double>(v)); };
    const float ox = entry.offset.x;
    const float oy = entry.offset.y;
    if (wants_text_runs(e)) {
      if (auto lines = A11ySteps::a11y_text_lines(rt, n)) {
        const edit::TextEdit* ed = e.input_record ? e.input_record->editor.get() : nullptr;
        const std::string shown = ed != nullptr ? std::string(ed->display().text.view()) : std::string(e.text_part->text);
        const std::size_t runs = std::min(lines->size(), a11y_tree::kMaxLines);
        for (std::size_t i = 0; i < runs; ++i) {
          const auto& line = (*lines)[i];
          a11y::Node run;
          run.role = Role::TextRun;
          if (line.start <= line.end && line.end <= shown.size() && base::unicode::is_char_boundary(shown, line.start) &&
              base::unicode::is_char_boundary(shown, line.end)) {
            run.value = shown.substr(line.start, line.end - line.start);
          } else {
            run.value = std::string();
          }
          run.bounds = a11y::Rect{r(ox + line.x), r(oy + line.y), r(ox + (line.x + line.width)), r(oy + (line.y + line.height))};
          run.character_lengths = line.char_lengths;
          run.character_positions = line.char_positions;
          run.character_widths = line.char_widths;
          run.word_starts = line.word_starts;
          extra.emplace_back(a11y_tree::line_id(raw, i), std::move(run));
        }
        if (ed != nullptr) {
          std::size_t anchor = ed->display_index(ed->anchor());
          std::size_t focus = ed->display_index(ed->focus());
          if (ed->preedit()) anchor = focus = ed->display_index(ed->focus());
          const auto pa = a11y_text::position(*lines, anchor);
          const auto pf = a11y_text::position(*lines, focus);
          // A position on a line that has no run of its own is not exposed.
          if (pa && pf && pa->first < runs && pf->first < runs) {
            node.text_selection = a11y::TextSelection{
                {a11y_tree::line_id(raw, pa->first), static_cast<std::uint32_t>(pa->second)},
                {a11y_tree::line_id(raw, pf->first), static_cast<std::uint32_t>(pf->second)}};
          }
        }
      }
    }
    if (e.text_part && !e.text_part->links.empty() && !e.text_part->concealed) {
      const auto boxes = rt.link_boxes(n, rt.arena().nodes[n].box);
      const bool live = !e.a11y.disabled && rt.focus().in_focus_scope(n, KeySteps::focus_scope(rt));
      const bool focusable = ((e.focus_part && e.focus_part->focusable) || e.input_record) && KeySteps::can_focus(rt, n);
      const std::size_t links = std::min(e.text_part->links.size(), a11y_tree::kMaxLinks);
      for (std::size_t i = 0; i < links; ++i) {
        std::optional<Rect> box;
        for (const auto& [index, b] : boxes) {
          if (index != i) continue;
          box = box ? Rect{std::min(box->x0, b.x0), std::min(box->y0, b.y0), std::max(box->x1, b.x1), std::max(box->y1, b.y1)} : b;
        }
        if (!box) continue;
        const auto& link = e.text_part->links[i];
        a11y::Node ln;
        ln.role = Role::Link;
        const auto slice = e.text_part->source_slice(link.start, link.end);
        ln.label = link.help ? *link.help : slice ? std::string(*slice) : std::string();
        ln.author_id = link.target;
        if (link.target.find("://") != std::string::npos) ln.url = link.target;
        ln.bounds = a11y::Rect{r(ox + box->x0), r(oy + box->y0), r(ox + box->x1), r(oy + box->y1)};
        if (live) {
          if (e.text_part->on_link) ln.add_action(a11y::Action::Click);
          if (focusable) ln.add_action(a11y::Action::Focus);
          if (e.text_part->extras && e.text_part->extras->on_link_secondary) ln.add_action(a11y::Action::ShowContextMenu);
        }
        extra.emplace_back(a11y_tree::link_id(raw, i), std::move(ln));
      }
    }
    std::vector<NodeId> kids;
    kids.reserve(extra.size() + children.size());
    for (const auto& [id, _] : extra) kids.push_back(id);
    kids.insert(kids.end(), children.begin(), children.end());
    node.children = std::move(kids);
    out.nodes.emplace_back(entry.id, std::move(node));
    out.fingerprints.push_back(entry.fingerprint);
    for (auto& x : extra) {
      out.nodes.push_back(std::move(x));
      out.fingerprints.push_back(entry.fingerprint);
    }
  }
}

a11y_tree::FrameSignature signature_of(const RuntimeCore& rt) {
  a11y_tree::FrameSignature s;
  s.commits = rt.arena().commit_count;
  for (const auto& [id, state] : rt.scrolling().scrolls) {
    s.scroll += (id.value * 0x9E3779B97F4A7C15ULL) ^ (bits(static_cast<float>(state.x)) << 32) ^
                bits(static_cast<float>(state.y));
  }
  if (rt.focus().focused_path) {
    s.focus = hash_str(*rt.focus().focused_path) ^ (rt.focus().focused_link ? (*rt.focus().focused_link + 1ULL) << 48 : 0);
  }
  s.title = rt.window().title.text ? hash_str(*rt.window().title.text) : 0;
  s.tooltip = rt.hover().help_tip ? hash_str(*rt.hover().help_tip) : 0;
  s.width = std::bit_cast<std::uint32_t>(rt.window().width);
  s.height = std::bit_cast<std::uint32_t>(rt.window().height);
  s.scale = std::bit_cast<std::uint32_t>(rt.window().pixel_scale);
  return s;
}

// What a node differs in for the scroll-only update: anything but its children and set size.
bool same_but_children(a11y::Node a, const a11y::Node& b) {
  a.children = b.children;
  a.set_size = b.set_size;
  return a == b;
}

NodeId focus_of(const RuntimeCore& rt, const a11y_tree::A11yCache& cache) {
  if (!rt.focus().focused_path) return a11y::kWindowId;
  const auto n = rt.find_path(*rt.focus().focused_path);
  if (!n) return a11y::kWindowId;
  NodeId id = a11y_tree::element_id(rt.arena().nodes[*n].id.value);
  const el::El* e = rt.element_of(*n);
  if (rt.focus().focused_link && e != nullptr && e->text_part && *rt.focus().focused_link < e->text_part->links.size()) {
    id = a11y_tree::link_id(rt.arena().nodes[*n].id.value, *rt.focus().focused_link);
  }
  return cache.nodes.contains(id) ? id : a11y::kWindowId;
}

}  // namespace a11y_parts

std::optional<a11y::TreeUpdate> RuntimeCore::accessibility_tree() {
  using namespace a11y_parts;
  if (!accessibility_.a11y_cache || arena_.nodes.empty() || layout_.layouts.size() != arena_.nodes.size()) return std::nullopt;
  a11y_tree::A11yCache& cache = *accessibility_.a11y_cache;
  const a11y_tree::FrameSignature sig = signature_of(*this);
  if (!cache.forced && cache.last_signature) {
    if (*cache.last_signature == sig) return std::nullopt;
    a11y_tree::FrameSignature only_scroll = *cache.last_signature;
    only_scroll.scroll = sig.scroll;
    if (only_scroll == sig) {
      // Only offsets moved: the scroll containers are sent again, and nothing else.
      a11y::TreeUpdate update;
      for (const auto& container : cache.scroll_containers) {
        if (container.node >= arena_.nodes.size()) continue;
        const auto role = A11ySteps::a11y_role(*this, container.node);
        if (!role) continue;
        a11y::Node node = A11ySteps::a11y_node(*this, container.node, *role, container.offset);
        const NodeId id = a11y_tree::element_id(arena_.nodes[container.node].id.value);
        const auto it = cache.nodes.find(id);
        if (it == cache.nodes.end()) continue;
        node.children = it->second.node.children;
        node.set_size = it->second.node.set_size;
        if (!same_but_children(node, it->second.node)) {
          it->second.node = node;
          update.nodes.emplace_back(id, std::move(node));
        }
        it->second.fingerprint += 1;  // the next full update rebuilds it
        if (container.entry < cache.plan_fingerprints.size()) cache.plan_fingerprints[container.entry] += 1;
      }
      cache.last_signature = sig;
      cache.structure_changed = false;
      cache.geometry_changed = !update.nodes.empty();
      update.focus = focus_of(*this, cache);
      return update;
    }
  }
  const bool forced = cache.forced;
  const a11y_tree::A11yPlan plan = make_plan(*this, &cache);
  // One look-up per entry marks it and stamps what it keeps: its cached node and, when it is not
  // rebuilt, its text runs and links. Stamping before the build is safe because every built node
  // joins the cache with the same stamp.
  const std::uint32_t gen = ++cache.generation;
  const bool rebuild_all = forced || cache.nodes.empty();
  std::size_t stamped = 0;
  const auto stamp = [&](a11y_tree::CachedNode& c) {
    if (c.generation != gen) ++stamped;
    c.generation = gen;
  };
  std::vector<std::uint8_t> marked(plan.entries.size(), 0);
  // The same entries as last time: the fingerprints are compared by position, and only the
  // rebuilt nodes' cache entries are read below.
  bool same_entries = !rebuild_all && cache.plan_ids.size() == plan.entries.size();
  for (std::size_t k = 0; same_entries && k < plan.entries.size(); ++k) same_entries = cache.plan_ids[k] == plan.entries[k].id;
  for (std::size_t k = 0; same_entries && k < plan.entries.size(); ++k) {
    marked[k] = cache.plan_fingerprints[k] != plan.entries[k].fingerprint ? 1 : 0;
  }
  for (std::size_t k = 0; !same_entries && k < plan.entries.size(); ++k) {
    const auto it = cache.nodes.find(plan.entries[k].id);
    if (it == cache.nodes.end()) {
      marked[k] = 1;
      continue;
    }
    stamp(it->second);
    marked[k] = rebuild_all || it->second.fingerprint != plan.entries[k].fingerprint ? 1 : 0;
    if (marked[k] != 0) continue;
    for (NodeId child : it->second.node.children) {
      if ((child & 0xFFFFU) == 0) continue;
      if (auto c = cache.nodes.find(child); c != cache.nodes.end()) stamp(c->second);
    }
  }
  if (hover_.help_tip && !same_entries) {
    if (auto it = cache.nodes.find(a11y::kTooltipId); it != cache.nodes.end()) stamp(it->second);
  }
  Built built;
  assemble(*this, plan, marked, cache.window_name, built);

  cache.last_signature = sig;
  cache.forced = false;
  const std::size_t size_before = cache.nodes.size();
  std::vector<NodeId> gone;
  bool structure = false;
  bool geometry = false;
  for (std::size_t k = 0; k < built.nodes.size(); ++k) {
    const auto& [id, node] = built.nodes[k];
    auto it = cache.nodes.find(id);
    if (it == cache.nodes.end()) {
      structure = true;
      cache.nodes.emplace(id, a11y_tree::CachedNode{node, built.fingerprints[k], gen});
      ++stamped;
      continue;
    }
    const bool same_children = it->second.node.children == node.children;
    structure = structure || !same_children;
    geometry = geometry || it->second.node.bounds != node.bounds || it->second.node.transform != node.transform;
    // With the same entries, what can go is a rebuilt node's text runs, links and tooltip that
    // its new children no longer list.
    if (same_entries && !same_children) {
      std::vector<NodeId> kept;
      for (NodeId child : node.children) {
        if ((child & 0xFFFFU) != 0) kept.push_back(child);
      }
      std::ranges::sort(kept);
      for (NodeId child : it->second.node.children) {
        if ((child & 0xFFFFU) != 0 && !std::ranges::binary_search(kept, child)) gone.push_back(child);
      }
    }
    stamp(it->second);
    it->second.node = node;
    it->second.fingerprint = built.fingerprints[k];
  }
  // The sweep walks the whole cache only when something in it went unstamped.
  if (same_entries) {
    // A run or link id belongs to one element, so no other node built now can hold it.
    for (NodeId id : gone) cache.nodes.erase(id);
  } else if (stamped != cache.nodes.size()) {
    std::erase_if(cache.nodes, [&](const auto& item) { return item.second.generation != gen; });
  }
  cache.structure_changed = structure || cache.nodes.size() != size_before;
  cache.geometry_changed = geometry;
  cache.scroll_containers = plan.scroll_containers;
  cache.plan_ids.resize(plan.entries.size());
  cache.plan_fingerprints.resize(plan.entries.size());
  for (std::size_t k = 0; k < plan.entries.size(); ++k) {
    cache.plan_ids[k] = plan.entries[k].id;
    cache.plan_fingerprints[k] = plan.entries[k].fingerprint;
  }

  a11y::TreeUpdate update;
  update.nodes = std::move(built.nodes);
  if (forced) update.tree = a11y_tree::tree_info();
  update.focus = plan.focus;
  return update;
}

a11y::TreeUpdate RuntimeCore::full_accessibility_tree() const {
  using namespace a11y_parts;
  const a11y_tree::A11yPlan plan = a11y_plan();
  Built built;
  assemble(*this, plan, std::vector<std::uint8_t>(plan.entries.size(), 1),
                       accessibility_.a11y_cache ? accessibility_.a11y_cache->window_name : std::string(), built);
  a11y::TreeUpdate update;
  update.nodes = std::move(built.nodes);
  update.tree = a11y_tree::tree_info();
  update.focus = plan.focus;
  return update;
}

void RuntimeCore::activate_accessibility(std::string window_name) {
  if (!accessibility_.a11y_cache) accessibility_.a11y_cache = std::make_unique<a11y_tree::A11yCache>();
  accessibility_.a11y_cache->window_name = std::move(window_name);
  accessibility_.a11y_cache->forced = true;
  accessibility_.a11y_cache->last_signature.reset();
}

void RuntimeCore::drop_accessibility() { accessibility_.a11y_cache.reset(); }

std::optional<std::size_t> A11ySteps::a11y_row_index(const RuntimeCore& rt, std::uint32_t n) {
  const types::Node& rn = rt.arena_.nodes[n];
  if (!rn.parented() || !rn.key || !rt.arena_.nodes[rn.parent].path) return std::nullopt;
  const std::string_view parent = *rt.arena_.nodes[rn.parent].path;
  for (const auto& [path, list] : rt.virtual_rows_.virtual_lists) {
    if (path == parent) return list.index_of(*rn.key);
  }
  return std::nullopt;
}

}  // namespace kivra::runtime
