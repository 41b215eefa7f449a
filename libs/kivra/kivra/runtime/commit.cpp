// The least commit: the built element tree is flattened into paths and keys, every path keeps
// the node id it had, and a row-and-column layout gives each node its box. The full commit
// (matching, measuring, the layout store) replaces it in place.

#include <algorithm>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/text_spec.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

void flatten_into(BuiltTree& tree, el::El element, std::string path, std::uint32_t parent) {
  std::vector<el::El> kids = std::move(element.kids);
  element.kids.clear();
  const auto at = static_cast<std::uint32_t>(tree.nodes.size());
  tree.nodes.push_back(BuiltNode{path, element.key_text, parent, std::move(element)});
  std::uint32_t index = 0;
  for (el::El& kid : kids) {
    // A keyed child is named by its key, any other by its place among its siblings.
    std::string segment = kid.key_text ? *kid.key_text : "#" + std::to_string(index);
    ++index;
    flatten_into(tree, std::move(kid), path.empty() ? segment : path + "/" + segment, at);
  }
}

using kivra_layout::style::Direction;
using kivra_layout::style::Length;
using kivra_layout::style::Unit;

struct Measured {
  float width = 0.0F;
  float height = 0.0F;
};

class RowColumnLayout {
 public:
  RowColumnLayout(const BuiltTree& tree, const TextMetrics& metrics) : tree_(tree), metrics_(metrics) {
    children_.resize(tree.nodes.size());
    for (std::uint32_t i = 1; i < tree.nodes.size(); ++i) children_[tree.nodes[i].parent].push_back(i);
    sizes_.resize(tree.nodes.size());
  }

  std::vector<Rect> run(float window_width, float window_height) {
    std::vector<Rect> boxes(tree_.nodes.size());
    if (tree_.nodes.empty()) return boxes;
    measure(0);
    const float w = window_width > 0 ? window_width : sizes_[0].width;
    const float h = window_height > 0 ? window_height : sizes_[0].height;
    place(0, Rect{0, 0, w, h}, boxes);
    return boxes;
  }

 private:
  static float points_or(const Length& length, float fallback) {
    return length.unit == Unit::Points ? length.value : fallback;
  }
  static float pad(const el::El& e, kivra_layout::style::Side side) { return points_or(e.style.padding[side], 0); }
  // The packed reader holds only for a compact style; a boxed one keeps its direction in the box.
  static Direction direction_of(const el::El& e) {
    return e.style.is_compact() ? e.style.direction() : e.style.boxed()->direction;
  }

  Measured measure(std::uint32_t i) {
    const el::El& e = tree_.nodes[i].element;
    Measured content;
    if (e.text_part) {
      const auto [w, h] = metrics_.measure(e.text_part->text, e.text_part->font.size);
      content = {w, h};
    }
    const bool row = direction_of(e) == Direction::Row;
    const float gap = row ? e.style.column_gap : e.style.row_gap;
    const auto& kids = children_[i];
    for (std::size_t k = 0; k < kids.size(); ++k) {
      const Measured m = measure(kids[k]);
      if (row) {
        content.width += m.width + (k > 0 ? gap : 0);
        content.height = std::max(content.height, m.height);
      } else {
        content.height += m.height + (k > 0 ? gap : 0);
        content.width = std::max(content.width, m.width);
      }
    }
    using kivra_layout::style::Side;
    content.width += pad(e, Side::Left) + pad(e, Side::Right);
    content.height += pad(e, Side::Top) + pad(e, Side::Bottom);
    sizes_[i] = {points_or(e.style.width, content.width), points_or(e.style.height, content.height)};
    return sizes_[i];
  }

  void place(std::uint32_t i, Rect box, std::vector<Rect>& boxes) {
    using kivra_layout::style::Side;
    boxes[i] = box;
    const el::El& e = tree_.nodes[i].element;
    const bool row = direction_of(e) == Direction::Row;
    const float gap = row ? e.style.column_gap : e.style.row_gap;
    const float inner_w = box.width() - pad(e, Side::Left) - pad(e, Side::Right);
    const float inner_h = box.height() - pad(e, Side::Top) - pad(e, Side::Bottom);
    float x = box.x0 + pad(e, Side::Left);
    float y = box.y0 + pad(e, Side::Top);
    for (const std::uint32_t kid : children_[i]) {
      const el::El& k = tree_.nodes[kid].element;
      float w = sizes_[kid].width;
      float h = sizes_[kid].height;
      if (k.style.width.unit == Unit::Percent) w = inner_w * k.style.width.value / 100.0F;
      if (k.style.height.unit == Unit::Percent) h = inner_h * k.style.height.value / 100.0F;
      place(kid, Rect{x, y, x + w, y + h}, boxes);
      if (row) {
        x += w + gap;
      } else {
        y += h + gap;
      }
    }
  }

  const BuiltTree& tree_;
  const TextMetrics& metrics_;
  std::vector<std::vector<std::uint32_t>> children_;
  std::vector<Measured> sizes_;
};

}  // namespace

BuiltTree RuntimeCore::build_view(el::El root) {
  BuiltTree tree;
  flatten_into(tree, std::move(root), std::string(), types::none_position);
  return tree;
}

void RuntimeCore::apply(BuiltTree tree, const el::tx::Tx&) {
  std::vector<Rect> laid_out = RowColumnLayout(tree, metrics).run(width, height);
  std::vector<types::Node> arena;
  arena.reserve(tree.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const BuiltNode& built = tree.nodes[i];
    auto [slot, fresh] = path_ids.try_emplace(built.path, types::NodeId{next_id});
    if (fresh) ++next_id;
    types::Node node;
    node.flags = built.parent == types::none_position ? 0 : types::Node::has_parent;
    node.parent = built.parent;
    node.path = std::make_shared<const std::string>(built.path);
    node.key = built.key;
    node.background = built.element.visual.fill;
    node.id = slot->second;
    node.box = laid_out[i];
    node.cold = std::make_shared<const types::NodeCold>(types::NodeCold{built.element.handlers, static_cast<bool>(built.element.input)});
    arena.push_back(std::move(node));
  }
  nodes = std::move(arena);
  boxes = std::move(laid_out);
  inherited.assign(nodes.size(), types::Inh{});
  id_index.clear();
  for (std::uint32_t i = 0; i < nodes.size(); ++i) id_index.emplace(nodes[i].id, i);
  ++commit_count;
  ++arena_generation;
  // The committed tree is the current one: nothing waits for a build or a layout any more.
  needs_rebuild = false;
  needs_relayout = false;
  built_scale = pixel_scale;
  built_appearance = appearance;
  retained_tree = std::move(tree);
}

std::optional<std::uint32_t> RuntimeCore::find_path(std::string_view path) const {
  if (path_ids.empty()) return std::nullopt;
  const auto id = path_ids.find(std::string(path));
  if (id == path_ids.end()) return std::nullopt;
  const auto at = id_index.find(id->second);
  if (at == id_index.end() || at->second >= nodes.size()) return std::nullopt;
  const types::Node& node = nodes[at->second];
  if (!node.path || *node.path != path) return std::nullopt;
  return at->second;
}

}  // namespace kivra::runtime
