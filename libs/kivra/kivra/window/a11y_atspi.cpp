#include "kivra/window/a11y_atspi.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "base/unicode_text.hpp"
#include "kivra/a11y/actions.hpp"
#include "platform/atspi_server.hpp"

namespace kivra::a11y::atspi {

namespace {

namespace as = ::platform::atspi_server;

// AT-SPI's state numbers (AtspiStateType) that the tree's flags set.
enum State : std::uint8_t {
  kChecked = 4, kCollapsed = 5, kEditable = 7, kEnabled = 8, kExpandable = 9, kExpanded = 10, kFocusable = 11,
  kFocused = 12, kModal = 16, kMultiLine = 17, kSelectable = 22, kSelected = 23, kSensitive = 24, kShowing = 25,
  kSingleLine = 26, kVisible = 30, kIndeterminate = 32, kInvalidEntry = 36, kSelectableText = 38, kIsDefault = 39,
  kCheckable = 41, kReadOnly = 43,
};

// Action words clients show, in the tree's action order.
constexpr const char* kActionWords[] = {
    "click",           "focus",       "context-menu", "expand",      "collapse",     "increment",
    "decrement",       "set-value",   "replace-selected-text",       "set-text-selection",
    "scroll-into-view", "scroll-up",  "scroll-down",  "scroll-left", "scroll-right", "set-scroll-offset",
};
static_assert(std::size(kActionWords) == kActionCount);

bool is_text_input(Role r) {
  return r == Role::TextInput || r == Role::PasswordInput || r == Role::SearchInput || r == Role::MultilineTextInput;
}

// A node a screen reader has no use for, left out of the tree with its children lifted to its
// parent: an unnamed panel or image that offers nothing to do but scrolling into view, holds no
// text and has no focus.
template <typename Find>
bool left_out(const Node& node, const Find& find, bool focused) {
  if (node.role != Role::Group && node.role != Role::Unknown && node.role != Role::Image) return false;
  if (focused || node.description || node.toggled || node.expanded || node.selected || node.numeric_value) return false;
  if (node.clips_children || node.scroll_y) return false;
  // Scrolling into view is offered by whatever lies in a scrolling area: it does not count.
  for (int a = 0; a < kActionCount; ++a) {
    if (static_cast<Action>(a) != Action::ScrollIntoView && node.offers(static_cast<Action>(a))) return false;
  }
  for (NodeId child : node.children) {
    const Node* run = find(child);
    if (run != nullptr && run->role == Role::TextRun) return false;
  }
  const std::optional<std::string> name = accessible_name(node, find);
  return !name || name->empty();
}

// Where each character of an element's folded text lies: its text run and the run's character.
struct CharMap {
  std::vector<TextPosition> at;  // one per code point, and one past the end
};

// What the bus thread needs of the current tree to turn a call into a request.
struct Published {
  std::map<NodeId, std::vector<Action>> actions;
  std::map<NodeId, CharMap> chars;
};

class AtspiBackend final : public Backend {
 public:
  AtspiBackend(std::shared_ptr<Shared> shared, std::string name) : shared_(std::move(shared)), name_(std::move(name)) {}

  bool start() {
    as::Handlers h;
    std::weak_ptr<Shared> weak = shared_;
    auto published = published_;
    const auto ask = [weak](ActionRequest request) {
      if (auto s = weak.lock()) request_action(*s, std::move(request));
    };
    h.activated = [weak] {
      if (auto s = weak.lock()) request_tree(*s);
    };
    h.deactivated = [weak] {
      if (auto s = weak.lock()) request_deactivation(*s);
    };
    h.action = [ask, published](std::uint64_t id, std::int32_t index) {
      std::optional<Action> action;
      {
        std::lock_guard lock(published->mutex);
        const auto it = published->now.actions.find(id);
        if (it != published->now.actions.end() && index >= 0 && static_cast<std::size_t>(index) < it->second.size()) {
          action = it->second[index];
        }
      }
      if (action) ask(ActionRequest{*action, id, {}});
    };
    h.grab_focus = [ask](std::uint64_t id) { ask(ActionRequest{Action::Focus, id, {}}); };
    h.scroll_to = [ask](std::uint64_t id) { ask(ActionRequest{Action::ScrollIntoView, id, {}}); };
    h.set_value = [ask](std::uint64_t id, double v) { ask(ActionRequest{Action::SetValue, id, v}); };
    h.set_text = [ask](std::uint64_t id, std::string text) { ask(ActionRequest{Action::SetValue, id, std::move(text)}); };
    h.insert_text = [ask](std::uint64_t id, std::int32_t, std::string text) {
      ask(ActionRequest{Action::ReplaceSelectedText, id, std::move(text)});
    };
    h.select = [ask, published](std::uint64_t id, std::int32_t start, std::int32_t end) {
      std::optional<TextSelection> selection;
      {
        std::lock_guard lock(published->mutex);
        const auto it = published->now.chars.find(id);
        if (it != published->now.chars.end() && !it->second.at.empty()) {
          const auto& at = it->second.at;
          const auto pick = [&](std::int32_t offset) { return at[std::clamp<std::int64_t>(offset, 0, at.size() - 1)]; };
          selection = TextSelection{pick(start), pick(end)};
        }
      }
      if (selection) ask(ActionRequest{Action::SetTextSelection, id, *selection});
    };
    std::string why;
    registration_ = as::add_window("Kivra", "0.0.1", std::move(h), &why);
    if (!registration_ && log()) std::fprintf(stderr, "kivra: a11y %s: no link: %s\n", base::unicode::debug_quoted(name_).c_str(), why.c_str());
    return registration_ != nullptr;
  }

  void send(const TreeUpdate& update) override {
    if (const std::string fault = mirror_.apply(update); !fault.empty()) {
      std::fprintf(stderr, "kivra: a11y %s: an update was refused: %s\n", base::unicode::debug_quoted(name_).c_str(), fault.c_str());
      return;
    }
    publish();
  }

  void focus(bool focused) override {
    if (registration_) registration_->focus(focused);
  }

  void place(float x, float y, float scale) override {
    if (x == x_ && y == y_ && scale == scale_) return;
    x_ = x;
    y_ = y;
    scale_ = scale;
    if (!mirror_.empty()) publish();
  }

 private:
  struct Shelf {
    std::mutex mutex;
    Published now;
  };

  std::int32_t px(double v) const { return static_cast<std::int32_t>(std::lround(v * scale_)); }

  void publish() {
    as::Window out;
    out.root = mirror_.root();
    Published next;
    const auto find = [&](NodeId id) { return mirror_.find(id); };
    // Walk from the root with the translations of scrolled containers, as the dump does, and the
    // part of the window the clipping containers above leave visible. `object` is the nearest
    // ancestor given an object: the children of a node left out hang from it.
    struct Visit {
      NodeId id;
      double ox, oy;
      Rect clip;
      std::size_t object;
    };
    constexpr double kFar = 1e9;
    constexpr std::size_t kNoObject = static_cast<std::size_t>(-1);
    std::vector<Visit> stack{{mirror_.root(), 0.0, 0.0, Rect{-kFar, -kFar, kFar, kFar}, kNoObject}};
    while (!stack.empty()) {
      const Visit v = stack.back();
      stack.pop_back();
      const Node* node = mirror_.find(v.id);
      if (node == nullptr) continue;
      double ox = v.ox;
      double oy = v.oy;
      if (v.id != mirror_.root() && node->transform) {
        ox += node->transform->e;
        oy += node->transform->f;
      }
      // Where the node shows in the window, and whether any of it lies inside the clip.
      Rect clip = v.clip;
      bool showing = true;
      if (node->bounds && v.id != mirror_.root()) {
        const Rect& b = *node->bounds;
        const Rect at{b.x0 + ox, b.y0 + oy, b.x1 + ox, b.y1 + oy};
        // An empty box shows where its point lies inside.
        const auto across = [](double a0, double a1, double c0, double c1) {
          return a0 == a1 ? a0 >= c0 && a0 <= c1 : a0 < c1 && a1 > c0;
        };
        showing = across(at.x0, at.x1, clip.x0, clip.x1) && across(at.y0, at.y1, clip.y0, clip.y1);
        if (node->clips_children) {
          clip = Rect{std::max(clip.x0, at.x0), std::max(clip.y0, at.y0), std::min(clip.x1, at.x1), std::min(clip.y1, at.y1)};
        }
      }
      if (v.id != mirror_.root() && left_out(*node, find, v.id == mirror_.focus())) {
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
          if (!is_text_run_id(*it)) stack.push_back({*it, ox, oy, clip, v.object});
        }
        continue;
      }
      if (v.object != kNoObject) out.objects[v.object].children.push_back(v.id);
      as::Object o;
      o.id = v.id;
      o.role = role_number(node->role);
      o.name = accessible_name(*node, find).value_or(std::string());
      o.description = node->description.value_or(std::string());
      if (node->bounds) {
        const Rect& b = *node->bounds;
        o.x = px(x_ + b.x0 + ox);
        o.y = px(y_ + b.y0 + oy);
        o.width = px(b.x1 - b.x0);
        o.height = px(b.y1 - b.y0);
      }
      std::uint64_t s = (1ULL << kVisible) | (showing ? 1ULL << kShowing : 0);
      if (!node->disabled) s |= (1ULL << kEnabled) | (1ULL << kSensitive);
      if (node->offers(Action::Focus)) s |= 1ULL << kFocusable;
      if (v.id == mirror_.focus() && v.id != mirror_.root()) s |= 1ULL << kFocused;
      if (node->toggled) {
        s |= 1ULL << kCheckable;
        if (*node->toggled == Toggled::Checked) s |= 1ULL << kChecked;
        if (*node->toggled == Toggled::Mixed) s |= 1ULL << kIndeterminate;
      }
      if (node->expanded) s |= (1ULL << kExpandable) | (1ULL << (*node->expanded ? kExpanded : kCollapsed));
      if (node->selected) s |= (1ULL << kSelectable) | (*node->selected ? 1ULL << kSelected : 0);
      if (node->modal) s |= 1ULL << kModal;
      if (node->read_only) s |= 1ULL << kReadOnly;
      if (node->invalid) s |= 1ULL << kInvalidEntry;
      if (node->role == Role::DefaultButton) s |= 1ULL << kIsDefault;
      if (is_text_input(node->role)) {
        s |= (1ULL << kEditable) | (1ULL << (node->role == Role::MultilineTextInput ? kMultiLine : kSingleLine));
        o.editable = true;
      }
      std::vector<Action> actions;
      for (int a = 0; a < kActionCount; ++a) {
        if (node->offers(static_cast<Action>(a))) {
          actions.push_back(static_cast<Action>(a));
          o.actions.emplace_back(kActionWords[a]);
        }
      }
      next.actions.emplace(v.id, std::move(actions));
      if (node->numeric_value) {
        o.value = true;
        o.current = *node->numeric_value;
        o.minimum = node->min_numeric_value.value_or(0.0);
        o.maximum = node->max_numeric_value.value_or(0.0);
        o.increment = node->numeric_value_step.value_or(0.0);
      }
      // Text runs are not objects of their own: their text and character boxes fold into the element.
      CharMap chars;
      TextPosition end;
      bool runs = false;
      for (NodeId child : node->children) {
        const Node* run = mirror_.find(child);
        if (run == nullptr || run->role != Role::TextRun) continue;
        runs = true;
        const std::string value = run->value.value_or(std::string());
        const Rect rb = run->bounds.value_or(Rect{});
        std::size_t byte = 0;
        for (std::size_t k = 0; k < run->character_lengths.size(); ++k) {
          const std::size_t len = run->character_lengths[k];
          const double cx = rb.x0 + (k < run->character_positions.size() ? run->character_positions[k] : 0.0F);
          const double cw = k < run->character_widths.size() ? run->character_widths[k] : 0.0F;
          for (std::size_t b = byte; b < std::min(byte + len, value.size()); ++b) {
            if (!base::unicode::is_char_boundary(value, b)) continue;
            o.char_extents.push_back({px(x_ + cx + ox), px(y_ + rb.y0 + oy), px(cw), px(rb.y1 - rb.y0)});
            chars.at.push_back(TextPosition{child, static_cast<std::uint32_t>(k)});
          }
          byte += len;
        }
        o.contents += value;
        // Past the last character: where a caret at the end of the text stands.
        end = TextPosition{child, static_cast<std::uint32_t>(run->character_lengths.size())};
      }
      if (runs) {
        chars.at.push_back(end);
        o.text = true;
        s |= 1ULL << kSelectableText;
        if (node->text_selection) {
          const auto offset = [&](const TextPosition& p) -> std::int32_t {
            for (std::size_t i = 0; i < chars.at.size(); ++i) {
              if (chars.at[i] == p) return static_cast<std::int32_t>(i);
            }
            return -1;
          };
          o.selection_start = offset(node->text_selection->anchor);
          o.selection_end = offset(node->text_selection->focus);
          o.caret = o.selection_end;
        }
        next.chars.emplace(v.id, std::move(chars));
      } else if (node->role == Role::Label && node->value) {
        o.text = true;
        o.contents = *node->value;
      }
      o.states = s;
      const std::size_t index = out.objects.size();
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        if (is_text_run_id(*it)) continue;
        stack.push_back({*it, ox, oy, clip, index});
      }
      out.objects.push_back(std::move(o));
    }
    {
      std::lock_guard lock(published_->mutex);
      published_->now = std::move(next);
    }
    if (registration_) registration_->publish(std::move(out));
  }

  std::shared_ptr<Shared> shared_;
  std::string name_;
  std::shared_ptr<Shelf> published_ = std::make_shared<Shelf>();
  std::unique_ptr<as::Registration> registration_;
  TreeState mirror_;
  float x_ = 0.0F;
  float y_ = 0.0F;
  float scale_ = 1.0F;
};

}  // namespace

std::uint32_t role_number(Role role) {
  switch (role) {
    case Role::Window: return 23;
    case Role::Tooltip: return 64;
    case Role::TextRun: return 61;
    case Role::Group: case Role::TabPanel: return 39;
    case Role::Button: case Role::DefaultButton: return 43;
    case Role::Link: return 88;
    case Role::List: return 31;
    case Role::Tree: return 65;
    case Role::Grid: case Role::Table: return 55;
    case Role::Cell: case Role::GridCell: return 56;
    case Role::Menu: return 33;
    case Role::Note: return 97;
    case Role::Main: case Role::Region: case Role::Banner: case Role::Search: case Role::Navigation:
    case Role::ContentInfo: case Role::Complementary: return 110;
    case Role::Form: return 87;
    case Role::Code: case Role::Figure: case Role::RowGroup: return 85;
    case Role::Label: return 29;
    case Role::Image: return 27;
    case Role::Alert: case Role::AlertDialog: return 2;
    case Role::Timer: return 115;
    case Role::Meter: return 103;
    case Role::Switch: return 62;
    case Role::Slider: return 51;
    case Role::Canvas: return 6;
    case Role::Dialog: return 16;
    case Role::Status: return 54;
    case Role::Heading: return 83;
    case Role::ListBox: return 98;
    case Role::MenuBar: return 34;
    case Role::TabList: return 38;
    case Role::Toolbar: return 63;
    case Role::Article: return 109;
    case Role::CheckBox: return 7;
    case Role::ListItem: case Role::ListBoxOption: case Role::MenuListOption: return 32;
    case Role::TreeItem: return 91;
    case Role::TreeGrid: return 66;
    case Role::MenuItem: return 35;
    case Role::ComboBox: return 11;
    case Role::Document: return 82;
    case Role::Paragraph: return 73;
    case Role::RowHeader: return 58;
    case Role::ColumnHeader: return 57;
    case Role::RadioGroup: return 99;
    case Role::SpinButton: return 52;
    case Role::Blockquote: return 105;
    case Role::MenuItemRadio: return 45;
    case Role::MenuItemCheckBox: return 8;
    case Role::Row: return 90;
    case Role::Tab: return 37;
    case Role::Log: return 111;
    case Role::RadioButton: return 44;
    case Role::Splitter: return 50;
    case Role::ProgressIndicator: return 42;
    case Role::ScrollView: return 49;
    case Role::TextInput: case Role::SearchInput: return 79;
    case Role::PasswordInput: return 40;
    case Role::MultilineTextInput: return 61;
    case Role::Unknown: break;
  }
  return 67;
}

std::unique_ptr<Backend> backend(const View& view, std::shared_ptr<Shared> shared) {
  auto b = std::make_unique<AtspiBackend>(std::move(shared), view.name);
  if (!b->start()) return nullptr;
  return b;
}

}  // namespace kivra::a11y::atspi
