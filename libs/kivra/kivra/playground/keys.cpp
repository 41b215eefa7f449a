#include "kivra/playground/keys.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "kivra/playground/tree.hpp"
#include "kivra/playground/view.hpp"

namespace kivra::playground {

namespace {

using Kind = edit::keys::Key::Kind;

KeyMove pass() { return {}; }
KeyMove with(KeyMove::Kind kind) { return KeyMove{kind, std::nullopt, 0}; }
KeyMove asking(Request r) { return KeyMove{KeyMove::Request, std::move(r), 0}; }

// "r" replays; any other key of the entry triggers.
std::optional<KeyMove> entry_key(const Playground& pg, char32_t c) {
  const auto keys = key_list(pg);
  if (std::ranges::none_of(keys, [&](const auto& k) { return k.first == c; })) return std::nullopt;
  return asking(c == U'r' ? Request::of(Request::Replay) : Request::of(Request::Trigger, static_cast<std::uint32_t>(c)));
}

KeyMove choose(const tree::Row& row) {
  if (row.kind == tree::Row::Item) return asking(Request::of(Request::Select, row.entry));
  return asking(Request::group(Request::FocusHeader, std::string(row.path)));
}

// The list area's navigation; none when the key changes nothing.
std::optional<KeyMove> navigate(const Playground& pg, const edit::keys::KeyEvent& key, std::optional<char32_t> c) {
  const Kind kind = key.value.kind;
  if (kind == Kind::tab) return with(key.shift ? KeyMove::EnterStage : KeyMove::EnterControls);
  const std::vector<tree::Row> rows = tree::build(pg);
  const auto first_item = std::ranges::find_if(rows, [](const tree::Row& r) { return r.kind == tree::Row::Item; });
  if (rows.empty() || first_item == rows.end()) return std::nullopt;
  const std::size_t first_entry = static_cast<std::size_t>(first_item - rows.begin());
  std::size_t last_entry = first_entry;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == tree::Row::Item) last_entry = i;
  }
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < rows.size() && !at; ++i) {
    const tree::Row& r = rows[i];
    if (pg.focused_header ? (r.kind == tree::Row::Group && r.path == *pg.focused_header)
                          : (r.kind == tree::Row::Item && r.entry == pg.current)) {
      at = i;
    }
  }
  const std::size_t n = rows.size();
  if (kind == Kind::up) {
    if (key.command) return choose(rows[first_entry]);
    if (!tree::filter_blank(pg) && (!at || *at <= first_entry)) return with(KeyMove::FocusFilter);
    return choose(rows[at ? (*at + n - 1) % n : 0]);
  }
  if (kind == Kind::down) {
    if (key.command) return choose(rows[last_entry]);
    return choose(rows[at ? (*at + 1) % n : 0]);
  }
  if (key.command) return std::nullopt;
  if (c && (*c == U'j' || *c == U'k')) {
    const std::size_t start = at.value_or(0);
    for (std::size_t step = 1; step <= n; ++step) {
      const std::size_t i = *c == U'j' ? (start + step) % n : (start + n - step % n) % n;
      if (rows[i].kind == tree::Row::Item) return choose(rows[i]);
    }
    return std::nullopt;
  }
  if (!at) return std::nullopt;
  const tree::Row& row = rows[*at];
  const bool group = row.kind == tree::Row::Group;
  if (kind == Kind::enter) {
    if (group) return asking(Request::group(Request::Collapse, std::string(row.path), kToggle));
    return std::nullopt;
  }
  if (kind == Kind::left) {
    if (!group) return asking(Request::group(Request::FocusHeader, std::string(tree::group_of(pg, row.entry).first)));
    if (!tree::is_collapsed(pg, row.path) && tree::filter_blank(pg)) {
      return asking(Request::group(Request::Collapse, std::string(row.path), kCollapse));
    }
    if (const auto up = tree::parent(row.path)) return asking(Request::group(Request::FocusHeader, std::string(*up)));
    return std::nullopt;
  }
  if (kind == Kind::right) {
    if (key.shift) return std::nullopt;
    if (!group) return with(KeyMove::EnterControls);
    if (tree::is_collapsed(pg, row.path)) return asking(Request::group(Request::Collapse, std::string(row.path), kExpand));
    if (*at + 1 < n && (rows[*at + 1].kind == tree::Row::Item || rows[*at + 1].depth > 0)) return choose(rows[*at + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<char32_t> key_character(const edit::keys::KeyEvent& key) {
  if (key.command || key.value.kind != Kind::text) return std::nullopt;
  const base::unicode::Decoded d = base::unicode::decode_first(key.value.text);
  if (!d.valid || d.length != key.value.text.size() || d.length == 0) return std::nullopt;
  char32_t c = d.c;
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  return c;
}

KeyMove key_move(const Playground& pg, const edit::keys::KeyEvent& key, Panel area) {
  if (area == Panel::stage || key.option || key.control || !pg.open) return pass();
  const std::optional<char32_t> c = key_character(key);
  const Kind kind = key.value.kind;
  if (area == Panel::side) {
    if (kind == Kind::left || kind == Kind::escape || kind == Kind::tab) return with(KeyMove::BackToList);
    if (kind == Kind::up && !key.command) return KeyMove{KeyMove::MoveFocus, std::nullopt, -1};
    if (kind == Kind::down && !key.command) return KeyMove{KeyMove::MoveFocus, std::nullopt, 1};
    if (c && *c >= U'1' && *c <= U'9') {
      const std::uint32_t d = static_cast<std::uint32_t>(*c - U'0');
      if (pg.variant_names(pg.current).size() >= d) return asking(Request::of(Request::Variant, d - 1));
    } else if (c && *c == U' ') {
      return pass();
    }
    if (c) {
      if (auto move = entry_key(pg, *c)) return *move;
    }
    return pass();
  }
  if (c) {
    if (auto move = entry_key(pg, *c)) return *move;
    if (*c == U'/') return with(KeyMove::FocusFilter);
  }
  if (auto move = navigate(pg, key, c)) return *move;
  const bool arrow_or_enter = kind == Kind::up || kind == Kind::down || kind == Kind::left || kind == Kind::right || kind == Kind::enter;
  if (arrow_or_enter && !key.command) return with(KeyMove::Swallow);
  return pass();
}

}  // namespace kivra::playground
