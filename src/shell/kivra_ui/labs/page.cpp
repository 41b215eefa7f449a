#include "kivra_ui/labs/page.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/text/icon.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_layout/style/style.hpp"
#include "kivra_ui/general/screenshots.hpp"
#include "kivra_ui/guide/page.hpp"
#include "kivra_ui/labs/table.hpp"
#include "kivra_ui/labs/store.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"
#include "screenshots/system_shortcut.hpp"

namespace tavrin::kivra_ui::labs {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;

std::string labs_text(std::string_view text) { return std::string(i18n::translate(text)); }

using LabsChange = std::function<void(DesktopWindowState&, el::tx::Tx&)>;
el::handler_kinds::Action labs_action(LabsChange change) { return window_press(std::move(change)); }

constexpr kivra::cursor::Cursor kLabsPointer{kivra::cursor::CursorKind::Pointer, {}};

El labs_button(const ViewContext& context, std::string key, std::string label, const kivra_kit::kit::Icon* icon,
               LabsChange press) {
  return window_button(context, std::move(key), std::move(label), 0, labs_action(std::move(press)), icon);
}

bool matches(const LabsRow& row, const std::string& query) {
  if (query.empty()) return true;
  const auto has = [&](std::string_view text) { return base::unicode::to_lower(text).find(query) != std::string::npos; };
  return has(row.title) || has(row.description) || has(group_title(row.category));
}

El chip(const ViewContext& context, std::string key, std::string title, std::size_t count, bool selected,
        std::uint8_t group) {
  const auto& kit = context.theme;
  El e = el::group()
             .key(std::move(key))
             .row()
             .items_center()
             .gap(6)
             .h(26)
             .px(10)
             .radius(13)
             .border(selected ? kit.border_strong : kit.border_base, context.hairline)
             .hover_bg(kit.overlay_hover)
             .cursor(kLabsPointer)
             .focusable()
             .label(title)
             .on_press(labs_action([group](DesktopWindowState& s, el::tx::Tx& tx) { choose_labs_chip(s, tx, group); }))
             .child(el::text_owned(std::move(title)).key("title").font(kit.text_caption_strong).color(selected ? kit.text_strong : kit.text_muted))
             .child(el::text_owned(std::to_string(count)).key("count").font(kit.text_caption).color(kit.text_faint));
  if (selected) e = std::move(e).bg(kit.surface_raised);
  return e;
}

// The cards' icons, by the names of the feature table. Ids of their own, so that they never
// take the place of another view's icon of the same name in the glyph atlas.
std::string outlined(std::initializer_list<std::string_view> shapes) {
  std::string svg;
  for (const auto shape : shapes) {
    svg += shape;
    svg += R"( fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/>)";
  }
  return svg;
}

// "Copy email address": the feedback address on the clipboard, and the copied mark.
void copy_feedback_address_press(DesktopWindowState& s, el::tx::Tx& tx) {
  tx.copy_text(store::kFeedbackAddress);
  s.labs_page.email_copied = true;
}

// "Send feedback": the mail app with the address, else the address copied and the reason shown.
void send_feedback_press(DesktopWindowState& s, el::tx::Tx& tx) {
  store::send_feedback(store::FeedbackPage{
      [&](std::string text) {
        tx.copy_text(text);
        s.labs_page.email_copied = true;
      },
      [&](std::string) {
        s.error_text =
            i18n::translate_with("No mail app opened. {} is copied: paste it into your email.", store::kFeedbackAddress);
      }});
}

}  // namespace

const kivra::text::icon::Icon* lab_glyph(std::string_view name) {
  using kivra::text::icon::Icon;
  static const std::pair<std::string_view, Icon> kGlyphs[] = {
      {"magnifying-glass",
       {"tavrin-lab-search", outlined({R"(<circle cx="10.5" cy="10.5" r="5.75")", R"(<path d="M14.75 14.75l4.5 4.5")"}), 24}},
      {"tavrin-history",
       {"tavrin-lab-history", outlined({R"(<circle cx="12" cy="12" r="8.25")", R"(<path d="M12 7.75V12l2.75 1.75")"}), 24}},
      {"tavrin-marvex",
       {"tavrin-lab-screen",
        outlined({R"(<rect x="3.75" y="4.75" width="16.5" height="11.5" rx="2")", R"(<path d="M9 19.25h6M12 16.25v3")",
                  R"(<circle cx="12" cy="10.5" r="2")"}),
        24}},
      {"tavrin-meetings",
       {"tavrin-lab-people",
        outlined({R"(<circle cx="9" cy="8.5" r="3")", R"(<path d="M3.75 19.25c0-3 2.35-5 5.25-5s5.25 2 5.25 5")",
                  R"(<circle cx="16.5" cy="9" r="2.25")", R"(<path d="M16 14.25c2.5 0 4.25 1.75 4.25 4.5")"}),
        24}},
      {"tavrin-row-book",
       {"tavrin-lab-book",
        outlined({R"(<rect x="5.75" y="4.75" width="12.5" height="14.5" rx="1.5")", R"(<path d="M9 9h6M9 12.5h6")"}), 24}},
      {"tavrin-row-camera",
       {"tavrin-lab-camera",
        outlined({R"(<rect x="3.75" y="7.25" width="12.5" height="9.5" rx="2")", R"(<path d="M16.25 10.5l4-2.25v7.5l-4-2.25")"}),
        24}},
      {"tavrin-row-globe",
       {"tavrin-lab-globe",
        outlined({R"(<circle cx="12" cy="12" r="8.25")", R"(<ellipse cx="12" cy="12" rx="3.5" ry="8.25")",
                  R"(<path d="M3.75 12h16.5")"}),
        24}},
      {"tavrin-row-keyboard",
       {"tavrin-lab-keyboard",
        outlined({R"(<rect x="3.75" y="6.75" width="16.5" height="10.5" rx="2")",
                  R"(<path d="M7.5 10.25h1M11.5 10.25h1M15.5 10.25h1M8 14h8")"}),
        24}},
      {"tavrin-row-mic",
       {"tavrin-lab-mic",
        outlined({R"(<rect x="9.25" y="3.75" width="5.5" height="10" rx="2.75")",
                  R"(<path d="M6.25 11.5a5.75 5.75 0 0 0 11.5 0M12 17.25v3")"}),
        24}},
      {"tavrin-row-mouse",
       {"tavrin-lab-mouse",
        outlined({R"(<rect x="7.25" y="3.75" width="9.5" height="16.5" rx="4.75")", R"(<path d="M12 7.25v2.75")"}), 24}},
      {"tavrin-row-paste",
       {"tavrin-lab-paste",
        outlined({R"(<rect x="5.75" y="5.25" width="12.5" height="15" rx="2")",
                  R"(<rect x="9.25" y="3.75" width="5.5" height="3" rx="1")"}),
        24}},
      {"tavrin-row-sparkles",
       {"tavrin-lab-sparkles",
        outlined({R"(<path d="M11 4.75l1.6 4.15 4.15 1.6-4.15 1.6L11 16.25l-1.6-4.15-4.15-1.6 4.15-1.6Z")",
                  R"(<path d="M17.75 15.25l.6 1.65 1.65.6-1.65.6-.6 1.65-.6-1.65-1.65-.6 1.65-.6Z")"}),
        24}},
      {"tavrin-row-terminal",
       {"tavrin-lab-terminal",
        outlined({R"(<rect x="3.75" y="4.75" width="16.5" height="14.5" rx="2")", R"(<path d="M7.5 9.5l2.75 2.5-2.75 2.5M12.5 14.75h4")"}),
        24}},
      {"tavrin-row-timer",
       {"tavrin-lab-timer",
        outlined({R"(<circle cx="12" cy="13" r="7.25")", R"(<path d="M12 13V9.5M9.75 3.75h4.5")"}), 24}},
      {"tavrin-row-wave",
       {"tavrin-lab-wave", outlined({R"(<path d="M4.75 10.5v3M8.25 8v8M11.75 5.25v13.5M15.25 8v8M18.75 10.5v3")"}), 24}},
  };
  for (const auto& [glyph_name, icon] : kGlyphs) {
    if (glyph_name == name) return &icon;
  }
  return nullptr;
}

namespace {

El tag(const ViewContext& context, std::string key, std::string_view english, std::uint8_t tone) {
  kivra_kit::badge::Badge badge;
  badge.label = labs_text(english);
  badge.tone = tone;
  return std::move(badge).build(context.theme).key(std::move(key));
}

}  // namespace

std::uint32_t added_day(const LabsRow& row) {
  const auto id = static_cast<std::size_t>(row.feature);
  return id < ::tavrin::labs::INTRODUCED_ON.size() ? ::tavrin::labs::INTRODUCED_ON[id] : 0U;
}

El lab_card(const ViewContext& context, const DesktopWindowState& state, const LabsRow& row, bool featured,
            bool is_new, bool shortcut_conflict) {
  const auto& kit = context.theme;
  const std::string name(::tavrin::labs::feature_info(row.feature).id);
  kivra_kit::switch_::Switch toggle;
  toggle.on = row.on;
  toggle.hide_label = true;
  toggle.label = row.title;
  // A locked row shows its switch without a handler, and without the hand that promises one.
  if (row.disabled) {
    toggle.state = kivra_kit::actions::ButtonState::Disabled;
  } else {
    toggle.on_change = {labs_action([feature = row.feature](DesktopWindowState& s, el::tx::Tx&) {
      toggle_labs_feature(s, feature, policy::managed());
    })};
  }
  El switch_el = std::move(toggle).build(kit).key("lab-" + name);
  if (!row.disabled) switch_el = std::move(switch_el).cursor(kLabsPointer);

  El title_row = el::group().key("title-row").row().items_center().min_w(0).gap(6);
  if (is_new && !featured) title_row = std::move(title_row).child(tag(context, "new-tag", "New", 1));
  if (row.feature == LabsFeature::playground) title_row = std::move(title_row).child(tag(context, "dev-tag", "Dev", 0));
  title_row = std::move(title_row)
                  .child(el::text(row.title)
                             .key("title")
                             .font(kit.text_body_strong)
                             .color(kit.text_base)
                             .wrap()
                             .shrink()
                             .min_w(0))
                  .child(el::group().key("spacer").grow(1).min_w(8))
                  .child(std::move(switch_el));

  El copy = el::group()
                .key("copy")
                .column()
                .grow(1)
                .shrink()
                .min_w(0)
                .gap(2)
                .child(std::move(title_row))
                .child(el::text(row.description)
                           .key("description")
                           .font(kit.text_caption)
                           .color(kit.text_muted)
                           .wrap());  // whole: a card grows with its description
  // The keyboard-language feature, once on, shows the layouts it follows; the screenshots
  // feature its shortcut and folder, and what to do when the desktop keeps the chord.
  if (row.on && row.feature == LabsFeature::keyboard_language) {
    copy = std::move(copy).child(general::keyboard_language_block(state, context).mt(8));
  } else if (row.on && row.feature == LabsFeature::screenshots) {
    copy = std::move(copy).child(
        general::screenshots_section(state, context, shortcut_conflict).mt(8));
  }

  El glyph = el::group().key("glyph").w(32).h(32).items_center().justify_center().radius(kit.radius_sm).border(
      kit.border_base, context.hairline);
  if (const auto* icon = lab_glyph(row.icon)) glyph = std::move(glyph).child(el::icon(16, kivra_kit::kit::held(icon)).color(kit.icon_muted));

  return el::group()
      .key((featured ? "lab-featured-" : "lab-card-") + name)
      .row()
      .gap(10)
      .padding(12)
      .min_w(0)
      .radius(kit.radius_lg)
      .bg(kit.surface_raised)
      .border(kit.border_base, context.hairline)
      .child(std::move(glyph))
      .child(std::move(copy));
}

std::vector<El> lab_cards(const ViewContext& context, const DesktopWindowState& state,
                          const std::vector<const LabsRow*>& rows, std::uint32_t newest, bool shortcut_conflict) {
  std::vector<El> cards;
  cards.reserve(rows.size());
  for (const auto* row : rows) {
    const bool is_new = newest != 0 && added_day(*row) == newest;
    cards.push_back(lab_card(context, state, *row, false, is_new, shortcut_conflict));
  }
  return cards;
}

std::vector<std::size_t> newest_features(const std::vector<LabsRow>& rows, std::span<const std::uint32_t> added_on) {
  const auto date = [&](const LabsRow& row) {
    const auto id = static_cast<std::size_t>(row.feature);
    return id < added_on.size() ? added_on[id] : 0U;
  };
  std::uint32_t newest = 0;
  for (const auto& row : rows) newest = std::max(newest, date(row));
  std::vector<std::size_t> featured;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (newest != 0 && date(rows[i]) == newest) featured.push_back(i);
  }
  std::ranges::sort(featured, [&](std::size_t a, std::size_t b) { return rows[a].feature > rows[b].feature; });
  if (featured.size() > 2) featured.resize(2);
  return featured;
}

std::string group_title(std::uint8_t group) {
  static constexpr const char* kTitles[] = {"Dictation", "Text and paste", "Dictation history", "Meetings", "Screen recording"};
  return labs_text(group < 5 ? kTitles[group] : "Shortcuts");
}

namespace {

// The page's last lines: what Labs is, and the buttons to run setup again and to send feedback.
El labs_footer(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  const auto& page = state.labs_page;
  const bool preview = state.origin == DesktopWindowState::Origin::preview;
  // The lede reads across the page above its buttons: beside them, a narrow page (the wide
  // layout's narrowest, in Estonian) squeezed it into a column of letters under them.
  El buttons = el::group()
                   .key("buttons")
                   .row()
                   .gaps(8, 8)
                   .child(labs_button(context, "restart-onboarding", labs_text("Run setup again"), nullptr, guide::run_setup_again))
                   .child(labs_button(context, "copy-feedback-email", labs_text("Copy email address"),
                                      page.email_copied ? kit.icon_check_small : kit.icon_copy, copy_feedback_address_press))
                   .child(labs_button(context, "send-feedback", labs_text("Send feedback"), nullptr,
                                      [preview](DesktopWindowState& s, el::tx::Tx& tx) {
                                        if (!preview) send_feedback_press(s, tx);
                                      }));
  buttons.style.set_wrap(kivra_layout::style::Wrap::Wrap);
  return el::group()
      .key("footer")
      .column()
      .mt(12)
      .gap(8)
      .child(el::text(labs_text("Unfinished features. They may change or break.")).key("lede").font(kit.text_caption).color(kit.text_muted).wrap())
      .child(std::move(buttons));
}

}  // namespace

El labs_page(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  const auto& page = state.labs_page;
  const auto rows = feature_rows(state);
  const std::string query = base::unicode::to_lower(base::unicode::trim(page.search.text()));
  // A narrow window keeps the page's own inset small and lays the cards one to a line.
  const bool narrow = state.narrow_window();
  const float inset = narrow ? 0.0F : 32.0F;
  const std::uint16_t columns = narrow ? 1 : 2;

  // The tab and the search field.
  El tab = labs_button(context, "labs-on-only", labs_text(page.on_only ? "Show all" : "Only turned on"), nullptr,
                       [](DesktopWindowState& s, el::tx::Tx& tx) { toggle_labs_tab(s, tx); });
  kivra_kit::text_input::TextInput search(page.search);
  search.placeholder = labs_text("Search Labs");
  search.icon = kit.icon_search;
  search.width = 240.0F;
  search.handlers.push_back([](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& {
          return states.get<DesktopWindowState>().labs_page.search;
        });
    return std::move(e).on_change(labs_action([](DesktopWindowState&, el::tx::Tx&) {}));
  });
  El header = el::group().key("labs-header").row().gaps(8, 8).items_center().px(inset).child(std::move(tab)).child(
      std::move(search).build(kit).key("labs-search").shrink().min_w(0));
  header.style.set_wrap(kivra_layout::style::Wrap::Wrap);

  // A chip counts the features the tab and the search keep, the ones "New in Labs" leads with
  // included: a chosen chip lists them all. A group's heading counts the cards it opens onto.
  const auto kept = [&](const LabsRow& row) { return (!page.on_only || row.on) && matches(row, query); };
  bool has_rows[6] = {};
  std::size_t per_group[6] = {};
  std::size_t kept_total = 0;
  for (const auto& row : rows) {
    const auto g = std::min<std::size_t>(row.category, 5);
    has_rows[g] = true;
    if (!kept(row)) continue;
    ++per_group[g];
    ++kept_total;
  }
  El chips = el::group().key("chips").row().px(inset).pb(8).gaps(6, 6).child(
      chip(context, "chip-all", labs_text("All"), kept_total, page.chip == 255, 255));
  for (std::uint8_t g = 0; g < 6; ++g) {
    if (!has_rows[g]) continue;
    chips = std::move(chips).child(chip(context, "chip-" + std::string(GROUP_NAMES[g]), group_title(g), per_group[g], page.chip == g, g));
  }
  // On a narrow page (the smallest window, longer titles) the chips go on to a second line.
  chips.style.set_wrap(kivra_layout::style::Wrap::Wrap);

  El content = el::group().key("content").column().px(inset).gap(12);
  const bool forced = !query.empty() || page.chip != 255;
  std::uint32_t newest = 0;
  for (const auto& row : rows) newest = std::max(newest, added_day(row));
  // Asked once a page: the desktop's shortcuts are read at most every 2 s anyway.
  const bool shortcut_conflict = screenshots::system_shortcut::conflicts();
  // The newest features lead while the page shows everything, and then only there.
  std::vector<std::size_t> featured;
  if (!page.on_only && page.chip == 255 && query.empty()) featured = newest_features(rows, ::tavrin::labs::ADDED_ON);
  if (!featured.empty()) {
    El heading = el::text(labs_text("New in Labs")).key("new-heading").font(kit.text_body_strong).color(kit.text_base);
    heading.role = "heading";
    El row = el::group().key("featured").equal_columns(std::min(columns, static_cast<std::uint16_t>(featured.size()))).gap(8);
    for (const auto i : featured) row = std::move(row).child(lab_card(context, state, rows[i], true, true, shortcut_conflict));
    content = std::move(content).child(std::move(heading)).child(std::move(row));
  }
  std::size_t listed_total = 0;
  for (std::uint8_t g = 0; g < 6; ++g) {
    std::vector<const LabsRow*> listed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      if (std::ranges::find(featured, i) != featured.end()) continue;
      if (std::min<std::uint8_t>(row.category, 5) != g) continue;
      if (page.chip != 255 && page.chip != g) continue;
      if (!kept(row)) continue;
      listed.push_back(&row);
    }
    if (listed.empty()) continue;
    // Newest first, so that recently added experiments lead their group.
    std::ranges::stable_sort(listed, [](const LabsRow* a, const LabsRow* b) {
      return ::tavrin::labs::newest_first(static_cast<std::size_t>(a->feature), static_cast<std::size_t>(b->feature));
    });
    listed_total += listed.size();
    const std::string name(GROUP_NAMES[g]);
    const bool open = forced || group_open(state, g);
    El title = el::text(group_title(g)).key("label").font(kit.text_body_strong).color(kit.text_base);
    title.role = "heading";
    El slot = el::group().key("group-" + name + "-slot").row().gap(6).items_center().child(std::move(title)).child(
        el::text(std::to_string(listed.size())).key("count").font(kit.text_caption).color(kit.text_faint));
    if (!forced) {
      slot = std::move(slot)
                 .label(group_title(g))
                 .focusable()
                 .focus_ring(kit.border_focus, 2, 0)
                 .radius(kit.radius_sm)
                 .cursor(kLabsPointer)
                 .mt(8)
                 .ml(-4)
                 .px(4)
                 .py(2)
                 .on_press(labs_action([g](DesktopWindowState& s, el::tx::Tx&) { toggle_labs_section(s, g); }));
      slot = std::move(slot).child(el::icon(14, kivra_kit::kit::held(open ? kit.icon_triangle_down : kit.icon_triangle_right))
                                       .key("chevron")
                                       .color(kit.icon_muted));
      slot.role = "button";
    }
    El block = el::group().key("group-" + name).column().gap(6).child(std::move(slot));
    if (open) {
      El grid = el::group().key("grid-" + name).column().gap(8);
      auto cards = lab_cards(context, state, listed, newest, shortcut_conflict);
      for (std::size_t i = 0; i < cards.size(); i += columns) {
        El row = el::group().key("grid-row" + std::to_string(i / columns)).equal_columns(columns).gap(8).child(std::move(cards[i]));
        if (columns == 2 && i + 1 < cards.size()) row = std::move(row).child(std::move(cards[i + 1]));
        grid = std::move(grid).child(std::move(row));
      }
      block = std::move(block).child(std::move(grid));
    }
    content = std::move(content).child(std::move(block));
  }
  if (listed_total == 0) {
    content = std::move(content).child(el::group().key("empty").py(48).items_center().justify_center().child(
        el::text(labs_text(page.on_only && query.empty() ? "Nothing turned on yet" : "No labs match"))
            .key("empty-copy")
            .font(kit.text_body)
            .color(kit.text_muted)));
  }
  content = std::move(content).child(labs_footer(context, state));

  return el::group()
      .key("labs-store")
      .column()
      .grow(1)
      .shrink()
      .min_h(0)
      .gap(8)
      .child(std::move(header))
      .child(std::move(chips))
      .child(pieces::inset_area(context, "scroll", std::move(content), false, 12, 12));
}

}  // namespace tavrin::kivra_ui::labs
