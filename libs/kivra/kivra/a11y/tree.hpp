#pragma once
// The accessibility tree a window publishes: nodes by id with their role, texts, states, ranges,
// bounds and actions, and the updates that carry the nodes that changed. The adapter of each
// platform maps this vocabulary onto its own; `TreeState` is the mirror that applies updates and
// checks that they keep the tree whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kivra::a11y {

using NodeId = std::uint64_t;

// The window node and the tooltip node; an element's node is its retained id shifted by 16 bits.
inline constexpr NodeId kWindowId = 1;
inline constexpr NodeId kTooltipId = 2;

enum class Role : std::uint8_t {
  Unknown, Window, Tooltip, TextRun, Group, Button, DefaultButton, Link, List, Tree, Grid, Cell, Menu,
  Note, Main, Form, Code, Label, Image, Table, Alert, Timer, Meter, Switch, Slider, Canvas, Dialog,
  Status, Region, Banner, Search, Figure, Heading, ListBox, MenuBar, TabList, Toolbar, Article,
  CheckBox, ListItem, TreeItem, TreeGrid, RowGroup, GridCell, MenuItem, TabPanel, ComboBox, Document,
  Paragraph, RowHeader, RadioGroup, SpinButton, Navigation, Blockquote, AlertDialog, ContentInfo,
  ColumnHeader, MenuItemRadio, Complementary, MenuItemCheckBox, Row, Tab, Log, RadioButton,
  ListBoxOption, Splitter, ProgressIndicator, ScrollView, TextInput, PasswordInput, SearchInput,
  MultilineTextInput, MenuListOption,
};

// The role's own name in the vocabulary ("ListBoxOption").
const char* role_name(Role role);

// What a node offers; the order is the dump's order of action names.
enum class Action : std::uint8_t {
  Click, Focus, ShowContextMenu, Expand, Collapse, Increment, Decrement, SetValue, ReplaceSelectedText,
  SetTextSelection, ScrollIntoView, ScrollUp, ScrollDown, ScrollLeft, ScrollRight, SetScrollOffset,
};
inline constexpr int kActionCount = 16;
// The action's name in the vocabulary ("Click", "SetValue"), as diagnostics write it.
const char* action_name(Action action);

enum class Toggled : std::uint8_t { Unchecked, Checked, Mixed };  // as the toggled byte: 0, 1, 2
enum class Live : std::uint8_t { Off, Polite, Assertive };
enum class ScrollUnit : std::uint8_t { Item, Page };

struct TextPosition {
  NodeId node = 0;  // a text run
  std::uint32_t character = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};
struct TextSelection {
  TextPosition anchor;
  TextPosition focus;
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// Rectangles are window points (x0, y0)-(x1, y1).
struct Rect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
// A 2D affine transform: x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;
  friend bool operator==(const Affine&, const Affine&) = default;
};

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};
using ActionData = std::variant<std::monostate, std::string, double, ScrollUnit, Point, TextSelection>;

struct ActionRequest {
  Action action = Action::Click;
  NodeId target = 0;
  ActionData data;
};

struct Node {
  Role role = Role::Unknown;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::string> description;
  std::optional<std::string> placeholder;
  std::optional<std::string> author_id;  // the element's key
  std::optional<std::string> url;
  std::optional<std::string> keyboard_shortcut;
  std::vector<NodeId> children;
  std::uint32_t actions = 0;  // one bit per `Action`
  std::optional<Rect> bounds;
  std::optional<Affine> transform;
  bool disabled = false;
  bool read_only = false;
  bool modal = false;
  bool clips_children = false;
  bool invalid = false;
  std::optional<Toggled> toggled;
  std::optional<bool> expanded;
  std::optional<bool> selected;
  std::optional<Live> live;
  std::optional<std::size_t> level;  // 0-based
  std::optional<std::size_t> position_in_set;  // 0-based
  std::optional<std::size_t> set_size;
  std::optional<double> numeric_value, min_numeric_value, max_numeric_value, numeric_value_step;
  std::optional<double> scroll_x, scroll_x_min, scroll_x_max;
  std::optional<double> scroll_y, scroll_y_min, scroll_y_max;
  std::optional<NodeId> active_descendant;
  std::optional<bool> sort_ascending;
  std::vector<std::uint8_t> character_lengths;
  std::vector<float> character_positions;
  std::vector<float> character_widths;
  std::vector<std::uint8_t> word_starts;
  std::optional<TextSelection> text_selection;

  bool offers(Action action) const { return (actions >> static_cast<unsigned>(action) & 1U) != 0; }
  void add_action(Action action) { actions |= 1U << static_cast<unsigned>(action); }
  friend bool operator==(const Node&, const Node&) = default;
};

// The tree's description, sent with the first update and with every full rebuild.
struct Tree {
  NodeId root = kWindowId;
  std::string toolkit_name = "Kivra";
  std::string toolkit_version = "0.0.1";
  friend bool operator==(const Tree&, const Tree&) = default;
};

struct TreeUpdate {
  std::vector<std::pair<NodeId, Node>> nodes;
  std::optional<Tree> tree;
  NodeId focus = kWindowId;
};

// A mirror of the platform's tree: it applies updates in order and says what is wrong with one
// (empty: nothing), leaving the mirror unchanged then.
class TreeState {
 public:
  std::string apply(const TreeUpdate& update);
  const Node* find(NodeId id) const;
  std::optional<NodeId> parent_of(NodeId id) const;
  NodeId root() const { return root_; }
  NodeId focus() const { return focus_; }
  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  // Every node reachable from the root, in tree order.
  std::vector<NodeId> walk() const;

 private:
  struct Entry {
    NodeId id = 0;
    Node node;
  };
  std::vector<Entry> nodes_;  // sorted by id
  NodeId root_ = 0;
  NodeId focus_ = 0;
};

// The name a client hears: the label; else, for links, menu items, check boxes, radio buttons
// and buttons, the values of their Label children and the labels of their Image children
// (through plain groups), joined by spaces; else a Label's value.
std::optional<std::string> accessible_name(const Node& node, const std::function<const Node*(NodeId)>& find);

// The low 16 bits of an id name a text run (1 to 0x7FFF) or a link (from 0x8000) of its element.
inline constexpr bool is_text_run_id(NodeId id) { return (id & 0xFFFFU) != 0 && (id & 0xFFFFU) < 0x8000U; }
inline constexpr bool is_link_id(NodeId id) { return (id & 0xFFFFU) >= 0x8000U; }

}  // namespace kivra::a11y
