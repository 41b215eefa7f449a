#include "desktop_shell/status_item/status_item.hpp"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "history/history.hpp"
#include "kivra_ui/capture_capsule/labels.hpp"
#include "labs/labs.hpp"

namespace tavrin::desktop_shell::status_item {

namespace i18n = desktop::i18n;
using platform::status_notifier::MenuItem;
using platform::status_notifier::Snapshot;

namespace {

constexpr const char* kProductName = "Tavrin";
constexpr const char* kManagedTitle = "Updates Managed by Your Organization";
// Submenu entries are numbered from here, each rebuild with new numbers, so that a host never
// takes a new entry for an old one it still holds.
constexpr std::int32_t kFirstEntryId = 100;
constexpr std::size_t kRecentLimit = 5;

// Platform modifier bits.
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;

// At least two digits: "05", "125".
std::string two_digits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < 2) digits.insert(0, "0");
  return digits;
}

std::string minutes_and_seconds(std::uint64_t seconds) { return two_digits(seconds / 60) + ":" + two_digits(seconds % 60); }

std::size_t index_of(StatusRow row) { return static_cast<std::size_t>(row); }

std::optional<StatusActionCode> row_action(StatusRow row) {
  switch (row) {
    case StatusRow::recording: return StatusActionCode::open_meetings;
    case StatusRow::stop: return StatusActionCode::stop_meeting;
    case StatusRow::record_meeting: return StatusActionCode::start_meeting;
    case StatusRow::record_mic: return StatusActionCode::start_in_person;
    case StatusRow::paste_last: return StatusActionCode::paste_last;
    case StatusRow::copy_transcript: return StatusActionCode::copy_last_meeting_transcript;
    case StatusRow::settings: return StatusActionCode::open_settings;
    case StatusRow::updates: return StatusActionCode::check_for_updates;
    case StatusRow::quit: return StatusActionCode::quit;
    default: return std::nullopt;
  }
}

std::string keysym_name(std::string_view key) {
  static constexpr std::pair<char, const char*> kPunctuation[] = {
      {',', "comma"},        {'.', "period"},        {'/', "slash"},     {';', "semicolon"},
      {'\'', "apostrophe"},  {'[', "bracketleft"},   {']', "bracketright"}, {'\\', "backslash"},
      {'-', "minus"},        {'=', "equal"},         {'`', "grave"},     {' ', "space"},
  };
  if (key.size() == 1) {
    for (const auto& [c, name] : kPunctuation)
      if (key[0] == c) return name;
    return std::string(key);
  }
  const base::unicode::Char first = *base::unicode::chars(key).begin();
  if (!first.valid || first.length != key.size()) return std::string(key);
  // The function keys' private-use characters, F1 at U+F704.
  if (first.c >= 0xF704 && first.c <= 0xF717) return "F" + std::to_string(first.c - 0xF704 + 1);
  // Any other single character by its code point, a form keysym names take.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t v = first.c; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
  return "U" + digits;
}

struct StatusMenu {
  std::unique_ptr<platform::status_notifier::Surface> surface;
  Snapshot model;
  StatusIcon icon;
  StatusIcon recording_icon;
  bool updates_managed = false;
  std::vector<std::string> chapters_shown;
  std::pair<std::string, bool> title_shown{"", false};
  std::optional<std::pair<std::string, std::uint64_t>> paste_key_shown;
  std::string update_title_shown;
  std::int32_t next_entry_id = kFirstEntryId;
  // The interface language the fixed titles were last written in.
  i18n::UiLanguage labelled = i18n::UI_LANGUAGE.load();
  // Whether the model differs from what the tray was last given.
  bool dirty = false;

  MenuItem& row(StatusRow kind) { return model.rows[index_of(kind)]; }

  void set_hidden(StatusRow kind, bool hidden) {
    MenuItem& item = row(kind);
    if (item.visible == !hidden) return;
    item.visible = !hidden;
    dirty = true;
  }

  void set_label(MenuItem& item, std::string label) {
    if (item.label == label) return;
    item.label = std::move(label);
    dirty = true;
  }

  std::int32_t take_entry_id() {
    if (next_entry_id == std::numeric_limits<std::int32_t>::max()) next_entry_id = kFirstEntryId;
    return next_entry_id++;
  }

  void fill(StatusRow parent, std::vector<MenuItem> entries) {
    row(parent).children = std::move(entries);
    dirty = true;
  }

  void send() {
    if (!dirty) return;
    dirty = false;
    if (surface) surface->publish(model);
  }
};

void relabel_rows(StatusMenu& menu) {
  menu.labelled = i18n::UI_LANGUAGE.load();
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const auto kind = static_cast<StatusRow>(i);
    if (kind == StatusRow::recording || kind == StatusRow::low_disk || kind == StatusRow::updates) continue;
    if (const auto title = row_title(kind)) menu.set_label(menu.row(kind), *title);
  }
  if (menu.updates_managed) menu.set_label(menu.row(StatusRow::updates), std::string(i18n::translate(kManagedTitle)));
  menu.recording_icon.description = std::string(i18n::translate("Tavrin is recording a meeting"));
  if (menu.title_shown.second && menu.model.description != menu.recording_icon.description) {
    menu.model.description = menu.recording_icon.description;
    menu.dirty = true;
  }
}

// The main thread's item. A thread-local, so that no other thread can reach it even by mistake.
thread_local std::optional<StatusMenu> slot;

}  // namespace

std::string shorten_for_menu(std::string_view text) {
  const std::string_view trimmed = base::unicode::trim(text);
  if (base::unicode::char_count(trimmed) <= kMenuLabelChars) return std::string(trimmed);
  // The piece starts with what the trimmed text starts with, so trimming it drops only the white
  // space the cut left at its end.
  std::string shortened(base::unicode::trim(base::unicode::first_chars(trimmed, kMenuLabelChars - 1)));
  shortened += "\u2026";
  return shortened;
}

std::vector<std::string> chapter_item_titles(std::span<const meeting::Chapter> chapters) {
  std::vector<std::string> titles;
  titles.reserve(chapters.size());
  for (const meeting::Chapter& chapter : chapters) {
    titles.push_back(minutes_and_seconds(chapter.start_ms / 1'000) + " \u00B7 " + shorten_for_menu(chapter.title));
  }
  return titles;
}

std::string dictation_preview(std::string_view text) {
  std::string joined;
  for (std::string_view word : base::unicode::split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return shorten_for_menu(joined);
}

std::optional<StatusAction> action_for(std::int32_t code, std::int64_t tag) {
  if (code < 0 || code > static_cast<std::int32_t>(StatusActionCode::quit)) return std::nullopt;
  const auto action = static_cast<StatusActionCode>(code);
  if (action == StatusActionCode::copy_recent_dictation || action == StatusActionCode::copy_chapter) {
    if (tag < 0) return std::nullopt;
    return StatusAction{action, tag};
  }
  return StatusAction{action, std::nullopt};
}

std::optional<std::string> row_title(StatusRow row) {
  switch (row) {
    case StatusRow::recording: return std::string(i18n::translate("Recording meeting"));
    case StatusRow::low_disk: return std::string(i18n::translate("Low disk space"));
    case StatusRow::stop: return std::string(i18n::translate("Stop & Transcribe"));
    case StatusRow::copy_section: return std::string(i18n::translate("Copy Section"));
    case StatusRow::record_meeting: return std::string(i18n::translate("Record Meeting"));
    case StatusRow::record_mic: return std::string(i18n::translate("Record Microphone Only"));
    case StatusRow::paste_last: return std::string(i18n::translate("Paste Last Dictation"));
    case StatusRow::recent: return std::string(i18n::translate("Copy Recent Dictation"));
    case StatusRow::copy_transcript: return std::string(i18n::translate("Copy Last Meeting Transcript"));
    case StatusRow::settings: return std::string(i18n::translate("Settings\u2026"));
    case StatusRow::updates: return std::string(i18n::translate("Check for Updates\u2026"));
    case StatusRow::quit: return i18n::translate_with("Quit {}", kProductName);
    case StatusRow::meeting_separator:
    case StatusRow::separator: return std::nullopt;
  }
  return std::nullopt;
}

std::string update_row_title(const UpdateMenuState& state) {
  using Kind = UpdateMenuState::Kind;
  switch (state.kind) {
    case Kind::download_offered: return std::string(i18n::translate("Download Update\u2026"));
    case Kind::ready_to_install: return std::string(i18n::translate("Restart to Update"));
    case Kind::other_channel_offered: {
      const std::string_view channel = state.channel == "stable" ? i18n::translate("Stable")
                                       : state.channel == "dev"  ? i18n::translate("Dev")
                                                                 : i18n::translate(state.channel);
      return i18n::translate_named("Switch to {channel} {version}", {{"channel", channel}, {"version", state.version}}) +
             "\u2026";
    }
    case Kind::other: break;
  }
  return std::string(i18n::translate("Check for Updates\u2026"));
}

std::vector<std::string> menu_shortcut(std::string_view key, std::uint64_t mask) {
  std::vector<std::string> names;
  if ((mask & kControl) != 0) names.emplace_back("Control");
  if ((mask & kShift) != 0) names.emplace_back("Shift");
  if ((mask & kOption) != 0) names.emplace_back("Alt");
  if ((mask & kCommand) != 0) names.emplace_back("Super");
  names.push_back(keysym_name(key));
  return names;
}

Presentation presentation(const MeetingPhase& phase, bool meetings_enabled, std::uint64_t low_disk_free,
                          base::Clock::time_point now) {
  Presentation out;
  if (std::holds_alternative<meeting_phase::Idle>(phase)) {
    out.show_start = meetings_enabled;
  } else if (std::holds_alternative<meeting_phase::Starting>(phase)) {
    out.status_text = std::string(i18n::translate("Starting meeting recording\u2026"));
    out.recording = true;
  } else if (const auto* recording = std::get_if<meeting_phase::Recording>(&phase)) {
    const auto since = now > recording->started ? now - recording->started : base::Clock::duration::zero();
    const std::string elapsed =
        minutes_and_seconds(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()));
    out.button_title = " " + elapsed;
    out.status_text = i18n::translate_named("Recording \u00B7 {title} \u00B7 {elapsed}",
                                            {{"title", shorten_for_menu(recording->title)}, {"elapsed", elapsed}});
    out.chapters = chapter_item_titles(recording->chapters);
    if (low_disk_free != 0) out.low_disk = kivra_ui::capture_capsule::low_disk_notice(low_disk_free);
    out.recording = true;
    out.show_stop = true;
  } else {
    out.status_text = std::string(i18n::translate("Transcribing meeting\u2026"));
  }
  return out;
}

std::vector<MenuItem> build_rows(bool updates_managed, std::string_view update_title) {
  std::vector<MenuItem> rows;
  rows.reserve(kRowCount);
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const auto kind = static_cast<StatusRow>(i);
    MenuItem item;
    item.id = row_id(kind);
    item.visible = (kStartHiddenMask & (1u << i)) == 0;
    const std::optional<std::string> title = row_title(kind);
    if (!title) {
      item.separator = true;
      rows.push_back(std::move(item));
      continue;
    }
    item.label = *title;
    if (const auto action = row_action(kind)) item.action = static_cast<std::int32_t>(*action);
    if (kind == StatusRow::updates) {
      if (updates_managed) {
        item.label = std::string(i18n::translate(kManagedTitle));
        item.action = -1;
      } else {
        item.label = std::string(update_title);
      }
    }
    // A row without an action is shown disabled, except a submenu parent.
    item.submenu = kind == StatusRow::copy_section || kind == StatusRow::recent;
    item.enabled = item.action >= 0 || item.submenu;
    if (kind == StatusRow::settings) item.shortcut = {"Control", "comma"};
    if (kind == StatusRow::quit) item.shortcut = {"Control", "q"};
    rows.push_back(std::move(item));
  }
  return rows;
}

Snapshot first_snapshot(const StatusMenuParts& parts) {
  Snapshot snap;
  snap.status = parts.visible ? "Active" : "Passive";
  snap.icon = parts.icon.pixels;
  snap.description = parts.icon.description;
  snap.rows = parts.rows;
  // A build that does not update itself offers no check that would do nothing.
  const auto updates = index_of(StatusRow::updates);
  if (!parts.updates_offered && !parts.updates_managed && snap.rows.size() > updates) snap.rows[updates].visible = false;
  return snap;
}

void build_menu(StatusMenuParts parts) {
  for (std::size_t i = 0; i < kRowCount; ++i) {
    const std::int32_t id = row_id(static_cast<StatusRow>(i));
    if (parts.rows.size() != kRowCount || parts.rows[i].id != id) base::fatal("every row is built");
  }
  StatusMenu menu;
  menu.model = first_snapshot(parts);
  menu.surface = std::move(parts.surface);
  menu.icon = std::move(parts.icon);
  menu.recording_icon = std::move(parts.recording_icon);
  menu.updates_managed = parts.updates_managed;
  menu.update_title_shown = parts.updates_managed ? std::string() : menu.row(StatusRow::updates).label;
  slot.reset();  // an earlier item leaves the tray before the new one takes over
  slot.emplace(std::move(menu));
}

void refresh(const MeetingPhase& phase, bool meetings_enabled, std::uint64_t low_disk_free,
             base::Clock::time_point now) {
  if (!slot) return;
  StatusMenu& menu = *slot;
  // The interface language changed since the titles were written (the window's picker, or a
  // setting changed from the command line): the menu follows in this refresh.
  if (menu.labelled != i18n::UI_LANGUAGE.load()) relabel_rows(menu);
  const Presentation shown = presentation(phase, meetings_enabled, low_disk_free, now);

  // A recording always shows the item, whatever the Labs switch says.
  const bool visible = shown.status_text.has_value() || !labs::hide_menu_bar_icon_enabled();
  const std::string status = visible ? "Active" : "Passive";
  if (menu.model.status != status) {
    menu.model.status = status;
    menu.dirty = true;
  }
  const bool meeting_rows = shown.status_text.has_value() || meetings_enabled;
  menu.set_hidden(StatusRow::meeting_separator, !meeting_rows);
  menu.set_hidden(StatusRow::copy_transcript, !meeting_rows);
  menu.set_hidden(StatusRow::record_meeting, !shown.show_start);
  menu.set_hidden(StatusRow::record_mic, !shown.show_start);
  menu.set_hidden(StatusRow::low_disk, !shown.low_disk);
  if (shown.low_disk) menu.set_label(menu.row(StatusRow::low_disk), *shown.low_disk);
  menu.set_hidden(StatusRow::stop, !shown.show_stop);
  menu.set_hidden(StatusRow::recording, !shown.status_text);
  menu.set_hidden(StatusRow::copy_section, shown.chapters.empty());
  if (shown.chapters != menu.chapters_shown) {
    std::vector<MenuItem> entries;
    for (std::size_t i = 0; i < shown.chapters.size(); ++i) {
      MenuItem entry;
      entry.id = menu.take_entry_id();
      entry.label = shown.chapters[i];
      entry.action = static_cast<std::int32_t>(StatusActionCode::copy_chapter);
      entry.tag = static_cast<std::int64_t>(i);
      entries.push_back(std::move(entry));
    }
    menu.fill(StatusRow::copy_section, std::move(entries));
    menu.chapters_shown = shown.chapters;
  }
  if (shown.status_text) menu.set_label(menu.row(StatusRow::recording), *shown.status_text);
  const std::pair<std::string, bool> title{shown.button_title, shown.recording};
  if (title != menu.title_shown) {
    const StatusIcon& icon = shown.recording ? menu.recording_icon : menu.icon;
    menu.model.label = shown.button_title;
    menu.model.icon = icon.pixels;
    menu.model.description = icon.description;
    menu.title_shown = title;
    menu.dirty = true;
  }
  menu.send();
}

void set_update_title(std::string_view title) {
  if (!slot || slot->updates_managed || slot->update_title_shown == title) return;
  slot->update_title_shown = std::string(title);
  slot->set_label(slot->row(StatusRow::updates), std::string(title));
  slot->send();
}

void set_paste_last_key(const std::optional<std::string>& key, std::uint64_t mask) {
  if (!slot) return;
  StatusMenu& menu = *slot;
  MenuItem& row = menu.row(StatusRow::paste_last);
  if (!key) {
    if (!menu.paste_key_shown) return;
    menu.paste_key_shown.reset();
    row.shortcut.clear();
  } else {
    std::pair<std::string, std::uint64_t> wanted{*key, mask};
    if (menu.paste_key_shown == wanted) return;
    row.shortcut = menu_shortcut(*key, mask);
    menu.paste_key_shown = std::move(wanted);
  }
  menu.dirty = true;
  menu.send();
}

void rebuild_recent_dictations(std::span<const history::HistoryEntry> entries) {
  if (!slot) return;
  StatusMenu& menu = *slot;
  std::vector<MenuItem> items;
  for (const history::HistoryEntry& entry : entries) {
    // A tag is signed: an id past its range has no tag to travel with.
    if (entry.id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
    MenuItem item;
    item.id = menu.take_entry_id();
    item.label = dictation_preview(entry.final_text);
    item.action = static_cast<std::int32_t>(StatusActionCode::copy_recent_dictation);
    item.tag = static_cast<std::int64_t>(entry.id);
    items.push_back(std::move(item));
  }
  const bool none = items.empty();
  // Both empty is the one refill the host cannot see.
  if (!(none && menu.row(StatusRow::recent).children.empty())) menu.fill(StatusRow::recent, std::move(items));
  menu.set_hidden(StatusRow::recent, none);
  menu.send();
}

void menu_needs_update(history::History* history) {
  if (!slot) return;
  std::vector<history::HistoryEntry> entries;
  if (labs::recent_dictations_enabled() && history != nullptr) entries = history->recent(kRecentLimit);
  rebuild_recent_dictations(entries);
}

void relabel() {
  if (!slot) return;
  relabel_rows(*slot);
  slot->send();
}

bool is_installed() { return slot.has_value(); }

void drop_menu() { slot.reset(); }

}  // namespace tavrin::desktop_shell::status_item
