#include "kivra/el/el.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/pills.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/text/span.hpp"

namespace kivra::el {
namespace {

using kivra_layout::style::Length;

handler_kinds::Action press() { return handler_kinds::handler<void(states::States&, tx::Tx&)>([](auto&, auto&) {}); }

text::span::Link a_link() {
  text::span::Link l;
  l.start = 0;
  l.end = 4;
  l.target = "https://example.org";
  return l;
}

TEST(ElBuilders, CallsAgainstTheFieldsTheySet) {
  struct Row {
    const char* name;
    std::function<El()> build;
    std::function<bool(const El&)> holds;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {"on_press turns a group into a button", [] { return group().on_press(press()); },
       [](const El& e) { return std::string_view(e.role) == "button" && e.handlers && e.handlers->on_press; }},
      {"on_press leaves a text", [] { return text("Save").on_press(press()); },
       [](const El& e) { return std::string_view(e.role) == "text"; }},
      {"on_click turns a group into a button", [] { return group().on_click(press()); },
       [](const El& e) { return std::string_view(e.role) == "button"; }},
      {"focus adjust turns a group into a slider",
       [] {
         return group().on_focus_adjust(
             handler_kinds::handler<void(states::States&, std::int32_t, tx::Tx&)>([](auto&, auto, auto&) {}));
       },
       [](const El& e) { return std::string_view(e.role) == "slider"; }},
      {"label sets the accessible label only", [] { return group().label("Close"); },
       [](const El& e) { return e.label_text == "Close" && std::string_view(e.role) == "group"; }},
      {"focusable then disabled leaves focusable clear", [] { return group().focusable().disabled(true); },
       [](const El& e) { return !e.focus_part->focusable && e.a11y.disabled; }},
      {"disabled creates the focus part", [] { return group().disabled(); },
       [](const El& e) { return e.focus_part && !e.focus_part->focusable; }},
      {"disabled(false) keeps focusable", [] { return group().focusable().disabled(false); },
       [](const El& e) { return e.focus_part->focusable && !e.a11y.disabled; }},
      {"focus_ring clears no_focus_ring", [] { return group().no_focus_ring().focus_ring(Color{1, 0, 0, 1}, 2, 1); },
       [](const El& e) { return !e.focus_part->no_focus_ring && e.focus_part->ring->width == 2; }},
      {"truncate", [] { return text("long").max_lines(3).truncate(); },
       [](const El& e) {
         const auto& t = *e.text_part;
         return !t.wrap && t.max_lines == 0 && t.truncate && !t.layout_flag && e.style.shrink == 1.0F &&
                e.style.min_width == Length::points(0);
       }},
      {"max_lines", [] { return text("long").truncate().max_lines(2); },
       [](const El& e) {
         const auto& t = *e.text_part;
         return t.wrap && t.max_lines == 2 && !t.truncate;
       }},
      {"clip_fade counts negative and NaN widths as 0", [&] { return group().clip_fade(-1, nan, 4, 8); },
       [](const El& e) {
         const auto fade = e.visual.cold->edge_fade;
         return fade && (*fade == std::array<float, 4>{0, 0, 4, 8}) && e.visual.cold->clip.children;
       }},
      {"motion(1e-6, 0) marks instant", [] { return group().motion(1e-6F, 0); },
       [](const El& e) { return e.instant && e.motion_timing == std::pair{1e-6F, 0.0F}; }},
      {"motion(1e-6, 0.1) does not", [] { return group().motion(1e-6F, 0.1F); },
       [](const El& e) { return !e.instant; }},
      {"link on a text appends it and sets focusable", [] { return text("docs").link(a_link()).link(a_link()); },
       [](const El& e) {
         return e.text_part->links.size() == 2 && e.carries_links && e.focus_part && e.focus_part->focusable;
       }},
      {"link on a group changes nothing", [] { return group().link(a_link()); },
       [](const El& e) { return !e.text_part && !e.carries_links && !e.focus_part; }},
      {"grow sets shrink 1 and basis 0", [] { return group().grow(2); },
       [](const El& e) { return e.style.grow == 2 && e.style.shrink == 1 && e.style.basis() == Length::points(0); }},
      {"dim is clamped", [] { return group().dim(3); }, [](const El& e) { return e.visual.dim == 1.0F; }},
      {"help with an empty text means none", [] { return group().help("tip").help(""); },
       [](const El& e) { return !e.rare->help_text; }},
      {"looping keeps its loop spec and survives a copy",
       [] {
         El e = group().looping(kivra_motion::looping::LoopSpec{kivra_motion::looping::Spin{}, 2.0, 0.5});
         return El(e);
       },
       [](const El& e) {
         return e.rare->loop && e.rare->loop->period == 2.0 && e.rare->loop->delay == 0.5 &&
                std::holds_alternative<kivra_motion::looping::Spin>(e.rare->loop->motion);
       }},
      {"sequence keeps its keyframes",
       [] {
         static const kivra_motion::sequence::Keyframe frames[] = {{{}, 0.0, 1.0F, 1.0F}, {{}, 0.2, 0.5F, 0.9F}};
         return group().sequence(kivra_motion::sequence::Sequence::new_(frames));
       },
       [](const El& e) { return e.rare->keyframes && e.rare->keyframes->keyframes.size() == 2; }},
      {"scroll_y is a vertical scroll container", [] { return group().scroll_y(); },
       [](const El& e) { return e.scroll_kind == 0 && e.scroll_axis == 0; }},
      {"a plain element is no scroll container and scrolls both ways if made one", [] { return group(); },
       [](const El& e) { return e.scroll_kind == 2 && e.scroll_axis == 2; }},
      {"child of an optional none appends nothing", [] { return group().child(std::optional<El>()); },
       [](const El& e) { return e.kids.empty(); }},
      {"auto_grow wraps the input between its line heights",
       [] {
         text_spec::TextFont font;
         font.size = 10;
         return auto_grow(text_input(edit::TextEdit("hi"), font), 0, 3);
       },
       [](const El& e) {
         return e.key_text == "scroll" && e.style.min_height == Length::points(12.5F) &&
                e.style.max_height == Length::points(37.5F) && e.kids.size() == 1;
       }},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(row.holds(row.build())) << row.name;
  }
}

TEST(ElBuilders, AVirtualStackDeepInASubtreeMarksEveryAncestor) {
  El list = group().key("list").virtualize(24);
  El tree = group().child(group().child(group().child(std::move(list))));
  ASSERT_TRUE(tree.needs_measure);
  const El* at = &tree;
  int depth = 0;
  while (!at->kids.empty()) {
    EXPECT_TRUE(at->needs_measure) << "depth " << depth;
    at = &at->kids.front();
    ++depth;
  }
  EXPECT_EQ(depth, 3);
  EXPECT_TRUE(at->needs_measure && (at->virtual_word & 1U) != 0 && at->row_estimate == 24);
  EXPECT_FALSE(group().children({group(), text("x")}).needs_measure);
}

TEST(ElBuilders, AnElementAssignedItselfOrItsOwnChildStaysWhole) {
  El e = group().key("card").child(text("a")).child(group().key("inner").child(text("b")));
  e = std::move(e).px(4);
  EXPECT_EQ(e.key_text, "card");
  ASSERT_EQ(e.kids.size(), 2U);
  EXPECT_EQ(e.style.padding[kivra_layout::style::Left], Length::points(4));
  e = std::move(e.kids[1]);
  EXPECT_EQ(e.key_text, "inner");
  ASSERT_EQ(e.kids.size(), 1U);
  EXPECT_EQ(e.kids[0].text_part->text, "b");
}

TEST(ElBuilders, ModifiersApplyInOrderAndKeysRecordWhereTheyWereSet) {
  std::vector<Modifier> mods;
  mods.emplace_back([](El e) { return std::move(e).px(4); });
  mods.emplace_back([](El e) { return std::move(e).px(9); });
  const El e = group().key("k").apply(std::move(mods));
  EXPECT_EQ(e.style.padding[kivra_layout::style::Left], Length::points(9));
#if KIVRA_RECORD_KEY_LOCATIONS
  ASSERT_TRUE(e.key_where);
  EXPECT_EQ(std::string_view(e.key_where->file_name()).ends_with("el_test.cpp"), true);
#endif
}

TEST(ElParts, ABuilderNeverChangesAPartAnotherElementHolds) {
  const El original = text("shared").focusable().on_press(press());
  El copy = original;
  ASSERT_EQ(copy.text_part, original.text_part);
  copy = std::move(copy).wrap().focus_highlight(Color{0, 1, 0, 1}).on_hover_change(
      handler_kinds::handler<void(states::States&, bool, tx::Tx&)>([](auto&, bool, auto&) {}));
  EXPECT_FALSE(original.text_part->wrap);
  EXPECT_TRUE(copy.text_part->wrap);
  EXPECT_FALSE(original.focus_part->highlight);
  EXPECT_FALSE(original.handlers->on_hover_change);
  EXPECT_TRUE(copy.handlers->on_hover_change);
  EXPECT_EQ(copy.handlers->on_press, original.handlers->on_press) << "the handler itself stays shared";
}

// Where each owning part of an element lives, to tell a shared part from a copied one.
struct Owned {
  const void* key = nullptr;
  const void* label = nullptr;
  const void* kids = nullptr;
  const void* style_box = nullptr;
  const void* cold = nullptr;
  const void* a11y_more = nullptr;
  const void* focus = nullptr;
  const void* handlers = nullptr;
  const void* text = nullptr;
  const void* input = nullptr;
  const void* record = nullptr;
  const void* memo_shared = nullptr;
  const void* memo_built = nullptr;
  const void* live = nullptr;
  const void* rare = nullptr;
  friend bool operator==(const Owned&, const Owned&) = default;
};
Owned owned(const El& e) {
  return {e.key_text ? e.key_text->data() : nullptr,
          e.label_text ? e.label_text->data() : nullptr,
          e.kids.data(),
          e.style.boxed(),
          e.visual.cold.get(),
          e.a11y.extended.get(),
          e.focus_part.get(),
          e.handlers.get(),
          e.text_part.get(),
          e.input.get(),
          e.input_record.get(),
          e.memo_shared.get(),
          e.memo_built.get(),
          e.live_bindings.data(),
          e.rare.get()};
}
// The element's plain fields and the contents of its parts, as a copy must repeat them.
void expect_same_content(const El& a, const El& b, const std::string& what) {
  EXPECT_EQ(a.key_text, b.key_text) << what;
  EXPECT_EQ(a.label_text, b.label_text) << what;
  EXPECT_EQ(std::string_view(a.role), std::string_view(b.role)) << what;
  ASSERT_EQ(a.kids.size(), b.kids.size()) << what;
  for (std::size_t i = 0; i < a.kids.size(); ++i) EXPECT_EQ(a.kids[i].key_text, b.kids[i].key_text) << what;
  EXPECT_TRUE(a.style == b.style) << what;
  EXPECT_EQ(a.visual.fill, b.visual.fill) << what;
  EXPECT_EQ(a.visual.radii[2], b.visual.radii[2]) << what;
  EXPECT_EQ(a.visual.snap_exempt, b.visual.snap_exempt) << what;
  EXPECT_EQ(a.a11y.disabled, b.a11y.disabled) << what;
  EXPECT_EQ(a.a11y.extended.get() != nullptr, b.a11y.extended.get() != nullptr) << what;
  if (a.a11y.extended && b.a11y.extended) {
    EXPECT_TRUE(*a.a11y.extended == *b.a11y.extended) << what;
  }
  EXPECT_EQ(a.live_bindings.size(), b.live_bindings.size()) << what;
  EXPECT_EQ(a.rare && a.rare->help_text, b.rare && b.rare->help_text) << what;
  if (a.rare && b.rare) {
    EXPECT_EQ(a.rare->help_text, b.rare->help_text) << what;
  }
  EXPECT_EQ(a.input_record && a.input_record->editor, b.input_record && b.input_record->editor) << what;
  EXPECT_EQ(a.motion_timing, b.motion_timing) << what;
  EXPECT_EQ(a.virtual_word, b.virtual_word) << what;
  EXPECT_EQ(a.scroll_kind, b.scroll_kind) << what;
  EXPECT_EQ(a.needs_measure, b.needs_measure) << what;
  EXPECT_EQ(a.children_keys_exempt, b.children_keys_exempt) << what;
}

// A copy made from an element's bytes, with its owning parts made again, is a plain copy: it
// shares the counted parts and holds its own boxes, lists and texts, whichever dies first. A move
// then takes every part over and leaves its source empty.
TEST(ElCopies, ACopyMadeFromBytesIsAPlainCopy) {
  const std::string long_text(40, 'x');
  edit::TextEdit editor("hello");
  const auto all_parts = [&] {
    El e = text_input(editor, text_spec::TextFont{})
               .key(long_text)
               .label(long_text + "label")
               .child(text("a").key("first"))
               .child(group().key("second"))
               .gradient(Color{1, 0, 0, 1}, Color{0, 0, 1, 1})
               .a11y_text("described")
               .focusable()
               .on_press(press())
               .help("a tip")
               .bg(Color{0.25F, 0.5F, 0.75F, 1})
               .radius(3)
               .disabled()
               .motion(0.3F, 0.1F)
               .keys_exempt();
    e.style = kivra_layout::style::CompactStyle::boxing(e.style.to_style());
    e.memo_shared = std::make_shared<memo::Shared>();
    e.memo_built = std::make_shared<memo::Built>();
    e.live_bindings.emplace_back();
    e.needs_measure = true;
    return e;
  };
  struct Case {
    const char* what;
    std::function<El()> make;
  };
  const std::vector<Case> cases = {
      {"nothing", [] { return group(); }},
      {"a short key", [] { return group().key("row7"); }},
      {"a key and a label on the heap", [&] { return group().key(long_text).label(long_text); }},
      {"texts just past the string's own buffer", [] { return group().key(std::string(20, 'k')).label(std::string(16, 'l')); }},
      {"children", [] { return group().child(text("a").key("first")).child(group().key("second")); }},
      {"an emptied list that kept its buffer",
       [] {
         El e = group().child(text("a"));
         e.kids.clear();
         return e;
       }},
      {"a boxed style",
       [] {
         El e = group().px(4);
         e.style = kivra_layout::style::CompactStyle::boxing(e.style.to_style());
         return e;
       }},
      {"visual and accessible parts", [] { return group().gradient(Color{1, 0, 0, 1}, Color{0, 0, 1, 1}).a11y_text("d"); }},
      {"focus, handlers and text", [] { return text("words").focusable().on_press(press()); }},
      {"a text input", [&] { return text_input(editor, text_spec::TextFont{}); }},
      {"memo parts and a live binding",
       [] {
         El e = group();
         e.memo_shared = std::make_shared<memo::Shared>();
         e.memo_built = std::make_shared<memo::Built>();
         e.live_bindings.emplace_back();
         return e;
       }},
      {"a rare part", [] { return group().help("a tip"); }},
      {"every part", all_parts},
  };
  for (const Case& c : cases) {
    auto original = std::make_unique<El>(c.make());
    const Owned from = owned(*original);
    const long focus_count = original->focus_part.use_count();
    El copy(std::as_const(*original), CopyAsBytes{});
    const Owned to = owned(copy);
    expect_same_content(copy, *original, c.what);
    // Counted parts are shared; everything else is the copy's own.
    EXPECT_EQ(to.cold, from.cold) << c.what;
    EXPECT_EQ(to.focus, from.focus) << c.what;
    EXPECT_EQ(to.handlers, from.handlers) << c.what;
    EXPECT_EQ(to.text, from.text) << c.what;
    EXPECT_EQ(to.memo_shared, from.memo_shared) << c.what;
    EXPECT_EQ(to.memo_built, from.memo_built) << c.what;
    if (copy.focus_part) {
      EXPECT_EQ(copy.focus_part.use_count(), focus_count + 1) << c.what;
    }
    const std::pair<const void*, const void*> own_parts[] = {{to.key, from.key},         {to.label, from.label},
                                                             {to.style_box, from.style_box}, {to.a11y_more, from.a11y_more},
                                                             {to.input, from.input},     {to.record, from.record},
                                                             {to.rare, from.rare}};
    for (const auto& [mine, theirs] : own_parts) {
      EXPECT_EQ(mine == nullptr, theirs == nullptr) << c.what;
      if (mine != nullptr) {
        EXPECT_NE(mine, theirs) << c.what;
      }
    }
    if (!copy.kids.empty()) {
      EXPECT_NE(to.kids, from.kids) << c.what;
    }
    if (!copy.live_bindings.empty()) {
      EXPECT_NE(to.live, from.live) << c.what;
    }
    // The original dies first; the copy's parts live on.
    const El kept = *original;
    original.reset();
    expect_same_content(copy, kept, std::string(c.what) + ", the original gone");
    if (copy.focus_part) {
      EXPECT_EQ(copy.focus_part.use_count(), focus_count + 1) << c.what;
    }

    const Owned before_move = owned(copy);
    El moved = std::move(copy);
    Owned expected = before_move;
    // A long text moves its buffer; a short one is copied into the new element's own.
    if (moved.key_text && moved.key_text->size() < 16) expected.key = moved.key_text->data();
    if (moved.label_text && moved.label_text->size() < 16) expected.label = moved.label_text->data();
    EXPECT_TRUE(owned(moved) == expected) << c.what;
    expect_same_content(moved, kept, std::string(c.what) + ", moved");
    Owned empty;
    empty.key = copy.key_text ? copy.key_text->data() : nullptr;
    empty.label = copy.label_text ? copy.label_text->data() : nullptr;
    EXPECT_TRUE(owned(copy) == empty) << c.what << ": the source holds no part";
    EXPECT_EQ(copy.key_text.has_value(), kept.key_text.has_value()) << c.what;
    EXPECT_TRUE(!copy.key_text || copy.key_text->empty()) << c.what;
    EXPECT_TRUE(!copy.label_text || copy.label_text->empty()) << c.what;
  }
}

TEST(ElLive, BindLiveKeepsOneBindingPerTarget) {
  const auto first = live::Live<float>::new_(0.5F);
  const auto second = live::Live<float>::new_(0.7F);
  const auto offset = live::Live<std::array<float, 2>>::new_({1, 2});
  const std::weak_ptr<live::Source> first_weak = first.source();
  const auto bound = [](const Rc<live::Source>& s, live::Target t) {
    return live::Bound{std::nullopt, s, std::nullopt, std::nullopt, t};
  };
  El e = group()
             .bind_live(bound(first.source(), live::Target::Offset))
             .bind_live(bound(offset.source(), live::Target::Opacity))
             .bind_live(bound(second.source(), live::Target::Offset));
  ASSERT_EQ(e.live_bindings.size(), 2U);
  EXPECT_EQ(e.live_bindings[0].source, second.source());
  EXPECT_EQ(first.source().use_count(), 1) << "the replaced binding released its source";
  EXPECT_FALSE(first_weak.expired());
}

TEST(ElLiveDeath, LiveTextOnlyBindsAPlainText) {
  const auto lt = live::LiveText::new_("3 items");
  EXPECT_DEATH(text_input(edit::TextEdit("x"), text_spec::TextFont{}).live_text(lt),
               "live_text cannot bind a text editor");
  EXPECT_DEATH(group().live_text(lt), "live_text requires a text element");
  const El bound = text("0 items").live_text(lt);
  EXPECT_TRUE(bound.text_part->live);
}

TEST(ElText, TextInputsAndSecureInputs) {
  edit::TextEdit editor("hello");
  const El input = text_input(editor, text_spec::TextFont{});
  EXPECT_EQ(std::string_view(input.role), "textbox");
  ASSERT_TRUE(input.input_record && input.input_record->editor);
  EXPECT_EQ(input.input_record->editor->line_mode(), edit::LineMode::MultiLine);
  EXPECT_EQ(editor.line_mode(), edit::LineMode::Unbound) << "the caller's editor is copied";
  EXPECT_EQ(input.text_part->text, "hello");
  EXPECT_FALSE(input.input->quiet);

  edit::TextEdit password("s3cr\xc3\xa9t");
  password.set_secure(true);
  El secure = text_input(password, text_spec::TextFont{});
  make_mut(secure.text_part).links.push_back(a_link());
  make_mut(secure.text_part).extras_mut().strikes.push_back({0, 2});
  make_mut(secure.text_part).extras_mut().pills.push_back(text::span::PillChip{nullptr, std::nullopt, Color{1, 0, 0, 1}, 0, 2});
  secure = std::move(secure).sync_input_rich();
  EXPECT_TRUE(secure.text_part->spans.empty());
  EXPECT_TRUE(secure.text_part->extras->strikes.empty());
  EXPECT_TRUE(secure.text_part->links.empty());
  EXPECT_EQ(secure.text_part->text, std::string_view("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"))
      << "a multi-line secret shows twelve bullets";
  EXPECT_EQ(std::move(secure).single_line().text_part->text, "\u2022\u2022\u2022\u2022\u2022\u2022")
      << "a single-line one a bullet per character";

  El pills = text_input(edit::TextEdit("@ann hi"), text_spec::TextFont{});
  make_mut(pills.text_part).extras_mut().pills.push_back(text::span::PillChip{nullptr, std::nullopt, std::nullopt, 0, 4});
  make_mut(pills.text_part).extras_mut().pill_text_color = Color{0, 0, 1, 1};
  pills = std::move(pills).sync_input_rich();
  ASSERT_EQ(pills.text_part->spans.size(), 1U);
  EXPECT_EQ(pills.text_part->spans[0].color, (Color{0, 0, 1, 1}));
}

TEST(ElText, RichInputsDrawTheirMarks) {
  using edit::model::Mark;
  edit::TextEdit editor("bold and link");
  editor.marks_mut() = {{Mark::bold(), 0, 4}, {Mark::strike(), 5, 8}, {Mark::link("https://x"), 9, 13}};
  editor.sync_invariants();
  text_spec::TextFont font;
  font.weight = 400;
  const El rich = text_input(editor, font);
  ASSERT_EQ(rich.text_part->spans.size(), 2U);
  EXPECT_EQ(rich.text_part->spans[0].weight, 650.0F);
  EXPECT_EQ(rich.text_part->spans[1].start, 9U);
  ASSERT_EQ(rich.text_part->links.size(), 1U);
  EXPECT_EQ(rich.text_part->links[0].target, "https://x");
  EXPECT_EQ(rich.text_part->extras->strikes, (std::vector<text_spec::ByteRange>{{5, 8}}));

  // A composition over "and" takes the selection's place; the bold after it moves with the text.
  edit::TextEdit composing("ab cd");
  composing.marks_mut() = {{Mark::bold(), 0, 2}, {Mark::italic(), 3, 5}};
  composing.sync_invariants();
  composing.set_caret(2);
  composing.set_preedit("xyz", std::nullopt);
  const El shown = text_input(composing, font);
  EXPECT_EQ(shown.text_part->text, "abxyz cd");
  ASSERT_EQ(shown.text_part->spans.size(), 2U) << "the bold before the composition and over it join";
  EXPECT_EQ(shown.text_part->spans[0].end, 5U) << "the composition is bold like the text before it";
  EXPECT_EQ(shown.text_part->spans[1].start, 6U);

  edit::TextEdit secret("hunter2");
  secret.marks_mut() = {{Mark::bold(), 0, 2}};
  secret.set_secure(true);
  const El secure = text_input(secret, font);
  EXPECT_TRUE(secure.text_part->spans.empty());
  EXPECT_TRUE(secure.text_part->links.empty());
}

TEST(ElText, SlicesCopiesAndConcealment) {
  text_spec::TextSpec spec;
  spec.text = "hello world";
  spec.extras_mut().uncopied = {{0, 3}, {6, 8}};
  EXPECT_EQ(spec.copy_slice(0, 11), "lo rld");
  EXPECT_EQ(spec.copy_slice(4, 7), "o ");

  text_spec::TextSpec accented;
  accented.text = "caf\xc3\xa9!";
  EXPECT_EQ(accented.source_slice(0, 5), "caf\xc3\xa9");
  EXPECT_FALSE(accented.source_slice(0, 4)) << "off a character boundary";
  EXPECT_FALSE(accented.source_slice(2, 9)) << "past the end";
  EXPECT_FALSE(accented.copy_slice(4, 6));

  spec.reveal = true;
  spec.cached_hash = text_spec::LayoutHash{2.0F, 42};
  spec.extras_mut().edit_records.push_back({std::string("hello"), std::nullopt, std::string("o")});
  spec.conceal();
  EXPECT_EQ(spec.text, text_spec::kConcealed);
  EXPECT_FALSE(spec.reveal);
  EXPECT_FALSE(spec.cached_hash);
  EXPECT_TRUE(spec.extras->edit_records.empty());
  EXPECT_FALSE(spec.copy_slice(0, 3));

  spec.replace_content("new");
  EXPECT_EQ(spec.source_text(), text_spec::kConcealed);
  spec.reveal = true;
  EXPECT_EQ(spec.source_text(), "new");

  text_spec::TextSpec cased;
  cased.text = "Save";
  cased.letter_case = 0;
  cased.apply_case();
  EXPECT_EQ(cased.text, "SAVE");
  EXPECT_EQ(cased.letter_case, 2);
  // New content, as a live text's next value, is written in the same case.
  cased.replace_content("Saved");
  cased.apply_case();
  EXPECT_EQ(cased.text, "SAVED");
  cased.replace_content("Saving");
  cased.apply_case();
  EXPECT_EQ(cased.text, "SAVING");
}

// A text built in the list is the child `text_owned` gives, and the builders on its reference
// edit that child, not a copy.
TEST(ElText, AnAddedTextIsTheChildATextBuilderGives) {
  El parent = group().row();
  std::move(parent).child(group().key("before"));
  std::move(parent.add_text("Save")).key("label").single_line().color({1, 0, 0, 1});
  El& second = parent.add_text(std::string(40, 'x'));  // past the short-string buffer
  std::move(second).key("long");
  const El built = text_owned("Save").key("label").single_line().color({1, 0, 0, 1});
  ASSERT_EQ(parent.kids.size(), 3U);
  const El& added = parent.kids[1];
  EXPECT_EQ(std::string_view(added.role), "text");
  ASSERT_TRUE(added.text_part && built.text_part);
  EXPECT_EQ(added.text_part->text, "Save");
  EXPECT_EQ(added.key_text, built.key_text);
  EXPECT_EQ(added.text_part->layout_flag, built.text_part->layout_flag);
  EXPECT_EQ(added.text_part->color, built.text_part->color);
  EXPECT_EQ(parent.kids[2].text_part->text, std::string(40, 'x'));
  EXPECT_EQ(parent.kids[2].key_text, "long");
}

TEST(ElDrop, SplitsDraggedPaths) {
  using drop::DropSpec;
  using drop::Paths;
  const Paths dragged{"a.wav", "b.txt", "c.wav"};
  const auto on_drop = handler_kinds::handler<void(states::States&, const Paths&, tx::Tx&)>(
      [](auto&, const Paths&, auto&) {});
  const auto wav = std::make_shared<const std::function<bool(const std::filesystem::path&)>>(
      [](const std::filesystem::path& p) { return p.extension() == ".wav"; });
  struct Row {
    const char* name;
    DropSpec spec;
    Paths accepted;
    Paths refused;
  };
  const Row rows[] = {
      {"without an on-drop handler everything is refused", DropSpec{nullptr, wav, {}, {}, {}, {}}, {}, dragged},
      {"the filter decides", DropSpec{on_drop, wav, {}, {}, {}, {}}, {"a.wav", "c.wav"}, {"b.txt"}},
      {"no filter accepts all", DropSpec{on_drop, nullptr, {}, {}, {}, {}}, dragged, {}},
  };
  for (const Row& row : rows) {
    const auto [accepted, refused] = row.spec.split(dragged);
    EXPECT_EQ(accepted, row.accepted) << row.name;
    EXPECT_EQ(refused, row.refused) << row.name;
  }
}

TEST(ElPills, PillColoursBecomeSpans) {
  text::span::Span bold;
  bold.start = 0;
  bold.end = 10;
  bold.weight = 700;
  const std::vector<text::span::PillChip> chips{{nullptr, std::nullopt, Color{1, 0, 0, 1}, 2, 5},
                                                {nullptr, std::nullopt, std::nullopt, 6, 8}};
  const auto spans = pills::with_pill_colors({bold}, chips);
  ASSERT_EQ(spans.size(), 3U);
  EXPECT_EQ(spans[1].start, 2U);
  EXPECT_EQ(spans[1].color, (Color{1, 0, 0, 1}));
  EXPECT_EQ(spans[1].weight, 700.0F);
}

}  // namespace
}  // namespace kivra::el
