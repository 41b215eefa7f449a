// The element listing's kept facts and kept result: the facts each node's element gives the
// listing, noted by the commit and the sweep, and the last listing, answered again while the
// window has not changed since.

#include "kivra/runtime/listing/elements_kept.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"

namespace kivra::runtime {

namespace {

// Mixes one more word into a stamp's word.
constexpr std::uint64_t listing_stamp_mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ULL; }

std::uint64_t listing_float_bits(float f) { return std::bit_cast<std::uint32_t>(f); }

}  // namespace

ListedFact::ListedFact(const el::El* element) : built(element) {
  if (element == nullptr) return;
  ListedFact& f = *this;
  const el::El& e = *element;
  f.label = e.label_text ? &*e.label_text : nullptr;
  f.role = e.role;
  f.static_name = e.static_name;
  f.intent = static_cast<std::uint16_t>(elements::intent(e));
  f.level = e.a11y.level;
  f.expanded = e.a11y.expanded;
  f.disabled = e.a11y.disabled;
  f.concealed = e.a11y.is_private || (e.text_part && e.text_part->concealed);
  f.drag_out = e.handlers && e.handlers->rare && static_cast<bool>(e.handlers->rare->on_drag_start);
  f.takes_focus = (e.focus_part && e.focus_part->focusable) || e.input;
  if (e.focus_part) {
    f.item_selected = e.focus_part->selected;
    f.highlight = static_cast<bool>(e.focus_part->highlight);
  }
  f.has_text = static_cast<bool>(e.text_part);
  if (e.rare) {
    f.anchored = e.rare->anchor.get() != nullptr;
    if (e.rare->help_text) f.help = &*e.rare->help_text;
    f.help_when_cut = e.rare->help_when_cut;
    f.has_names = e.rare->inherited_names.has_value();
  }
  const el::VisualBlock& v = e.visual;
  f.draws_box = v.fill.a > 0.0F || (v.border_width > 0.0F && v.border_color.a > 0.0F);
  f.entry_flags = elements::flag_bits(false, false, false, f.disabled, false, false, false, false, false, false, f.drag_out,
                                      f.item_selected);
}

std::pair<const char*, const char*> listed_names_of(const el::El& e) { return *e.rare->inherited_names; }

color::Color listed_text_color_of(const el::El& e) { return e.text_part->color.value_or(color::Color{0, 0, 0, 1}); }

namespace {

// The earlier row that names node `id`: the row at `guess`, or one a few rows away when nodes
// came or went in front of it. None when no row near names it. A node's id names one path for as
// long as the window lives, so that the row's path is the node's without being compared.
std::optional<std::size_t> earlier_row(std::span<const ListedFact> before, std::span<const types::NodeId> ids,
                                       std::size_t guess, types::NodeId id) {
  // Rows a commit or sweep shifts move by a few places at a time; further away, the texts are
  // copied again, as for a new node.
  constexpr std::size_t kNear = 4;
  const auto holds = [&](std::size_t j) { return j < before.size() && j < ids.size() && ids[j] == id && before[j].noted; };
  if (holds(guess)) return guess;
  for (std::size_t d = 1; d <= kNear; ++d) {
    if (holds(guess + d)) return guess + d;
    if (guess >= d && holds(guess - d)) return guess - d;
  }
  return std::nullopt;
}

// Whether `text` reads as the C text `word`, compared without measuring `word` first.
bool reads_as(const elements::ListedString& text, const char* word) {
  const std::string_view t = text.view();
  return std::strncmp(word, t.data(), t.size()) == 0 && word[t.size()] == '\0';
}

// The role text a row lists: its element's, or the one of a node without.
const char* listed_role_word(const ListedFact& row) {
  return row.built != nullptr && row.role != nullptr ? row.role : kListedGroupRole;
}

}  // namespace

void RuntimeCore::note_listed_facts() const {
  if (listing_.listed_facts && listing_.listed_facts->current(*this)) {
    listing_.listed_facts->listed = true;
    return;
  }
  if (!listing_.listed_facts) listing_.listed_facts = std::make_shared<records::Listing::ListedFacts>();
  records::Listing::ListedFacts& facts = *listing_.listed_facts;
  // The facts are read from the elements again, since a commit may change any element; the texts
  // of a node whose texts did not change point where its earlier row pointed, so that a commit
  // that changed a few nodes copies the texts of those alone. A long chain of earlier texts
  // holds texts no row reads any more: past a few commits everything is copied afresh.
  constexpr std::uint32_t kEarlierTexts = 8;
  std::vector<ListedFact>& before = facts.spare;
  before.swap(facts.rows);
  std::vector<types::NodeId>& before_ids = facts.spare_ids;
  before_ids.swap(facts.ids);
  const bool reuse = facts.texts && facts.texts->depth() < kEarlierTexts && !before.empty();
  if (!reuse) before.clear();
  // Each row is made from its element where it goes, without being set to a blank row first.
  facts.rows.clear();
  facts.rows.reserve(arena_.nodes.size());
  facts.ids.clear();
  facts.ids.reserve(arena_.nodes.size());
  // Most paths, keys and roles are short: one block holds the texts more often than not.
  constexpr std::size_t kNotedBytesPerNode = 48;
  auto texts = std::make_shared<elements::ListedTexts>();
  if (!reuse) texts->reserve(arena_.nodes.size() * kNotedBytesPerNode);
  bool reused = false;
  // Where the earlier rows stand against the arena's: nodes that came or went in front of a
  // node move it.
  std::ptrdiff_t shift = 0;
  // Runs of elements share a role text: it is kept once for the run.
  const char* role_of = nullptr;
  elements::ListedString role;
  // While the retained tree lists the arena, each node's element is its committed one.
  const BuiltNode* built = commit_.retained_tree.nodes.size() == arena_.nodes.size() ? commit_.retained_tree.nodes.data() : nullptr;
  // The runs the commit that made this arena took over whole from the arena the earlier rows were
  // noted for, unchanged elements and nodes alike (rows a memo handed back, kept rows of a list):
  // their rows are taken over whole, without reading the elements.
  const bool handed_from_last = reuse && facts.commit + 1 == arena_.commit_count && facts.arena + 1 == arena_.arena_generation;
  const bool handed = handed_from_last && facts.handed_commit == arena_.commit_count;
  const std::span<const memo_reuse::ReusedSpan> runs =
      handed ? std::span<const memo_reuse::ReusedSpan>(facts.handed) : std::span<const memo_reuse::ReusedSpan>{};
  std::size_t next_run = 0;
  // The nodes the same commit found unchanged, whose new elements read as their earlier rows:
  // those rows are taken over with the new elements in them.
  const bool kept = handed_from_last && facts.kept_commit == arena_.commit_count && built != nullptr;
  const std::span<const memo_reuse::ReusedSpan> kept_runs =
      kept ? std::span<const memo_reuse::ReusedSpan>(facts.kept) : std::span<const memo_reuse::ReusedSpan>{};
  std::size_t next_kept = 0;
  // Whether a text was kept into the new texts: while none was, every row reads the earlier ones.
  bool wrote = false;
  const auto into = [&]() -> elements::ListedTexts& {
    wrote = true;
    return *texts;
  };
  // The texts of new row `row` of node `node`, each an earlier row's while it reads the same.
  // Worked in line: as a call it cost a listing noted from nothing a tenth of its time.
  const auto note_texts = [&](ListedFact& row, const types::Node& node, const el::El* element,
                              const ListedFact* was) __attribute__((always_inline)) {
    const char* role_word = listed_role_word(row);
    if (element != nullptr) {
      // The namespace and the colour are kept as the texts are: an earlier row's while the same.
      if (row.has_names) {
        const std::pair<const char*, const char*> names = listed_names_of(*element);
        row.names = was != nullptr && was->names && *was->names == names ? was->names : into().keep_value(names);
      }
      if (row.has_text) {
        const color::Color colour = listed_text_color_of(*element);
        const bool same = was != nullptr && was->text_color && std::memcmp(&*was->text_color, &colour, sizeof colour) == 0;
        row.text_color = same ? was->text_color : into().keep_value(colour);
      }
    }
    if (was != nullptr) {
      // Each text the earlier row holds is taken over when it reads the same.
      row.path = was->path;
      row.key = was->key == node.key ? was->key : into().keep_text(node.key);
      if (row.label != nullptr) row.label_text = was->label_text == *row.label ? was->label_text : into().keep_text(*row.label);
      if (row.help != nullptr) row.help_text = was->help_text == *row.help ? was->help_text : into().keep_text(*row.help);
      if (reads_as(was->role_text, role_word)) {
        row.role_text = was->role_text;
      } else {
        row.role_text = into().keep(role_word);
      }
      reused = true;
    } else {
      if (node.path) row.path = into().keep(*node.path);
      row.key = into().keep_text(node.key);
      if (row.label != nullptr) row.label_text = into().keep_text(*row.label);
      if (row.help != nullptr) row.help_text = into().keep_text(*row.help);
      if (role_word != role_of) {
        role = into().keep(role_word);
        role_of = role_word;
      }
      row.role_text = role;
    }
    row.noted = true;
    row.steps_plainly = row.built != nullptr && !row.anchored;
    row.plain = !row.takes_focus && row.help == nullptr;
  };
  // While every node stands where its earlier row does, the rows are noted over the earlier
  // ones in place: a node kept by the commit then only takes its new element, instead of its row
  // being copied whole.
  // The commit matched each kept node's id to its earlier row's: the others are compared here.
  bool in_place = kept && before.size() == arena_.nodes.size() && before_ids.size() == arena_.nodes.size() &&
                  std::ranges::all_of(runs, [](const memo_reuse::ReusedSpan& run) { return run.old_start == run.new_start; });
  std::size_t from = 0;
  for (const memo_reuse::ReusedSpan& run : kept_runs) {
    if (!in_place) break;
    in_place = run.old_start == run.new_start && run.new_start >= from && run.new_start + run.count <= arena_.nodes.size();
    for (; in_place && from < run.new_start; ++from) in_place = before_ids[from] == arena_.nodes[from].id;
    from = run.new_start + run.count;
  }
  for (; in_place && from < arena_.nodes.size(); ++from) in_place = before_ids[from] == arena_.nodes[from].id;
  if (in_place) {
    facts.rows.swap(before);
    facts.ids.swap(before_ids);
    // The commit's node pass gave each kept row, all at their places, its new element as it
    // found it unchanged: the nodes between the kept runs are the ones left.
    const auto note_upto = [&](std::uint32_t end) {
      for (std::uint32_t i = static_cast<std::uint32_t>(from); i < end; ++i) {
        const el::El* element = &built[i].element();
        ListedFact& row = facts.rows[i];
        // A row a memo handed back is its element's already.
        while (next_run < runs.size() && runs[next_run].new_start + runs[next_run].count <= i) ++next_run;
        if (next_run < runs.size() && runs[next_run].new_start <= i && row.noted && row.built == element) {
          reused = true;
          continue;
        }
        const types::Node& node = arena_.nodes[i];
        const ListedFact was = row;
        row = ListedFact(element);
        note_texts(row, node, element, was.noted && node.path && node.id.value != 0 ? &was : nullptr);
      }
    };
    from = 0;
    for (const memo_reuse::ReusedSpan& run : kept_runs) {
      note_upto(static_cast<std::uint32_t>(run.new_start));
      from = run.new_start + run.count;
      reused = reused || run.count > 0;
    }
    note_upto(static_cast<std::uint32_t>(arena_.nodes.size()));
  }
  for (std::uint32_t i = 0; !in_place && i < arena_.nodes.size(); ++i) {
    const types::Node& node = arena_.nodes[i];
    const el::El* element = built != nullptr ? &built[i].element() : listed_element(*this, i);
    while (next_run < runs.size() && runs[next_run].new_start + runs[next_run].count <= i) ++next_run;
    if (next_run < runs.size() && runs[next_run].new_start <= i) {
      const std::size_t j = runs[next_run].old_start + (i - runs[next_run].new_start);
      // The element moved over is the one the earlier row was noted from, at its address.
      if (j < before.size() && j < before_ids.size() && before[j].noted && before_ids[j] == node.id &&
          before[j].built == element) {
        facts.rows.push_back(before[j]);
        facts.ids.push_back(node.id);
        shift = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(i);
        reused = true;
        continue;
      }
    }
    while (next_kept < kept_runs.size() && kept_runs[next_kept].new_start + kept_runs[next_kept].count <= i) ++next_kept;
    if (next_kept < kept_runs.size() && kept_runs[next_kept].new_start <= i) {
      const std::size_t j = kept_runs[next_kept].old_start + (i - kept_runs[next_kept].new_start);
      if (j < before.size() && j < before_ids.size() && before[j].noted && before_ids[j] == node.id) {
        ListedFact& row = facts.rows.emplace_back(before[j]);
        facts.ids.push_back(node.id);
        // Only where the row points into its element changes: the element's label and help,
        // which a noted row reads only for whether it has them.
        row.built = element;
        if (row.label != nullptr) row.label = &*element->label_text;
        if (row.help != nullptr) row.help = &*element->rare->help_text;
        shift = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(i);
        reused = true;
        continue;
      }
    }
    ListedFact& row = facts.rows.emplace_back(element);
    facts.ids.push_back(node.id);
    const ListedFact* was = nullptr;
    // A node without an id of its own (an arena standing in for a build) is never matched.
    if (reuse && node.path && node.id.value != 0) {
      const std::ptrdiff_t guess = static_cast<std::ptrdiff_t>(i) + shift;
      if (const auto j = earlier_row(before, before_ids, guess < 0 ? 0 : static_cast<std::size_t>(guess), node.id)) {
        was = &before[*j];
        shift = static_cast<std::ptrdiff_t>(*j) - static_cast<std::ptrdiff_t>(i);
      }
    }
    note_texts(row, node, element, was);
  }
  // A noting that kept no text of its own leaves the earlier texts as they are, so that commits
  // that change no text do not lengthen their chain towards a noting from nothing.
  if (!reused || wrote) {
    if (reused) texts->hold_earlier(std::move(facts.texts));
    facts.texts = std::move(texts);
  }
  before.clear();
  before_ids.clear();
  facts.commit = arena_.commit_count;
  facts.arena = arena_.arena_generation;
  facts.looks_noted = false;
  facts.intents_noted = false;
  facts.walked = false;
  facts.listed = true;
}

namespace {

// Whether `row`, noted from an earlier element of `node`, is the row a noting of element `e`
// gives, texts and all, apart from where it points into the element.
bool reads_as_row(const ListedFact& row, const el::El& e, const types::Node& node) {
  const ListedFact f(&e);
  // Role and trace names are static texts: the same pointer is the same text.
  if (f.role != row.role || f.static_name != row.static_name || f.intent != row.intent || f.level != row.level ||
      f.expanded != row.expanded) {
    return false;
  }
  if (f.has_names != row.has_names || f.has_text != row.has_text || f.concealed != row.concealed ||
      f.disabled != row.disabled || f.drag_out != row.drag_out || f.takes_focus != row.takes_focus ||
      f.item_selected != row.item_selected || f.highlight != row.highlight || f.help_when_cut != row.help_when_cut ||
      f.draws_box != row.draws_box || f.anchored != row.anchored) {
    return false;
  }
  if ((f.label == nullptr) != (row.label == nullptr) || (f.label != nullptr && !(row.label_text == *f.label))) return false;
  if ((f.help == nullptr) != (row.help == nullptr) || (f.help != nullptr && !(row.help_text == *f.help))) return false;
  if (f.has_names && !(row.names && *row.names == listed_names_of(e))) return false;
  if (f.has_text) {
    const color::Color colour = listed_text_color_of(e);
    if (!row.text_color || std::memcmp(&*row.text_color, &colour, sizeof colour) != 0) return false;
  }
  return row.key == node.key;
}

}  // namespace

void keep_listed_row(const RuntimeCore& rt, std::uint32_t now_at, std::size_t was_at, const el::El& then, const el::El& now) {
  if (!rt.listing().listed_facts) return;
  records::Listing::ListedFacts& facts = *rt.listing().listed_facts;
  // The rows must be the arena's the commit started from, which it numbers on when it ends.
  if (facts.commit + 1 != rt.arena().commit_count || facts.arena != rt.arena().arena_generation) return;
  if (facts.kept_commit != rt.arena().commit_count) {
    facts.kept.clear();
    facts.kept_commit = rt.arena().commit_count;
  }
  if (was_at >= facts.rows.size() || was_at >= facts.ids.size() || now_at >= rt.arena().nodes.size()) return;
  ListedFact& row = facts.rows[was_at];
  const types::Node& node = rt.arena().nodes[now_at];
  if (!row.noted || row.built != &then || facts.ids[was_at] != node.id) return;
  // A moved element is the one the row was noted from, unchanged: only the node's key can differ.
  if (&then == &now ? !(row.key == node.key) : !reads_as_row(row, now, node)) return;
  // A row at its place is the new arena's row once it points into `now`, which the retained tree
  // holds from here on: it is taken over now, while the commit has it at hand. Only where the row
  // points into its element changes: the element's label and help, which a noted row reads only
  // for whether it has them. A noting that cannot take kept rows over reads `then`'s row for its
  // texts alone, which are the same.
  if (now_at == was_at) {
    row.built = &now;
    if (row.label != nullptr) row.label = &*now.label_text;
    if (row.help != nullptr) row.help = &*now.rare->help_text;
  }
  if (!facts.kept.empty()) {
    memo_reuse::ReusedSpan& last = facts.kept.back();
    if (last.new_start + last.count == now_at && last.old_start + last.count == was_at) {
      ++last.count;
      return;
    }
  }
  facts.kept.push_back(memo_reuse::ReusedSpan{now_at, was_at, 1, true, false, true});
}

void note_committed_facts(const RuntimeCore& rt) {
  if (!rt.listing().listed_facts) return;
  records::Listing::ListedFacts& facts = *rt.listing().listed_facts;
  if (!facts.listed || facts.commit + 1 != rt.arena().commit_count || facts.arena + 1 != rt.arena().arena_generation) return;
  rt.note_listed_facts();
  // Noted for a listing that may never come: the commit after notes nothing until one reads them.
  facts.listed = false;
}

void hand_listing_runs(const RuntimeCore& rt, std::span<const memo_reuse::ReusedSpan> runs) {
  if (!rt.listing().listed_facts) return;
  records::Listing::ListedFacts& facts = *rt.listing().listed_facts;
  facts.handed.clear();
  for (const memo_reuse::ReusedSpan& run : runs) {
    if (run.moved && run.unchanged && run.count > 0) facts.handed.push_back(run);
  }
  facts.handed_commit = rt.arena().commit_count;
}

ListingStamp ListingStamp::of(const RuntimeCore& rt) {
  ListingStamp s;
  s.generation = rt.listing().listing_generation;
  s.commits = rt.arena().commit_count;
  s.arena = rt.arena().arena_generation;
  s.frames = rt.frame().moving_frames;
  s.paints = rt.frame().paint_builds;
  s.focus_moves = rt.focus().focus_moves;
  s.links = rt.motion().scene.store.links();
  s.departures = rt.motion().scene.departures();
  s.presents = rt.motion().scene.presents();
  s.track_writes = rt.motion().scene.store.edits();
  s.scene_size = rt.motion().scene.size();
  s.nodes = rt.arena().nodes.size();
  s.arena_data = rt.arena().nodes.data();
  // The clock reaches an entry through the loops' phases alone.
  if (!rt.motion().loops.empty()) {
    s.scene_time = rt.motion().scene.time();
    s.now = rt.clock().now;
  }
  s.width = rt.window().width;
  s.height = rt.window().height;
  s.pixel_scale = rt.window().pixel_scale;
  s.selection_anchor = rt.selection().selection.anchor_offset;
  s.selection_focus = rt.selection().selection.focus_offset;
  s.selecting = rt.selection().selection.selecting;
  s.focus_visible = rt.focus().focus_visible;
  s.reduced_motion = rt.window().reduced_motion;
  std::uint64_t tables = 0;
  for (const std::size_t n : {rt.flight().text_flights.size(), rt.flight().launches.launched.size(), rt.growth().grow_tracks.size(), rt.growth().row_tracks.size(),
                              rt.growth().stacks.size(), rt.motion().loops.size(), rt.scrolling().scrolls.size(), rt.virtual_rows().virtual_lists.size(),
                              rt.selection().selection.records.size()}) {
    tables = listing_stamp_mix(tables, n);
  }
  s.tables = tables;
  // The motion tables are small, and a tool may set them between frames: what the listing reads of
  // them is mixed in. First scroll offsets and flights.
  std::uint64_t moved = 0;
  for (const auto& [id, scroll] : rt.scrolling().scrolls) {
    moved = listing_stamp_mix(moved, id.value);
    moved = listing_stamp_mix(moved, std::bit_cast<std::uint64_t>(scroll.x));
    moved = listing_stamp_mix(moved, std::bit_cast<std::uint64_t>(scroll.y));
    moved = listing_stamp_mix(moved, scroll.scrolling ? 1 : 0);
  }
  for (const flight::TextFlight& f : rt.flight().text_flights) {
    for (const float v : {f.current.x, f.current.y, f.current.width, f.current.height, f.to.x, f.to.y, f.to.width,
                          f.to.height, f.current_clip.min_x, f.current_clip.min_y, f.current_clip.max_x,
                          f.current_clip.max_y, f.land_alpha}) {
      moved = listing_stamp_mix(moved, listing_float_bits(v));
    }
  }
  // What the listing reads of the growth and stack tables: whether each track or stack moves, and
  // the contents the slides hold.
  for (const auto& [id, track] : rt.growth().grow_tracks) moved = listing_stamp_mix(moved, id.value * 2 + (growth_unsettled(track) ? 1 : 0));
  for (const auto& [row, track] : rt.growth().row_tracks) moved = listing_stamp_mix(moved, row * 2 + (growth_unsettled(track) ? 1 : 0));
  for (const auto& [id, stack] : rt.growth().stacks) {
    moved = listing_stamp_mix(moved, id.value * 2 + (stack.moving ? 1 : 0));
    for (const content_slide::Slide& slide : stack.slides.slides) moved = listing_stamp_mix(moved, slide.content_id);
  }
  for (const auto& [id, loop] : rt.motion().loops) moved = listing_stamp_mix(moved, id.value);
  s.moved = moved;
  return s;
}

namespace {

// Listings written over one made afresh before the next is made afresh again: each keeps the
// texts of the entries it wrote beside the earlier ones.
constexpr std::uint32_t kPatchesPerListing = 32;

// Whether listing `keep`, made after the paint the last paint took its subtrees over from, may
// be written over in place for the window as it is now: nothing its entries read outside those
// subtrees' inputs moved but what the walk reads again.
bool patches_in_place(const RuntimeCore& rt, const records::Listing::ListingKeep& keep) {
  const paint::subtree_reuse::Kept& painted = rt.paint().subtrees;
  if (!keep.patchable || keep.patches >= kPatchesPerListing || !keep.listing.sole() || painted.took_from == 0) return false;
  // The kept listing answered for the paint the spans were taken from, and the last paint holds.
  if (keep.stamp.paints != painted.took_from || keep.stamp.commits != painted.took_from_commit || keep.stamp.arena != painted.took_from_arena) {
    return false;
  }
  if (rt.frame().paint_builds != painted.painted || rt.arena().commit_count != painted.painted_commit ||
      rt.arena().arena_generation != painted.painted_arena) {
    return false;
  }
  const ListingStamp now = ListingStamp::of(rt);
  const ListingStamp& was = keep.stamp;
  // Frame steps move the generation, and so does input: none came since either step. Every
  // commit moves the focus count, which the kept entries read only through the paths compared.
  // No track was written and the scene presented nothing since either paint: a node no track
  // moved at the paint shows its tracks' values as it did then.
  if (now.track_writes != painted.painted_edits || now.presents != painted.painted_presents ||
      was.track_writes != painted.took_from_edits || was.presents != painted.took_from_presents) {
    return false;
  }
  return keep.stepped && now.generation == rt.listing().stepped_generation && now.width == was.width && now.height == was.height &&
         now.pixel_scale == was.pixel_scale && now.selection_anchor == was.selection_anchor && now.selection_focus == was.selection_focus &&
         now.selecting == was.selecting && now.focus_visible == was.focus_visible && now.reduced_motion == was.reduced_motion &&
         now.tables == was.tables && now.moved == was.moved && keep.focused_path == rt.focus().focused_path &&
         keep.anchor_path == rt.selection().selection.anchor_path && keep.focus_path == rt.selection().selection.focus_path;
}

void stamp_keep(const RuntimeCore& rt, records::Listing::ListingKeep& keep) {
  keep.stamp = ListingStamp::of(rt);
  keep.focused_path = rt.focus().focused_path;
  keep.anchor_path = rt.selection().selection.anchor_path;
  keep.focus_path = rt.selection().selection.focus_path;
  keep.stepped = keep.stamp.generation == rt.listing().stepped_generation;
}

}  // namespace

elements::ElementListing RuntimeCore::elements() const {
  // Inside a frame step the window is half way between two states: nothing is kept.
  if (listing_.listing_holds != 0) return listed_afresh();
  if (listing_.listing_keep && listing_.listing_keep->answers(*this)) return listing_.listing_keep->listing;
  // After a paint that took memoised subtrees over at their places, the kept listing held by
  // nobody else is written over in place but for their entries.
  if (listing_.listing_keep && listing_.listing_keep.use_count() == 1 && patches_in_place(*this, *listing_.listing_keep)) {
    records::Listing::ListingKeep& keep = *listing_.listing_keep;
    if (listing_walk<true>(keep.listing, &keep, true)) {
      ++keep.patches;
      stamp_keep(*this, keep);
      return keep.listing;
    }
    // A walk that stopped half way left the entries half written over: they are made afresh.
  }
  if (!listing_.listing_keep || listing_.listing_keep.use_count() != 1) listing_.listing_keep = std::make_shared<records::Listing::ListingKeep>();
  records::Listing::ListingKeep& keep = *listing_.listing_keep;
  keep.listing = elements::ElementListing();
  elements::ElementListing fresh;
  fresh.reserve(arena_.nodes.size(), 0);
  (void)listing_walk<true>(fresh, &keep, false);
  keep.patches = 0;
  stamp_keep(*this, keep);
  keep.listing = fresh;
  return fresh;
}

}  // namespace kivra::runtime
