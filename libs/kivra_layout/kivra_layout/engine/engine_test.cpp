#include "kivra_layout/engine/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "base/json_value.hpp"
#include "kivra_layout/engine/box_model.hpp"
#include "kivra_layout/store/layout_store.hpp"
#include "kivra_layout/view/layout_store_view.hpp"

namespace kivra_layout::engine {
namespace {

using base::json::Value;
using style::Length;
using style::Style;
using style::TrackSize;

// --- A small reader for style trees written as JSON.

Length length_of(const Value& v) {
  if (v.is_number()) return Length::points(v.get<float>());
  const std::string s = v.get<std::string>();
  if (s == "auto") return Length{};
  if (s.back() == '%') return Length::percent(std::stof(s.substr(0, s.size() - 1)) / 100.0F);
  return Length::points(std::stof(s));
}

style::Sides sides_of(const Value& v) {
  if (!v.is_array()) return style::Sides::all(length_of(v));
  return style::Sides{length_of(v[0]), length_of(v[1]), length_of(v[2]), length_of(v[3])};
}

style::ItemAlign item_keyword(const std::string& s) {
  static const std::map<std::string, style::ItemAlign> names = {
      {"start", style::ItemAlign::Start},         {"end", style::ItemAlign::End},
      {"flex-start", style::ItemAlign::FlexStart}, {"flex-end", style::ItemAlign::FlexEnd},
      {"center", style::ItemAlign::Center},       {"stretch", style::ItemAlign::Stretch},
      {"baseline", style::ItemAlign::Baseline}};
  return names.at(s);
}
style::ContentAlign content_keyword(const std::string& s) {
  static const std::map<std::string, style::ContentAlign> names = {
      {"start", style::ContentAlign::Start},
      {"end", style::ContentAlign::End},
      {"flex-start", style::ContentAlign::FlexStart},
      {"flex-end", style::ContentAlign::FlexEnd},
      {"center", style::ContentAlign::Center},
      {"stretch", style::ContentAlign::Stretch},
      {"space-between", style::ContentAlign::SpaceBetween},
      {"space-around", style::ContentAlign::SpaceAround},
      {"space-evenly", style::ContentAlign::SpaceEvenly}};
  return names.at(s);
}

// Track lists in CSS syntax: "100px 1fr", "[a] auto [b]", "repeat(auto-fill, minmax(100px, 1fr))".
class TrackReader {
 public:
  explicit TrackReader(std::string text) : text_(std::move(text)) {}

  style::GridTemplate read_template() {
    style::GridTemplate t;
    std::vector<std::string> names;
    auto flush = [&] {
      t.line_names.push_back(names);
      names.clear();
    };
    for (;;) {
      skip();
      if (at_end()) break;
      if (peek() == '[') {
        for (auto& n : read_names()) names.push_back(n);
        continue;
      }
      flush();
      if (starts("repeat(")) {
        pos_ += 7;
        style::TrackEntry e;
        e.repeat = true;
        const std::string count = word(",");
        if (count == "auto-fill") e.count_kind = style::RepeatCount::AutoFill;
        else if (count == "auto-fit") e.count_kind = style::RepeatCount::AutoFit;
        else e.count = static_cast<std::uint16_t>(std::stoi(count));
        ++pos_;
        std::vector<std::string> inner_names;
        for (;;) {
          skip();
          if (peek() == ')') break;
          if (peek() == '[') {
            inner_names = read_names();
            continue;
          }
          e.line_names.push_back(inner_names);
          inner_names.clear();
          e.tracks.push_back(read_track());
        }
        e.line_names.push_back(inner_names);
        ++pos_;
        t.entries.push_back(e);
      } else {
        t.entries.push_back(style::TrackEntry{false, style::RepeatCount::Count, 1, {read_track()}, {}});
      }
    }
    flush();
    bool any = false;
    for (const auto& n : t.line_names) any = any || !n.empty();
    if (!any) t.line_names.clear();
    return t;
  }

  std::vector<TrackSize> read_list() {
    std::vector<TrackSize> out;
    for (skip(); !at_end(); skip()) out.push_back(read_track());
    return out;
  }

 private:
  TrackSize read_track() {
    skip();
    if (starts("minmax(")) {
      pos_ += 7;
      const TrackSize lo = read_track();
      const TrackSize hi = read_track();
      skip();
      ++pos_;  // )
      TrackSize t = TrackSize::minmax(lo, hi);
      if (lo.max == style::Breadth::Fr) t.min = style::Breadth::Auto;
      else t.min = lo.min == style::Breadth::Auto && lo.max != style::Breadth::Auto ? lo.max : lo.min;
      t.min_value = lo.min_value;
      if (hi.max == style::Breadth::Auto && hi.min != style::Breadth::Auto) {
        t.max = hi.min;
        t.max_value = hi.min_value;
      }
      return t;
    }
    if (starts("fit-content(")) {
      pos_ += 12;
      const std::string v = word(")");
      ++pos_;
      if (v.back() == '%') return TrackSize::fit_content(std::stof(v) / 100.0F, true);
      return TrackSize::fit_content(std::stof(v));
    }
    const std::string w = word(" ,)");
    if (w == "auto") return TrackSize::auto_();
    if (w == "min-content") return TrackSize::min_content();
    if (w == "max-content") return TrackSize::max_content();
    if (w.ends_with("fr")) return TrackSize::fr(std::stof(w));
    if (w.ends_with("%")) return TrackSize::percent(std::stof(w) / 100.0F);
    return TrackSize::points(std::stof(w));
  }
  std::vector<std::string> read_names() {
    ++pos_;
    std::vector<std::string> names;
    std::istringstream in(word("]"));
    for (std::string n; in >> n;) names.push_back(n);
    ++pos_;
    return names;
  }
  std::string word(const char* stops) {
    skip();
    const std::size_t start = pos_;
    while (!at_end() && std::string_view(stops).find(text_[pos_]) == std::string_view::npos) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  void skip() {
    while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == ',')) ++pos_;
  }
  bool starts(std::string_view s) const { return std::string_view(text_).substr(pos_).starts_with(s); }
  char peek() const { return text_[pos_]; }
  bool at_end() const { return pos_ >= text_.size(); }

  std::string text_;
  std::size_t pos_ = 0;
};

style::GridLine grid_line_of(const std::string& s) {
  std::istringstream in(s);
  std::string a;
  std::string b;
  in >> a;
  if (a == "auto") return style::GridLine{};
  if (a == "span") {
    in >> b;
    return style::GridLine::span(static_cast<std::int16_t>(std::stoi(b)));
  }
  if (std::isdigit(static_cast<unsigned char>(a[0])) != 0 || a[0] == '-') {
    return style::GridLine::line(static_cast<std::int16_t>(std::stoi(a)));
  }
  return style::GridLine::named(a);
}

style::GridPlacement placement_of(const std::string& s) {
  const auto slash = s.find('/');
  if (slash == std::string::npos) {
    style::GridPlacement p{grid_line_of(s), {}};
    if (p.start.kind == style::LineKind::Line && !p.start.name.empty()) p.end = p.start;  // an area name
    return p;
  }
  return style::GridPlacement{grid_line_of(s.substr(0, slash)), grid_line_of(s.substr(slash + 1))};
}

std::vector<style::GridArea> areas_of(const Value& rows) {
  std::map<std::string, style::GridArea> found;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::istringstream in(rows[r].get<std::string>());
    std::uint16_t c = 0;
    for (std::string name; in >> name; ++c) {
      if (name == ".") continue;
      const auto row = static_cast<std::uint16_t>(r + 1);
      const auto col = static_cast<std::uint16_t>(c + 1);
      auto [it, fresh] = found.try_emplace(name, style::GridArea{name, row, static_cast<std::uint16_t>(row + 1), col,
                                                                 static_cast<std::uint16_t>(col + 1)});
      if (!fresh) {
        it->second.row_end = std::max<std::uint16_t>(it->second.row_end, row + 1);
        it->second.column_end = std::max<std::uint16_t>(it->second.column_end, col + 1);
      }
    }
  }
  std::vector<style::GridArea> out;
  for (auto& [name, area] : found) out.push_back(area);
  return out;
}

Style style_of(const Value& j) {
  Style s;
  for (const auto& [key, v] : j.items()) {
    if (key == "display") {
      const std::string d = v.get<std::string>();
      s.display = d == "grid" ? style::Display::Grid
                  : d == "block" ? style::Display::Block
                  : d == "none" ? style::Display::None
                                : style::Display::Flex;
    } else if (key == "direction") {
      const std::string d = v.get<std::string>();
      s.direction = d == "column" ? style::Direction::Column
                    : d == "row-reverse" ? style::Direction::RowReverse
                    : d == "column-reverse" ? style::Direction::ColumnReverse
                                            : style::Direction::Row;
    } else if (key == "wrap") {
      s.wrap = v.get<std::string>() == "wrap-reverse" ? style::Wrap::WrapReverse : style::Wrap::Wrap;
    } else if (key == "position") {
      s.position = style::Position::Absolute;
    } else if (key == "overflow") {
      s.overflow_x = s.overflow_y = style::Overflow::Scroll;
    } else if (key == "width") {
      s.width = length_of(v);
    } else if (key == "height") {
      s.height = length_of(v);
    } else if (key == "min_width") {
      s.min_width = length_of(v);
    } else if (key == "min_height") {
      s.min_height = length_of(v);
    } else if (key == "max_width") {
      s.max_width = length_of(v);
    } else if (key == "max_height") {
      s.max_height = length_of(v);
    } else if (key == "padding") {
      s.padding = sides_of(v);
    } else if (key == "border") {
      s.border = sides_of(v);
    } else if (key == "margin") {
      s.margin = sides_of(v);
    } else if (key == "inset") {
      s.inset = sides_of(v);
    } else if (key == "gap") {
      s.row_gap = length_of(v.is_array() ? v[0] : v);
      s.column_gap = length_of(v.is_array() ? v[1] : v);
    } else if (key == "grow") {
      s.grow = v.get<float>();
    } else if (key == "shrink") {
      s.shrink = v.get<float>();
    } else if (key == "basis") {
      s.basis = length_of(v);
    } else if (key == "aspect_ratio") {
      s.aspect_ratio = v.get<float>();
    } else if (key == "align_items") {
      s.align_items = style::ItemAlignment{item_keyword(v.get<std::string>()), style::AlignModifier::None};
    } else if (key == "align_self") {
      s.align_self = style::ItemAlignment{item_keyword(v.get<std::string>()), style::AlignModifier::None};
    } else if (key == "justify_items") {
      s.justify_items = style::ItemAlignment{item_keyword(v.get<std::string>()), style::AlignModifier::None};
    } else if (key == "justify_self") {
      s.justify_self = style::ItemAlignment{item_keyword(v.get<std::string>()), style::AlignModifier::None};
    } else if (key == "justify_content") {
      s.justify_content = style::ContentAlignment{content_keyword(v.get<std::string>()), style::AlignModifier::None};
    } else if (key == "align_content") {
      s.align_content = style::ContentAlignment{content_keyword(v.get<std::string>()), style::AlignModifier::None};
    } else if (key == "columns") {
      s.grid_template_columns = TrackReader(v.get<std::string>()).read_template();
    } else if (key == "rows") {
      s.grid_template_rows = TrackReader(v.get<std::string>()).read_template();
    } else if (key == "auto_rows") {
      s.grid_auto_rows = TrackReader(v.get<std::string>()).read_list();
    } else if (key == "auto_columns") {
      s.grid_auto_columns = TrackReader(v.get<std::string>()).read_list();
    } else if (key == "areas") {
      s.grid_template_areas = areas_of(v);
    } else if (key == "flow") {
      const std::string f = v.get<std::string>();
      s.grid_auto_flow = f == "column" ? style::AutoFlow::Column
                         : f == "row dense" ? style::AutoFlow::RowDense
                         : f == "column dense" ? style::AutoFlow::ColumnDense
                                               : style::AutoFlow::Row;
    } else if (key == "grid_row") {
      s.grid_row = placement_of(v.get<std::string>());
    } else if (key == "grid_column") {
      s.grid_column = placement_of(v.get<std::string>());
    } else {
      ADD_FAILURE() << "unknown style property " << key;
    }
  }
  return s;
}

// Text stand-in: `words` words of `word` points each on lines of `line` points.
struct Words {
  int words = 0;
  float word = 0, line = 0;

  MeasuredSize measure(const MeasureArgs& a) const {
    float width = static_cast<float>(words) * word;
    if (a.known_width) width = *a.known_width;
    else if (a.available_width.kind == SpaceKind::MinContent) width = word;
    else if (a.available_width.is_definite()) width = std::min(width, std::max(a.available_width.value, word));
    const int per_line = std::max(1, static_cast<int>(std::floor(width / word + 0.001F)));
    const int lines = (words + per_line - 1) / per_line;
    if (!a.known_width) width = static_cast<float>(std::min(words, per_line)) * word;
    return MeasuredSize{width, a.known_height.value_or(static_cast<float>(lines) * line)};
  }
};

struct Fixture {
  store::LayoutStore store = store::LayoutStore::new_();
  std::vector<const Value*> nodes;  // by pre-order index
  std::map<std::uint32_t, Words> text;

  store::SlotId flatten(const Value& j) { return flatten_node(j).first; }

  // A commit of `tree` over the store: nodes are matched to their slots by pre-order index, and
  // the caches of changed nodes and of everything above them are cleared.
  store::SlotId commit(const Value& tree) {
    nodes.clear();
    text.clear();
    store.begin_pass();
    const store::SlotId root = flatten(tree);
    store.sweep();
    return store.finish_pass([](std::uint32_t, store::SlotId) {}, root);
  }

 private:
  std::pair<store::SlotId, bool> flatten_node(const Value& j) {
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(&j);
    const std::size_t mark = store.pending_mark();
    bool dirty_below = false;
    if (j.contains("children")) {
      for (const Value& k : j["children"]) {
        const auto [slot, dirty] = flatten_node(k);
        store.push_child(slot);
        dirty_below = dirty_below || dirty;
      }
    }
    bool measured = false;
    if (j.contains("text")) {
      const Value& t = j["text"];
      text[index] = Words{t[0].get<int>(), t[1].get<float>(), t[2].get<float>()};
      measured = true;
    }
    const Style s = j.contains("style") ? style_of(j["style"]) : Style{};
    return store.upsert(index + 1, index, style::CompactStyle::from_style(s), measured, 1, false, mark, dirty_below);
  }
};

AvailableSpace space_of(const Value& v) {
  if (v.is_number()) return AvailableSpace::definite(v.get<float>());
  return v.get<std::string>() == "min" ? AvailableSpace::min_content() : AvailableSpace::max_content();
}

// Each fixture: the room the root gets, a style tree and the rectangle (x, y, width, height)
// every node must get, relative to its parent. Values from the rules and examples of the two
// CSS specifications, computed by hand.
constexpr const char* kFixtures = R"json([
{"name": "grow 1 and 2 share 300 points", "room": [300, 100],
 "tree": {"style": {"width": 300, "height": 100}, "expect": [0, 0, 300, 100], "children": [
   {"style": {"grow": 1}, "expect": [0, 0, 100, 100]},
   {"style": {"grow": 2}, "expect": [100, 0, 200, 100]}]}},
{"name": "wrap with gaps", "room": [250, "max"],
 "tree": {"style": {"width": 250, "wrap": "wrap", "gap": 10}, "expect": [0, 0, 250, 50], "children": [
   {"style": {"width": 70, "height": 20}, "expect": [0, 0, 70, 20]},
   {"style": {"width": 70, "height": 20}, "expect": [80, 0, 70, 20]},
   {"style": {"width": 70, "height": 20}, "expect": [160, 0, 70, 20]},
   {"style": {"width": 70, "height": 20}, "expect": [0, 30, 70, 20]},
   {"style": {"width": 70, "height": 20}, "expect": [80, 30, 70, 20]}]}},
{"name": "space-between", "room": [300, 50],
 "tree": {"style": {"width": 300, "height": 50, "justify_content": "space-between", "align_items": "start"},
          "expect": [0, 0, 300, 50], "children": [
   {"style": {"width": 50, "height": 10}, "expect": [0, 0, 50, 10]},
   {"style": {"width": 50, "height": 10}, "expect": [125, 0, 50, 10]},
   {"style": {"width": 50, "height": 10}, "expect": [250, 0, 50, 10]}]}},
{"name": "space-around and space-evenly", "room": [300, 100],
 "tree": {"style": {"width": 300, "height": 100, "direction": "column"}, "expect": [0, 0, 300, 100], "children": [
   {"style": {"height": 50, "justify_content": "space-around"}, "expect": [0, 0, 300, 50], "children": [
     {"style": {"width": 50}, "expect": [25, 0, 50, 50]},
     {"style": {"width": 50}, "expect": [125, 0, 50, 50]},
     {"style": {"width": 50}, "expect": [225, 0, 50, 50]}]},
   {"style": {"height": 50, "justify_content": "space-evenly"}, "expect": [0, 50, 300, 50], "children": [
     {"style": {"width": 50}, "expect": [37.5, 0, 50, 50]},
     {"style": {"width": 50}, "expect": [125, 0, 50, 50]},
     {"style": {"width": 50}, "expect": [212.5, 0, 50, 50]}]}]}},
{"name": "an auto margin pushes an item to the end", "room": [300, 40],
 "tree": {"style": {"width": 300, "height": 40}, "expect": [0, 0, 300, 40], "children": [
   {"style": {"width": 50}, "expect": [0, 0, 50, 40]},
   {"style": {"width": 50, "margin": ["auto", 0, 0, 0]}, "expect": [250, 0, 50, 40]}]}},
{"name": "auto margins centre on both axes", "room": [200, 100],
 "tree": {"style": {"width": 200, "height": 100}, "expect": [0, 0, 200, 100], "children": [
   {"style": {"width": 40, "height": 20, "margin": "auto"}, "expect": [80, 40, 40, 20]}]}},
{"name": "an absolutely positioned child with insets", "room": [200, 100],
 "tree": {"style": {"width": 200, "height": 100, "padding": 10, "border": 2}, "expect": [0, 0, 200, 100], "children": [
   {"style": {"grow": 1}, "expect": [12, 12, 176, 76]},
   {"style": {"position": "absolute", "inset": [10, 30, 20, 40]}, "expect": [12, 22, 156, 36]},
   {"style": {"position": "absolute", "inset": ["auto", 5, "auto", 5], "width": 20, "height": "25%"},
    "expect": [173, 69, 20, 24]}]}},
{"name": "align-items 7 and justify-content 5 centre", "room": [100, 40],
 "tree": {"style": {"width": 100, "height": 40, "align_items": "center", "justify_content": "center"},
          "expect": [0, 0, 100, 40], "children": [
   {"style": {"width": 20, "height": 10}, "expect": [40, 15, 20, 10]}]}},
{"name": "a maximum freezes an item and the rest share", "room": [300, 10],
 "tree": {"style": {"width": 300, "height": 10}, "expect": [0, 0, 300, 10], "children": [
   {"style": {"grow": 1, "max_width": 50}, "expect": [0, 0, 50, 10]},
   {"style": {"grow": 1}, "expect": [50, 0, 125, 10]},
   {"style": {"grow": 1}, "expect": [175, 0, 125, 10]}]}},
{"name": "shrinking by basis with a minimum", "room": [100, 10],
 "tree": {"style": {"width": 100, "height": 10}, "expect": [0, 0, 100, 10], "children": [
   {"style": {"width": 100}, "expect": [0, 0, 50, 10]},
   {"style": {"width": 100}, "expect": [50, 0, 50, 10]}]}},
{"name": "a minimum stops shrinking", "room": [100, 10],
 "tree": {"style": {"width": 100, "height": 10}, "expect": [0, 0, 100, 10], "children": [
   {"style": {"width": 100, "min_width": 80}, "expect": [0, 0, 80, 10]},
   {"style": {"width": 100}, "expect": [80, 0, 20, 10]}]}},
{"name": "a shrinking line stops at an item's min-content width", "room": [100, 10],
 "tree": {"style": {"width": 100, "height": 10}, "expect": [0, 0, 100, 10], "children": [
   {"text": [1, 80, 10], "expect": [0, 0, 80, 10]},
   {"style": {"width": 60}, "expect": [80, 0, 20, 10]}]}},
{"name": "a line that fits measures no minimum and keeps its sizes", "room": [300, 10],
 "tree": {"style": {"width": 300, "height": 10}, "expect": [0, 0, 300, 10], "children": [
   {"text": [1, 80, 10], "expect": [0, 0, 80, 10]},
   {"style": {"width": 60}, "expect": [80, 0, 60, 10]}]}},
{"name": "percentages of the container", "room": [300, 200],
 "tree": {"style": {"width": 300, "height": 200, "align_items": "start"}, "expect": [0, 0, 300, 200], "children": [
   {"style": {"width": "50%", "height": "25%", "padding": ["10%", 0, 0, 0]}, "expect": [0, 0, 150, 50]},
   {"style": {"basis": "20%", "height": 10}, "expect": [150, 0, 60, 10]}]}},
{"name": "a column with grow and gaps", "room": [100, 310],
 "tree": {"style": {"width": 100, "height": 310, "direction": "column", "gap": 10}, "expect": [0, 0, 100, 310], "children": [
   {"style": {"grow": 1}, "expect": [0, 0, 100, 100]},
   {"style": {"grow": 2}, "expect": [0, 110, 100, 200]}]}},
{"name": "row-reverse and column-reverse", "room": [300, 100],
 "tree": {"style": {"width": 300, "height": 100, "direction": "row-reverse", "align_items": "start"},
          "expect": [0, 0, 300, 100], "children": [
   {"style": {"width": 50, "height": 10}, "expect": [250, 0, 50, 10]},
   {"style": {"width": 60, "height": 100, "direction": "column-reverse"}, "expect": [190, 0, 60, 100], "children": [
     {"style": {"height": 30}, "expect": [0, 70, 60, 30]}]}]}},
{"name": "wrap-reverse and align-content center", "room": [100, 100],
 "tree": {"style": {"width": 100, "height": 100, "wrap": "wrap-reverse", "align_content": "center"},
          "expect": [0, 0, 100, 100], "children": [
   {"style": {"width": 60, "height": 20}, "expect": [0, 45, 60, 20]},
   {"style": {"width": 60, "height": 10}, "expect": [0, 35, 60, 10]}]}},
{"name": "align-self over align-items", "room": [100, 50],
 "tree": {"style": {"width": 100, "height": 50, "align_items": "end"}, "expect": [0, 0, 100, 50], "children": [
   {"style": {"width": 10, "height": 10}, "expect": [0, 40, 10, 10]},
   {"style": {"width": 10, "height": 10, "align_self": "center"}, "expect": [10, 20, 10, 10]},
   {"style": {"width": 10, "align_self": "stretch"}, "expect": [20, 0, 10, 50]},
   {"style": {"width": 10, "max_height": 30, "align_self": "stretch"}, "expect": [30, 0, 10, 30]}]}},
{"name": "aspect ratio fills the missing side", "room": [300, 300],
 "tree": {"style": {"width": 300, "height": 300, "align_items": "start"}, "expect": [0, 0, 300, 300], "children": [
   {"style": {"width": 100, "aspect_ratio": 2}, "expect": [0, 0, 100, 50]}]}},
{"name": "display none takes no room", "room": [100, 20],
 "tree": {"style": {"width": 100, "height": 20}, "expect": [0, 0, 100, 20], "children": [
   {"style": {"display": "none", "width": 40}, "expect": [0, 0, 0, 0], "children": [
     {"style": {"width": 5, "height": 5}, "expect": [0, 0, 0, 0]}]},
   {"style": {"grow": 1}, "expect": [0, 0, 100, 20]}]}},
{"name": "text wraps into a narrow item", "room": [100, "max"],
 "tree": {"style": {"width": 100, "align_items": "start"}, "expect": [0, 0, 100, 20], "children": [
   {"style": {"width": 40}, "expect": [0, 0, 40, 0]},
   {"style": {"grow": 1, "shrink": 1, "basis": 0}, "text": [9, 10, 10], "expect": [40, 0, 60, 20]},
   {"style": {"width": 0}, "expect": [100, 0, 0, 0]}]}},
{"name": "the automatic minimum and the scroll-container rule", "room": [100, 20],
 "tree": {"style": {"width": 100, "height": 20, "direction": "column"}, "expect": [0, 0, 100, 20], "children": [
   {"style": {"height": 10}, "expect": [0, 0, 100, 10], "children": [
     {"expect": [0, 0, 150, 10], "children": [{"style": {"width": 150}, "expect": [0, 0, 150, 10]}]}]},
   {"style": {"height": 10}, "expect": [0, 10, 100, 10], "children": [
     {"style": {"overflow": "scroll"}, "expect": [0, 0, 100, 10], "children": [
       {"style": {"width": 150, "shrink": 0}, "expect": [0, 0, 150, 10]}]}]}]}},
{"name": "rows stretched across a column measure their wrapping text at the column's width", "room": [200, "max"],
 "tree": {"style": {"width": 200, "direction": "column"}, "expect": [0, 0, 200, 150], "children": [
   {"expect": [0, 0, 200, 30], "children": [
     {"text": [10, 30, 15], "expect": [0, 0, 150, 30]},
     {"style": {"width": 50, "height": 20, "shrink": 0}, "expect": [150, 0, 50, 20]}]},
   {"expect": [0, 30, 200, 30], "children": [
     {"style": {"direction": "column"}, "expect": [0, 0, 150, 30], "children": [
       {"text": [10, 30, 15], "expect": [0, 0, 150, 30]}]},
     {"style": {"width": 50, "height": 20, "shrink": 0}, "expect": [150, 0, 50, 20]}]},
   {"expect": [0, 60, 200, 30], "children": [
     {"style": {"direction": "column", "grow": 1, "basis": 0}, "expect": [0, 0, 150, 30], "children": [
       {"text": [10, 30, 15], "expect": [0, 0, 150, 30]}]},
     {"style": {"width": 50, "height": 20, "shrink": 0}, "expect": [150, 0, 50, 20]}]},
   {"style": {"margin": [10, 10, 0, 0], "max_width": 100}, "expect": [10, 90, 100, 60], "children": [
     {"text": [10, 30, 15], "expect": [0, 0, 100, 60]}]}]}},
{"name": "a wrapping column's items are stretched to their line, not measured at its width", "room": [200, 100],
 "tree": {"style": {"width": 200, "height": 100, "direction": "column", "wrap": "wrap", "align_content": "start"},
          "expect": [0, 0, 200, 100], "children": [
   {"style": {"height": 60}, "expect": [0, 0, 90, 60], "children": [{"text": [3, 30, 15], "expect": [0, 0, 90, 60]}]},
   {"style": {"height": 60}, "expect": [90, 0, 60, 60], "children": [{"text": [2, 30, 15], "expect": [0, 0, 60, 60]}]}]}},
{"name": "a shrink-to-fit container gives a growing item its content's size, up to the room", "room": [400, 300],
 "tree": {"style": {"width": 400, "height": 300}, "expect": [0, 0, 400, 300], "children": [
   {"style": {"position": "absolute", "direction": "column"}, "expect": [0, 0, 400, 30], "children": [
     {"expect": [0, 0, 400, 30], "children": [
       {"style": {"direction": "column", "grow": 1, "basis": 0}, "expect": [0, 0, 350, 30], "children": [
         {"text": [20, 30, 15], "expect": [0, 0, 350, 30]}]},
       {"style": {"width": 50, "height": 20, "shrink": 0}, "expect": [350, 0, 50, 20]}]}]},
   {"style": {"position": "absolute", "inset": [0, "auto", 100, "auto"]}, "expect": [0, 100, 160, 15], "children": [
     {"style": {"grow": 1, "basis": 0}, "text": [4, 30, 15], "expect": [0, 0, 120, 15]},
     {"style": {"width": 40, "shrink": 0}, "expect": [120, 0, 40, 15]}]}]}},
{"name": "content sizes the container", "room": ["max", "max"],
 "tree": {"style": {"padding": 5}, "expect": [0, 0, 90, 30], "children": [
   {"text": [3, 10, 10], "expect": [5, 5, 30, 20]},
   {"style": {"width": 50, "height": 20}, "expect": [35, 5, 50, 20]}]}},
{"name": "equal columns split 300 points", "room": [300, "max"],
 "tree": {"style": {"display": "grid", "width": 300, "columns": "minmax(auto, 1fr) minmax(auto, 1fr) minmax(auto, 1fr)"},
          "expect": [0, 0, 300, 20], "children": [
   {"style": {"height": 20}, "expect": [0, 0, 100, 20]},
   {"expect": [100, 0, 100, 20]},
   {"style": {"grid_column": "3"}, "expect": [200, 0, 100, 20]}]}},
{"name": "auto-fill with minmax(100px, 1fr) in 350 points", "room": [350, "max"],
 "tree": {"style": {"display": "grid", "width": 350, "columns": "repeat(auto-fill, minmax(100px, 1fr))", "auto_rows": "30px"},
          "expect": [0, 0, 350, 60], "children": [
   {"expect": [0, 0, 116.6667, 30]},
   {"expect": [116.6667, 0, 116.6667, 30]},
   {"expect": [233.3333, 0, 116.6667, 30]},
   {"expect": [0, 30, 116.6667, 30]}]}},
{"name": "auto-fit collapses empty repetitions", "room": [400, "max"],
 "tree": {"style": {"display": "grid", "width": 400, "columns": "repeat(auto-fit, minmax(100px, 1fr))"},
          "expect": [0, 0, 400, 10], "children": [
   {"style": {"height": 10}, "expect": [0, 0, 200, 10]},
   {"style": {"height": 10}, "expect": [200, 0, 200, 10]}]}},
{"name": "fixed, percentage and flexible tracks with gaps", "room": [320, 100],
 "tree": {"style": {"display": "grid", "width": 320, "height": 100, "columns": "100px 25% 1fr 2fr", "rows": "40px 1fr",
                    "gap": [10, 10]}, "expect": [0, 0, 320, 100], "children": [
   {"expect": [0, 0, 100, 40]},
   {"expect": [110, 0, 80, 40]},
   {"expect": [200, 0, 36.6667, 40]},
   {"expect": [246.6667, 0, 73.3333, 40]},
   {"style": {"grid_column": "1 / -1"}, "expect": [0, 50, 320, 50]}]}},
{"name": "spans, explicit lines and implicit tracks", "room": [300, "max"],
 "tree": {"style": {"display": "grid", "width": 300, "columns": "100px 100px 100px", "auto_rows": "20px"},
          "expect": [0, 0, 300, 60], "children": [
   {"style": {"grid_column": "span 2"}, "expect": [0, 0, 200, 20]},
   {"style": {"grid_column": "span 2"}, "expect": [0, 20, 200, 20]},
   {"expect": [200, 20, 100, 20]},
   {"style": {"grid_row": "3", "grid_column": "2 / 4"}, "expect": [100, 40, 200, 20]}]}},
{"name": "dense packing fills the holes", "room": [300, "max"],
 "tree": {"style": {"display": "grid", "width": 300, "columns": "100px 100px 100px", "auto_rows": "20px", "flow": "row dense"},
          "expect": [0, 0, 300, 40], "children": [
   {"style": {"grid_column": "span 2"}, "expect": [0, 0, 200, 20]},
   {"style": {"grid_column": "span 2"}, "expect": [0, 20, 200, 20]},
   {"expect": [200, 0, 100, 20]}]}},
{"name": "column flow", "room": [200, 40],
 "tree": {"style": {"display": "grid", "width": 200, "height": 40, "rows": "20px 20px", "auto_columns": "50px", "flow": "column"},
          "expect": [0, 0, 200, 40], "children": [
   {"expect": [0, 0, 50, 20]}, {"expect": [0, 20, 50, 20]}, {"expect": [50, 0, 50, 20]}]}},
{"name": "areas and line names", "room": [300, 150],
 "tree": {"style": {"display": "grid", "width": 300, "height": 150, "columns": "[side] 100px [body] 1fr [end]",
                    "rows": "50px 100px", "areas": ["head head", "nav main"]}, "expect": [0, 0, 300, 150], "children": [
   {"style": {"grid_row": "head", "grid_column": "head"}, "expect": [0, 0, 300, 50]},
   {"style": {"grid_row": "2", "grid_column": "body / end"}, "expect": [100, 50, 200, 100]},
   {"style": {"grid_row": "nav", "grid_column": "side"}, "expect": [0, 50, 100, 100]}]}},
{"name": "intrinsic tracks from their items", "room": [300, "max"],
 "tree": {"style": {"display": "grid", "width": 300, "columns": "auto 1fr min-content fit-content(25px)"},
          "expect": [0, 0, 300, 40], "children": [
   {"text": [5, 10, 10], "expect": [0, 0, 50, 40]},
   {"expect": [50, 0, 215, 40]},
   {"text": [4, 10, 10], "expect": [265, 0, 10, 40]},
   {"text": [4, 10, 10], "expect": [275, 0, 25, 40]}]}},
{"name": "grid items aligned in their areas", "room": [200, 100],
 "tree": {"style": {"display": "grid", "width": 200, "height": 100, "columns": "100px 100px", "rows": "100px",
                    "justify_items": "center", "align_items": "end"}, "expect": [0, 0, 200, 100], "children": [
   {"style": {"width": 40, "height": 20}, "expect": [30, 80, 40, 20]},
   {"style": {"width": 40, "height": 20, "justify_self": "start", "align_self": "start"}, "expect": [100, 0, 40, 20]}]}},
{"name": "grid content alignment", "room": [300, 100],
 "tree": {"style": {"display": "grid", "width": 300, "height": 100, "columns": "50px 50px", "rows": "20px",
                    "justify_content": "space-between", "align_content": "center"}, "expect": [0, 0, 300, 100], "children": [
   {"expect": [0, 40, 50, 20]}, {"expect": [250, 40, 50, 20]}]}},
{"name": "block children stack with collapsed margins", "room": [200, "max"],
 "tree": {"style": {"display": "block", "width": 200, "padding": 5}, "expect": [0, 0, 200, 60], "children": [
   {"style": {"height": 10, "margin": [0, 0, 0, 10]}, "expect": [5, 5, 190, 10]},
   {"style": {"height": 20, "margin": [0, 0, 20, 0]}, "expect": [5, 35, 190, 20]},
   {"style": {"height": 5, "width": 50, "margin": ["auto", "auto", -5, 0]}, "expect": [75, 50, 50, 5]}]}}
])json";

bool near(float a, float b) { return std::abs(a - b) < 0.01F; }

TEST(LayoutEngine, ContentDistributionAndItsFallbacks) {
  using style::AlignModifier;
  using style::ContentAlign;
  struct Row {
    const char* name;
    ContentAlign keyword;
    AlignModifier modifier;
    float free;
    std::size_t count;
    float first;
    float between;
  };
  const Row rows[] = {
      {"start", ContentAlign::Start, AlignModifier::None, 60, 3, 0, 0},
      {"end", ContentAlign::End, AlignModifier::None, 60, 3, 60, 0},
      {"center", ContentAlign::Center, AlignModifier::None, 60, 3, 30, 0},
      {"center overflowing", ContentAlign::Center, AlignModifier::None, -20, 3, -10, 0},
      {"safe center overflowing starts", ContentAlign::Center, AlignModifier::Safe, -20, 3, 0, 0},
      {"unsafe end overflowing", ContentAlign::End, AlignModifier::Unsafe, -20, 3, -20, 0},
      {"space-between", ContentAlign::SpaceBetween, AlignModifier::None, 60, 3, 0, 30},
      {"space-between of one is flex-start", ContentAlign::SpaceBetween, AlignModifier::None, 60, 1, 0, 0},
      {"space-between overflowing starts", ContentAlign::SpaceBetween, AlignModifier::None, -20, 3, 0, 0},
      {"space-around", ContentAlign::SpaceAround, AlignModifier::None, 60, 3, 10, 20},
      {"space-around of one is centred", ContentAlign::SpaceAround, AlignModifier::None, 60, 1, 30, 60},
      {"space-around overflowing is safe center", ContentAlign::SpaceAround, AlignModifier::None, -20, 3, 0, 0},
      {"space-evenly", ContentAlign::SpaceEvenly, AlignModifier::None, 60, 3, 15, 15},
      {"space-evenly overflowing is safe center", ContentAlign::SpaceEvenly, AlignModifier::None, -20, 3, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto d = box::distribute_content(row.keyword, row.modifier, row.free, row.count);
    EXPECT_FLOAT_EQ(d.first, row.first);
    EXPECT_FLOAT_EQ(d.between, row.between);
  }
}

TEST(LayoutEngine, FixturesGiveTheirRectangles) {
  const Value fixtures = Value::parse(kFixtures);
  for (const Value& f : fixtures) {
    const std::string name = f["name"].get<std::string>();
    SCOPED_TRACE(name);
    Fixture fx;
    fx.store.begin_pass();
    const store::SlotId root = fx.flatten(f["tree"]);
    fx.store.finish_pass([](std::uint32_t, store::SlotId) {}, root);
    view::LayoutStoreView view(fx.store, [&](std::uint32_t owner, const MeasureArgs& args) {
      return fx.text.at(owner).measure(args);
    });
    const AvailableSpace width = space_of(f["room"][0]);
    const AvailableSpace height = space_of(f["room"][1]);
    view.run(root, width, height);
    EXPECT_GT(view.cache_misses, 0U) << name;
    for (std::size_t i = 0; i < fx.nodes.size(); ++i) {
      const Value& expect = (*fx.nodes[i])["expect"];
      const store::SlotId slot = *fx.store.slot_of(i + 1);
      const store::RetainedSlot& s = fx.store.slot(slot);
      const float got[4] = {s.location[0], s.location[1], s.size[0], s.size[1]};
      bool ok = true;
      for (int k = 0; k < 4; ++k) ok = ok && near(got[k], expect[k].get<float>());
      EXPECT_TRUE(ok) << name << ": node " << i << " got (" << got[0] << ", " << got[1] << ", " << got[2] << ", "
                      << got[3] << "), expected " << expect.dump();
    }
    // The same request again is served from the root's cache.
    view::LayoutStoreView again(fx.store, [&](std::uint32_t owner, const MeasureArgs& args) {
      return fx.text.at(owner).measure(args);
    });
    again.run(root, width, height);
    EXPECT_EQ(again.cache_misses, 0U) << name;
    EXPECT_GE(again.cache_hits, 1U) << name;
  }
}

TEST(LayoutEngine, GridContainersKeepTheirTrackDetails) {
  Fixture fx;
  fx.store.begin_pass();
  const Value tree = Value::parse(R"({"style": {"display": "grid", "width": 300, "columns": "100px 1fr",
                                      "gap": [0, 20]}, "children": [{}, {}]})");
  const store::SlotId root = fx.flatten(tree);
  view::LayoutStoreView view(fx.store, nullptr);
  view.run(root, AvailableSpace::definite(300), AvailableSpace::max_content());
  const GridDetails* details = fx.store.slot(root).grid_details.get();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->column_sizes, (std::vector<float>{100, 180}));
  EXPECT_EQ(details->column_gaps, (std::vector<float>{20}));
}

TEST(LayoutEngine, AChangedLeafIsLaidOutAgainAndItsSiblingServedFromCache) {
  Fixture fx;
  const Value tree = Value::parse(R"({"style": {"width": 200, "direction": "column"}, "children": [
      {"text": [4, 10, 10]}, {"text": [8, 10, 10]}]})");
  fx.store.begin_pass();
  store::SlotId root = fx.flatten(tree);
  fx.store.finish_pass([](std::uint32_t, store::SlotId) {}, root);
  auto measure = [&](std::uint32_t owner, const MeasureArgs& args) { return fx.text.at(owner).measure(args); };
  view::LayoutStoreView first(fx.store, measure);
  first.run(root, AvailableSpace::definite(200), AvailableSpace::max_content());
  // The first leaf's text changes: the commit clears its cache and its parent's.
  fx.text[1].words = 30;
  fx.store.slot(*fx.store.slot_of(2)).cache.clear();
  fx.store.slot(root).cache.clear();
  view::LayoutStoreView second(fx.store, measure);
  second.run(root, AvailableSpace::definite(200), AvailableSpace::max_content());
  EXPECT_GT(second.cache_hits, 0U) << "the untouched sibling answers from its cache";
  EXPECT_EQ(fx.store.slot(*fx.store.slot_of(2)).size[1], 20);
  EXPECT_EQ(fx.store.slot(*fx.store.slot_of(3)).location[1], 20);
  EXPECT_EQ(fx.store.slot(root).size[1], 30);
}

TEST(LayoutEngine, ContentSizedMeasuresNeitherFillNorReadTheCache) {
  // The automatic minimum of the growing column is its content's min-content width, measured
  // without its own size properties. Such a run answers differently from a plain measure of the
  // same request, which the cache's key cannot tell apart.
  Fixture fx;
  const Value tree = Value::parse(R"({"style": {"width": 200}, "children": [
      {"style": {"direction": "column", "grow": 1, "basis": 0}, "children": [{"text": [10, 30, 15]}]},
      {"style": {"width": 50, "height": 20, "shrink": 0}}]})");
  fx.store.begin_pass();
  const store::SlotId root = fx.flatten(tree);
  fx.store.finish_pass([](std::uint32_t, store::SlotId) {}, root);
  auto measure = [&](std::uint32_t owner, const MeasureArgs& args) { return fx.text.at(owner).measure(args); };
  LayoutInput content_min;
  content_min.parent_width = 200;
  content_min.available_width = AvailableSpace::min_content();
  content_min.available_height = AvailableSpace::max_content();
  content_min.axis = Axis::Horizontal;
  content_min.mode = RunMode::ComputeSize;
  content_min.content_sizing = true;
  content_min.in_flex = true;
  store::RetainedSlot& column = fx.store.slot(*fx.store.slot_of(2));
  view::LayoutStoreView first(fx.store, measure);
  first.run(root, AvailableSpace::definite(200), AvailableSpace::max_content());
  EXPECT_EQ(column.size[0], 150);
  EXPECT_FALSE(column.cache.get(content_min)) << "nothing kept for the content-sized run";

  // A plain result under the same key does not answer the content-sized run either.
  LayoutOutput wide;
  wide.width = 190;
  column.cache.store(content_min, wide);
  fx.store.slot(root).cache.clear();
  view::LayoutStoreView second(fx.store, measure);
  second.run(root, AvailableSpace::definite(200), AvailableSpace::max_content());
  EXPECT_EQ(column.size[0], 150) << "the minimum is still the content's 30";
}

TEST(LayoutEngine, ALaidOutSubtreeIsKeptOnlyWhileItsInputsHold) {
  // A column of rows: a row of a text and a mark, a row a tenth of the column's height, one with a
  // top margin of 5 % (of the width), a padded one whose child is half its content box, one of
  // fixed size whose left padding is a tenth of the column's width, and a block whose child's top
  // margin is a tenth of the block's width.
  const char* before = R"({"style": {"width": 200, "height": 100, "direction": "column"}, "children": [
      {"style": {"height": 20, "shrink": 0}, "children": [{"text": [30, 10, 10]}, {"style": {"width": 8, "height": 8}}]},
      {"style": {"height": "10%", "shrink": 0}},
      {"style": {"height": 20, "shrink": 0, "margin": [0, 0, "5%", 0]}},
      {"style": {"height": 30, "shrink": 0, "padding": 4}, "children": [{"style": {"width": "50%", "height": "50%"}}]},
      {"style": {"width": 100, "height": 20, "shrink": 0, "padding": ["10%", 0, 0, 0]}, "children": [{"style": {"width": 10}}]},
      {"style": {"display": "block", "height": 30, "shrink": 0}, "children": [{"style": {"height": 10, "margin": [0, 0, "10%", 0]}}]}]})";
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    // Slots looked up in vain on the second run, when the case pins them.
    std::optional<std::size_t> misses;
  };
  const Case cases[] = {
      // Only the column's height changes: the rows with percentages (the tenth, the margin and
      // the padding) are laid out again, the others answer from their caches.
      {"the column grows", "\"height\": 100, \"direction\"", "\"height\": 300, \"direction\"", 4},
      // Every row but the last is stretched to the new width: each is laid out again, its text
      // wraps anew and the percentages below follow; the last keeps its size, not its padding.
      {"the column narrows", "\"width\": 200", "\"width\": 130", std::nullopt},
      // The first row grows: the rows after it move, and the padded one keeps its inside.
      {"a row grows", "{\"height\": 20, \"shrink\": 0}, \"children\"", "{\"height\": 36, \"shrink\": 0}, \"children\"",
       std::nullopt},
      // A row's percentage size changes its meaning with the column's: the column's height.
      {"the tenth becomes a fifth", "\"10%\"", "\"20%\"", std::nullopt},
  };
  const auto replaced = [](std::string text, const char* from, const char* to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, std::strlen(from), to);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value first = Value::parse(before);
    const Value second = Value::parse(replaced(before, c.from, c.to));
    const auto height_of = [](const Value& tree) { return AvailableSpace::definite(tree["style"]["height"].get<float>()); };
    const auto width_of = [](const Value& tree) { return AvailableSpace::definite(tree["style"]["width"].get<float>()); };

    Fixture kept;
    auto measure = [&](std::uint32_t owner, const MeasureArgs& args) { return kept.text.at(owner).measure(args); };
    store::SlotId root = kept.commit(first);
    view::LayoutStoreView(kept.store, measure).run(root, width_of(first), height_of(first));
    root = kept.commit(second);
    view::LayoutStoreView again(kept.store, measure);
    again.run(root, width_of(second), height_of(second));
    if (c.misses) {
      EXPECT_EQ(again.cache_misses, *c.misses);
    }

    // The same tree laid out from nothing.
    Fixture fresh;
    const store::SlotId fresh_root = fresh.commit(second);
    view::LayoutStoreView(fresh.store, [&](std::uint32_t owner, const MeasureArgs& args) {
      return fresh.text.at(owner).measure(args);
    }).run(fresh_root, width_of(second), height_of(second));
    for (std::size_t i = 0; i < fresh.nodes.size(); ++i) {
      const store::RetainedSlot& got = kept.store.slot(*kept.store.slot_of(i + 1));
      const store::RetainedSlot& want = fresh.store.slot(*fresh.store.slot_of(i + 1));
      const float g[4] = {got.location[0], got.location[1], got.size[0], got.size[1]};
      const float w[4] = {want.location[0], want.location[1], want.size[0], want.size[1]};
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(g[k], w[k]) << "node " << i << ", figure " << k;
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got.content_insets[k], want.content_insets[k]) << "node " << i;
    }
  }
}

TEST(LayoutEngine, AFlexContainersMainSizeAloneIsTheOneItsFullSizingGives) {
  // A container asked for its main size alone answers before it lays out its lines: the answer
  // must be the main size of a full sizing in the same room, whatever the lines and flexing do.
  const char* trees[] = {
      R"({"style": {"direction": "column", "max_height": 50}, "children": [{"text": [10, 10, 10]}, {"style": {"height": 30}}]})",
      R"({"style": {"direction": "column", "min_height": 80, "padding": 5}, "children": [{"style": {"height": 10, "grow": 1}}]})",
      R"({"style": {"wrap": "wrap", "gap": 10}, "children": [{"style": {"width": 70, "height": 20}},
          {"style": {"width": 70, "height": 20}}, {"style": {"width": 70, "height": 20}}]})",
      R"({"style": {"padding": [3, 4, 0, 0]}, "children": [{"style": {"grow": 1, "basis": 0}, "text": [4, 10, 10]},
          {"style": {"width": 150, "shrink": 1}, "text": [30, 10, 10]}]})",
  };
  for (const char* text : trees) {
    SCOPED_TRACE(text);
    const Value tree = Value::parse(text);
    const bool column = tree["style"].contains("direction");
    float sizes[2] = {};
    for (int full = 0; full < 2; ++full) {
      Fixture fx;
      const store::SlotId root = fx.commit(tree);
      view::LayoutStoreView view(fx.store, [&](std::uint32_t owner, const MeasureArgs& args) {
        return fx.text.at(owner).measure(args);
      });
      LayoutInput in;
      in.parent_width = 200;
      in.available_width = AvailableSpace::definite(200);
      in.available_height = AvailableSpace::max_content();
      in.mode = RunMode::ComputeSize;
      in.in_flex = true;
      in.axis = full == 1 ? Axis::Both : column ? Axis::Vertical : Axis::Horizontal;
      const LayoutOutput out = view.compute_child_layout(root, in);
      sizes[full] = column ? out.height : out.width;
    }
    EXPECT_FLOAT_EQ(sizes[0], sizes[1]);
    EXPECT_GT(sizes[0], 0.0F);
  }
}

}  // namespace
}  // namespace kivra_layout::engine
