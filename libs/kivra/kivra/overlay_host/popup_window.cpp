#include "kivra/overlay_host/popup_window.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <unordered_map>

#include "kivra/overlay_host/host.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/text/symbols.hpp"
#include "platform/x11_menu_grab.hpp"

namespace kivra::popup_menu::x11 {

namespace {

// The menu's metrics in points: the panel's padding, a row, a separator, the text's sides.
constexpr float kPad = 4.0F;
constexpr float kRow = 24.0F;
constexpr float kSeparator = 9.0F;
constexpr float kSide = 12.0F;
constexpr float kMark = 16.0F;
constexpr float kSymbol = 14.0F;
// Inter at 13 points averages about this much per character; the panel's width only needs to
// hold its longest row.
constexpr float kCharWidth = 7.2F;
// The least width of a submenu, which has no anchor to match.
constexpr float kSubmenuWidth = 120.0F;

// The key equivalent as a Linux menu writes it. The command key is the Control key here, so
// "cmd+c" reads "Ctrl+C".
std::string spelled(const Item& item) {
  if (!item.shortcut) return {};
  auto shortcut = shortcuts::parse::Shortcut::make(item.shortcut->key, item.shortcut->modifiers);
  if (!shortcut) return {};
  namespace held = shortcuts::parse::modifier;
  const std::uint8_t modifiers = shortcut->modifiers();
  std::string out;
  if ((modifiers & (held::ctrl | held::super)) != 0) out += "Ctrl+";
  if ((modifiers & held::alt) != 0) out += "Alt+";
  if ((modifiers & held::shift) != 0) out += "Shift+";
  // The key's cap comes last, after the modifiers' symbols.
  const std::vector<std::string> caps = shortcut->menu_keycaps();
  return caps.empty() ? std::string() : out + caps.back();
}

color::Color rgb(const char* hex) { return color::hex(hex).value_or(color::Color{0, 0, 0, 1}); }

el::El view(const MenuScene& scene) {
  static const color::Color panel = rgb("#2a2a2e");
  static const color::Color edge = rgb("#4a4a50");
  static const color::Color hover = rgb("#3d6fd9");
  static const color::Color text = rgb("#f2f2f4");
  static const color::Color weak = rgb("#8a8a92");
  el::El column = el::group().column().w_full().h_full().py(kPad).bg(panel).border(edge, 1);
  for (std::size_t i = 0; i < scene.rows.size(); ++i) {
    const Row& row = scene.rows[i];
    if (row.kind == Row::Kind::separator) {
      std::move(column).child(el::group().h(kSeparator).w_full().py(4).px(kSide).child(el::group().h(1).w_full().bg(edge)));
      continue;
    }
    const bool lit = static_cast<int>(i) == scene.hover || static_cast<int>(i) == scene.open_row;
    const color::Color ink = row.enabled ? text : weak;
    el::El line = el::group().row().items_center().h(kRow).w_full().pl(kSide - 6).pr(kSide).gap(4);
    if (lit && row.enabled) std::move(line).bg(hover);
    std::move(line).child(el::group().w(kMark).child(row.checked ? std::optional<el::El>(el::text("\u2713").color(ink))
                                                                 : std::nullopt));
    // A symbol's icon is held by Kivra for the process: the element only borrows it.
    if (row.symbol) std::move(line).child(el::icon(kSymbol, {std::shared_ptr<const text::icon::Icon>(), row.symbol}).color(ink));
    std::move(line).child(el::text_owned(row.title).color(ink).single_line().truncate().grow(1).shrink());
    if (row.kind == Row::Kind::submenu) {
      std::move(line).child(el::text("\u203a").color(ink));
    } else if (!row.shortcut.empty()) {
      std::move(line).child(el::text_owned(row.shortcut).color(weak).single_line());
    }
    std::move(column).child(std::move(line));
  }
  return column;
}

using Input = ::platform::x11::GrabbedInput;

}  // namespace

Level lay_out(const PopupMenu& menu, float min_width) {
  Level level;
  float y = kPad;
  float widest = 0.0F;
  for (const Entry& entry : menu.entries) {
    Row row;
    if (const auto* item = std::get_if<Item>(&entry)) {
      row.id = item->id;
      row.title = item->title;
      row.shortcut = spelled(*item);
      row.enabled = item->enabled;
      row.checked = item->checked;
      if (item->symbol) row.symbol = text::symbols::named(*item->symbol);
    } else if (const auto* sub = std::get_if<Submenu>(&entry)) {
      row.kind = Row::Kind::submenu;
      row.title = sub->title;
      row.submenu = sub->menu;
      row.enabled = sub->menu != nullptr && !sub->menu->entries.empty();
    } else {
      row.kind = Row::Kind::separator;
    }
    row.top = y;
    row.height = row.kind == Row::Kind::separator ? kSeparator : kRow;
    y += row.height;
    const float extra = row.shortcut.empty() ? (row.kind == Row::Kind::submenu ? 16.0F : 0.0F)
                                             : 24.0F + kCharWidth * static_cast<float>(row.shortcut.size());
    widest = std::max(widest, kCharWidth * static_cast<float>(row.title.size()) + extra + (row.symbol ? kSymbol + 4 : 0.0F));
    level.rows.push_back(std::move(row));
  }
  level.height = y + kPad;
  level.width = std::max(std::ceil(widest + kMark + 2 * kSide), min_width);
  return level;
}

std::optional<std::size_t> row_at(const Level& level, float y) {
  for (std::size_t i = 0; i < level.rows.size(); ++i) {
    if (y >= level.rows[i].top && y < level.rows[i].top + level.rows[i].height) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> next_row(const std::vector<Row>& rows, int from, int step) {
  const int n = static_cast<int>(rows.size());
  if (n == 0) return std::nullopt;
  int at = from < 0 ? (step > 0 ? -1 : n) : from;
  for (int i = 0; i < n; ++i) {
    at = ((at + step) % n + n) % n;
    if (rows[at].kind != Row::Kind::separator && rows[at].enabled) return static_cast<std::size_t>(at);
  }
  return std::nullopt;
}

namespace {

// One shown menu from its job to its answer. Main thread only, except the input thread's posts.
class Tracker : public std::enable_shared_from_this<Tracker> {
 public:
  Tracker(std::vector<overlay::OverlayHandle<MenuScene>> handles, Show show, std::shared_ptr<Session> session,
          Wake wake, std::uint64_t window, float scale)
      : handles_(std::move(handles)),
        show_(std::move(show)),
        session_(std::move(session)),
        wake_(std::move(wake)),
        window_(window),
        scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0F) {
    const std::vector<std::string> ids = item_ids(show_.menu);
    for (std::size_t i = 0; i < ids.size(); ++i) tags_.emplace(ids[i], i);
  }
  ~Tracker() { stop_input(); }

  // The scheduled job: shows the root menu over a window that is still visible, else cancels.
  void start() {
    if (session_->stopped || done_) return;
    const auto origin = ::platform::x11::viewable_origin(window_);
    if (!origin) {
      finish(std::optional<std::string>());
      return;
    }
    const int wx = origin->first;
    const int wy = origin->second;
    Level root = lay_out(show_.menu, min_width(show_));
    float x = static_cast<float>(wx) + show_.location[0] * scale_;
    float y = static_cast<float>(wy) + show_.location[1] * scale_;
    if (show_.position_item) {
      for (const Row& row : root.rows) {
        if (row.id == *show_.position_item) y -= row.top * scale_;
      }
    }
    open_level(0, std::move(root), x, y);
    grab_ = ::platform::x11::MenuGrab::start(poster());
    if (!grab_) std::fprintf(stderr, "kivra: pop-up menu could not reach the X display for its input\n");
  }

  // Closes every menu window; `answer` goes to the session unless it was given up.
  void finish(std::optional<std::optional<std::string>> answer) {
    if (done_) return;
    done_ = true;
    stop_input();
    for (std::size_t i = 0; i < levels_.size(); ++i) handles_[i].hide();
    levels_.clear();
    session_->cancel_tracking = nullptr;
    if (answer) session_->answer(std::move(*answer), wake_);
  }

  bool done() const { return done_; }

 private:
  struct Open {
    Level level;
    float x = 0.0F;  // root pixels
    float y = 0.0F;
    int hover = -1;
    int open_row = -1;
  };

  std::function<void(const Input&)> poster() {
    return [weak = weak_from_this(), root = handles_.front()](const Input& in) mutable {
      root.update([weak, in](MenuScene&, el::tx::Tx&) {
        if (auto self = weak.lock()) self->on_input(in);
        return false;
      });
    };
  }

  void stop_input() { grab_.reset(); }

  // The screen that holds the point (in pixels), else the first one, with its display index.
  static std::pair<SDL_Rect, int> screen_at(float x, float y) {
    SDL_Rect first{0, 0, 0, 0};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) != 0) continue;
      if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return {r, i};
      if (i == 0) first = r;
    }
    return {first, 0};
  }

  void open_level(std::size_t depth, Level level, float x, float y) {
    if (depth >= handles_.size()) return;
    // Kept on the screen that holds the point: a menu that would run past an edge moves back.
    const auto [screen, display_index] = screen_at(x, y);
    const float w = level.width * scale_;
    const float h = level.height * scale_;
    if (screen.w > 0) {
      x = std::clamp(x, static_cast<float>(screen.x), std::max<float>(screen.x, screen.x + screen.w - w));
      y = std::clamp(y, static_cast<float>(screen.y), std::max<float>(screen.y, screen.y + screen.h - h));
    }
    levels_.resize(depth);
    for (std::size_t i = depth + 1; i < handles_.size(); ++i) handles_[i].hide();
    overlay::OverlayHandle<MenuScene>& handle = handles_[depth];
    handle.update([rows = level.rows](MenuScene& scene, el::tx::Tx&) {
      scene.rows = rows;
      scene.hover = -1;
      scene.open_row = -1;
      return true;
    });
    handle.set_screen(overlay::placement::Monitor{static_cast<std::uint32_t>(display_index)});
    handle.place(overlay::placement::At{(x - static_cast<float>(screen.x)) / scale_, (y - static_cast<float>(screen.y)) / scale_,
                                        level.width, level.height});
    handle.set_input(3);
    handle.show();
    levels_.push_back(Open{std::move(level), x, y, -1, -1});
  }

  void redraw(std::size_t depth) {
    const Open& open = levels_[depth];
    handles_[depth].update([hover = open.hover, open_row = open.open_row](MenuScene& scene, el::tx::Tx&) {
      const bool changed = scene.hover != hover || scene.open_row != open_row;
      scene.hover = hover;
      scene.open_row = open_row;
      return changed;
    });
  }

  // The deepest level under the point, with the row there.
  std::optional<std::pair<std::size_t, std::optional<std::size_t>>> hit(int px, int py) const {
    for (std::size_t d = levels_.size(); d-- > 0;) {
      const Open& open = levels_[d];
      const float lx = (static_cast<float>(px) - open.x) / scale_;
      const float ly = (static_cast<float>(py) - open.y) / scale_;
      if (lx >= 0 && ly >= 0 && lx < open.level.width && ly < open.level.height) return std::pair{d, row_at(open.level, ly)};
    }
    return std::nullopt;
  }

  void hover(std::size_t depth, std::optional<std::size_t> row) {
    Open& open = levels_[depth];
    const int wanted = row && open.level.rows[*row].kind != Row::Kind::separator && open.level.rows[*row].enabled
                           ? static_cast<int>(*row)
                           : -1;
    open.hover = wanted;
    if (wanted >= 0 && open.level.rows[wanted].kind == Row::Kind::submenu) {
      if (open.open_row != wanted) open_submenu(depth, static_cast<std::size_t>(wanted));
    } else if (wanted >= 0 && levels_.size() > depth + 1) {
      close_below(depth);
    }
    redraw(depth);
  }

  void close_below(std::size_t depth) {
    for (std::size_t i = depth + 1; i < levels_.size(); ++i) handles_[i].hide();
    levels_.resize(depth + 1);
    levels_[depth].open_row = -1;
  }

  void open_submenu(std::size_t depth, std::size_t row) {
    if (depth + 1 >= handles_.size()) return;
    close_below(depth);
    Open& open = levels_[depth];
    const Row& r = open.level.rows[row];
    if (!r.submenu) return;
    open.open_row = static_cast<int>(row);
    Level level = lay_out(*r.submenu, kSubmenuWidth);
    float x = open.x + open.level.width * scale_;
    const float y = open.y + (r.top - kPad) * scale_;
    // A submenu that would run past the screen's right edge opens on its parent's left.
    const SDL_Rect screen = screen_at(open.x, open.y).first;
    if (screen.w > 0 && x + level.width * scale_ > static_cast<float>(screen.x + screen.w)) x = open.x - level.width * scale_;
    open_level(depth + 1, std::move(level), x, y);
  }

  void pick(const Row& row) {
    if (row.kind != Row::Kind::item || !row.enabled || !tags_.contains(row.id)) return;
    finish(std::optional<std::string>(row.id));
  }

  void on_input(const Input& in) {
    if (done_ || levels_.empty()) return;
    try {
      switch (in.kind) {
        case Input::Kind::motion:
          if (auto at = hit(in.x, in.y)) hover(at->first, at->second);
          break;
        case Input::Kind::press:
          if (!hit(in.x, in.y)) {
            finish(std::optional<std::string>());
            return;
          }
          pressed_ = true;
          break;
        case Input::Kind::release: {
          auto at = hit(in.x, in.y);
          if (!pressed_ || !at || !at->second) break;
          const Row& row = levels_[at->first].level.rows[*at->second];
          if (row.kind == Row::Kind::submenu) {
            hover(at->first, at->second);
          } else {
            pick(row);
          }
          break;
        }
        case Input::Kind::key:
          key(in.key);
          break;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "kivra: pop-up menu panicked\n");
      finish(std::optional<std::string>());
    }
  }

  void key(Input::Key pressed) {
    using K = Input::Key;
    const std::size_t depth = levels_.size() - 1;
    Open& open = levels_[depth];
    switch (pressed) {
      case K::escape:
        finish(std::optional<std::string>());
        return;
      case K::down:
      case K::up:
        if (auto next = next_row(open.level.rows, open.hover, pressed == K::down ? 1 : -1)) open.hover = static_cast<int>(*next);
        redraw(depth);
        return;
      case K::left:
        if (depth > 0) {
          close_below(depth - 1);
          redraw(depth - 1);
        }
        return;
      case K::right:
      case K::enter:
      case K::space: {
        if (open.hover < 0) return;
        const Row& row = open.level.rows[static_cast<std::size_t>(open.hover)];
        if (row.kind == Row::Kind::submenu) {
          open_submenu(depth, static_cast<std::size_t>(open.hover));
          redraw(depth);
          if (levels_.size() > depth + 1) {
            Open& child = levels_[depth + 1];
            if (auto first = next_row(child.level.rows, -1, 1)) child.hover = static_cast<int>(*first);
            redraw(depth + 1);
          }
        } else if (pressed != K::right) {
          pick(row);
        }
        return;
      }
      case K::other:
        return;
    }
  }

  std::vector<overlay::OverlayHandle<MenuScene>> handles_;
  Show show_;
  std::shared_ptr<Session> session_;
  Wake wake_;
  std::uint64_t window_;
  float scale_;
  std::unordered_map<std::string, std::size_t> tags_;
  std::vector<Open> levels_;
  std::unique_ptr<::platform::x11::MenuGrab> grab_;
  bool pressed_ = false;
  bool done_ = false;
};

// The menu windows of one app window.
class MenuWindows {
 public:
  // Submenus open as deep as this many levels below the root.
  static constexpr std::size_t kLevels = 4;

  static std::shared_ptr<MenuWindows> make(std::vector<std::unique_ptr<window::AnyHost>>& late);
  bool show(std::optional<std::uint64_t> window, const Show& show, const std::shared_ptr<Session>& session,
            const Wake& wake, float scale);

  std::vector<overlay::OverlayHandle<MenuScene>> handles;

 private:
  std::shared_ptr<Tracker> tracking_;
};

std::shared_ptr<MenuWindows> MenuWindows::make(std::vector<std::unique_ptr<window::AnyHost>>& late) {
  auto menus = std::make_shared<MenuWindows>();
  for (std::size_t i = 0; i < kLevels; ++i) {
    overlay::OverlayConfig<MenuScene> c;
    c.name = "pop-up menu";
    c.width = 160;
    c.height = 32;
    c.placement = overlay::placement::Placement{overlay::placement::Primary{}, overlay::placement::At{0, 0, 160, 32}};
    c.interactive = true;
    c.input = 3;
    // No window until a menu shows, and none kept after it closes.
    c.park_delay = std::chrono::nanoseconds::zero();
    c.view = [](MenuScene& scene) { return view(scene); };
    auto host = std::make_unique<overlay::OverlayHost<MenuScene>>(std::move(c), MenuScene{});
    menus->handles.push_back(host->handle());
    late.push_back(std::move(host));
  }
  return menus;
}

bool MenuWindows::show(std::optional<std::uint64_t> window, const Show& show, const std::shared_ptr<Session>& session,
                       const Wake& wake, float scale) {
  if (!window || *window == 0 || handles.empty()) return false;
  if (tracking_) tracking_->finish(std::optional<std::string>());
  auto tracker = std::make_shared<Tracker>(handles, show, session, wake, *window, scale);
  tracking_ = tracker;
  session->cancel_tracking = [weak = std::weak_ptr<Tracker>(tracker)] {
    if (auto t = weak.lock()) t->finish(std::nullopt);
  };
  // The tracking runs as a later job on the loop, never inside the turn that asked.
  handles.front().update([tracker](MenuScene&, el::tx::Tx&) {
    try {
      tracker->start();
    } catch (const std::exception&) {
      std::fprintf(stderr, "kivra: pop-up menu panicked\n");
      tracker->finish(std::optional<std::string>());
    }
    return false;
  });
  return true;
}

}  // namespace

PlatformShow make_menu_windows(std::vector<std::unique_ptr<window::AnyHost>>& late, std::function<float()> scale) {
  return [menus = MenuWindows::make(late), scale = std::move(scale)](std::optional<std::uint64_t> window, const Show& show,
                                           const std::shared_ptr<Session>& session, const Wake& wake) {
    return menus->show(window, show, session, wake, scale ? scale() : 1.0F);
  };
}

}  // namespace kivra::popup_menu::x11
