#include "kivra/motion_gate/sampler.hpp"

#include <algorithm>
#include <string>
#include <set>
#include <unordered_set>

#include "base/siphash.hpp"
#include "kivra/el/el.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/listing/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/trace/paint_probe.hpp"

namespace kivra::motion_gate {

namespace {

void assign(std::optional<std::string>& to, const runtime::elements::ListedText& from) {
  if (!from) {
    to.reset();
  } else if (to) {
    if (std::string_view(*to) != *from) to->assign(*from);
  } else {
    to.emplace(*from);
  }
}

}  // namespace

void elements_into(const runtime::RuntimeCore& rt, std::vector<check::Element>& out, std::vector<std::uint32_t>& node_of) {
  ListingRoom room;
  room.numbers = false;
  elements_into(rt, out, node_of, room);
}

void elements_into(const runtime::RuntimeCore& rt, std::vector<check::Element>& out, std::vector<std::uint32_t>& node_of,
                   ListingRoom& room) {
  const runtime::elements::ElementListing infos = rt.elements();
  const std::unordered_set<std::string> bare = runtime::ListingSteps::bare_leaf_paths(rt);
  const auto& nodes = rt.arena().nodes;
  // The entries of the last frame are written over in place: their texts keep their room.
  out.resize(infos.size());
  node_of.assign(infos.size(), kNoNode);
  // Where each node landed: the listing holds what the scene presents, and the children of a node
  // left out name its nearest listed ancestor.
  std::vector<std::optional<std::size_t>>& listed = room.listed;
  listed.assign(nodes.size(), std::nullopt);
  std::vector<std::uint16_t>& intent = room.intent;
  intent.assign(nodes.size(), 0);
  // A hover group's members are drawn at the group's mix (a row's Copy button rests at 0 until
  // the row is hovered), and so is all they hold: what paint does not show is not seen moving.
  std::vector<float>& mix = room.mix;
  mix.assign(nodes.size(), 1.0F);
  // Whether the scene presents a node: from the slot the listing noted for it while the slot still
  // holds it, else looked up by its id.
  const auto& scene = rt.motion().scene;
  rt.index_listed_records();
  const auto& notes = rt.listing().listed_records;
  const bool noted = notes.size() == nodes.size();
  const auto shown_slots = scene.shown_slots();
  const auto presented = [&](std::uint32_t i) {
    const runtime::types::Node& node = nodes[i];
    if (noted && notes[i].id == node.id && notes[i].slot != kivra_motion::scene::kNoSlot) {
      if (const auto at = scene.shown_in(shown_slots, notes[i].slot, node.id)) return at->presented != nullptr;
    }
    return scene.shown(node.id).presented != nullptr;
  };
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < nodes.size() && next < infos.size(); ++i) {
    const auto& node = nodes[i];
    // The element paint draws the node from: while nodes leave, the retained tree lists only the
    // new ones, and a node kept through its exit declares what the element it left with declared.
    if (const el::El* element = runtime::NodeSteps::painted_element(rt, i)) intent[i] = static_cast<std::uint16_t>(element->motion_bits);
    if (node.parented() && node.parent < i) intent[i] |= intent[node.parent];
    mix[i] = (node.parented() && node.parent < i ? mix[node.parent] : 1.0F) * runtime::PaintSteps::group_mix(rt, i);
    if (!presented(i)) {
      if (node.parented() && node.parent < i) listed[i] = listed[node.parent];
      continue;
    }
    const std::size_t k = next;
    const runtime::elements::ElementInfo& info = infos[next++];
    check::Element& e = out[k];
    // The entry in this place last frame was named from this node's path: its path and number
    // stand. Otherwise the path is taken from the listing and numbered once.
    if (!room.named_by(k, node.path)) {
      if (std::string_view(e.path) != std::string_view(info.path)) e.path.assign(std::string_view(info.path));
      e.name_id = room.numbers ? room.name_ids.try_emplace(e.path, static_cast<std::uint32_t>(room.name_ids.size())).first->second
                               : check::kNoName;
      if (room.path_at.size() <= k) room.path_at.resize(k + 1);
      room.path_at[k] = node.path != nullptr && *node.path == e.path ? node.path : nullptr;
    }
    e.parent.reset();
    if (info.parent && *info.parent < listed.size()) e.parent = listed[*info.parent];
    e.exiting = info.exiting;
    assign(e.text, info.text);
    if (std::string_view(e.role) != std::string_view(info.role)) e.role.assign(std::string_view(info.role));
    e.focusable = info.focusable;
    e.rect = info.rect;
    e.visible = info.visible_rect;
    e.scroll = info.scroll_shift;
    e.opacity = info.opacity * mix[i];
    e.scale = info.scale;
    e.loop_phase = info.loop_phase.copy();
    e.fill_alpha = info.fill.a;
    e.scrolling = info.ancestor_scrolling;
    e.carried = info.ancestor_moving || info.settling;
    e.intent = intent[i];
    e.empty = !bare.empty() && bare.contains(e.path);
    node_of[k] = i;
    listed[i] = k;
  }
  out.resize(next);
  node_of.resize(next);
  // The places past the nodes' hold the regions below, or nothing next frame.
  if (room.path_at.size() > next) room.path_at.resize(next);
  const auto box = [](const runtime::types::Rect& r) { return check::Rect{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}; };
  for (const runtime::TextRegion& region : rt.text_regions()) {
    check::Element e;
    if (region.node && *region.node < listed.size() && listed[*region.node]) {
      const std::size_t owner = *listed[*region.node];
      e = out[owner];
      e.parent = owner;
    }
    e.path = region.id;
    e.name_id = check::kNoName;
    e.text = region.text;
    e.role = region.role;
    e.focusable = region.role == "link";
    e.rect = box(region.rect);
    e.visible = box(region.visible_rect);
    e.fill_alpha = region.colour ? region.colour->a : 0.0F;
    out.push_back(std::move(e));
    node_of.push_back(kNoNode);
  }
}

std::vector<check::Element> elements_of(const runtime::RuntimeCore& rt) {
  std::vector<check::Element> out;
  std::vector<std::uint32_t> node_of;
  elements_into(rt, out, node_of);
  return out;
}

void add_painted(std::span<const app::PaintedBox> painted, float view_w, float view_h, std::uint32_t z_above,
                 std::vector<check::Element>& elements, std::vector<check::paint::Paint>& paints) {
  std::uint32_t z = z_above;
  for (const app::PaintedBox& box : painted) {
    check::Element e;
    e.path = box.path;
    e.rect = check::Rect{box.x, box.y, box.width, box.height};
    const float x0 = std::clamp(box.x, 0.0F, view_w), x1 = std::clamp(box.x + box.width, 0.0F, view_w);
    const float y0 = std::clamp(box.y, 0.0F, view_h), y1 = std::clamp(box.y + box.height, 0.0F, view_h);
    e.visible = check::Rect{x0, y0, x1 - x0, y1 - y0};
    e.opacity = box.opacity;
    // A shape without a colour of its own still shows while its opacity does.
    e.fill_alpha = box.fill[3] > 0 ? box.fill[3] : 1.0F;
    check::paint::Paint paint;
    paint.fill = check::paint::Colour{box.fill[0], box.fill[1], box.fill[2], box.fill[3]};
    paint.z_order = ++z;
    paints.push_back(paint);
    elements.push_back(std::move(e));
  }
}

void paint_into(const runtime::paint_probe::Paint& p, check::paint::Paint& out) {
  const auto colour = [](const runtime::paint_probe::Rgb& c, float a) { return check::paint::Colour{c[0], c[1], c[2], a}; };
  out.image = p.image;
  out.fill = colour(p.fill, p.fill_alpha);
  out.border = colour(p.border, p.border_alpha);
  out.text_color = colour(p.text, p.text_alpha);
  out.shadow = colour(p.shadow, p.shadow_alpha);
  out.gradient = colour(p.gradient_first, p.gradient_first_alpha);
  out.gradient_end = colour(p.gradient_last, p.gradient_last_alpha);
  out.outline = p.outline.value_or(check::paint::Colour{});
  out.fill_pair = p.fill_pair;
  out.effect = p.effect;
  out.radius = p.radius;
  out.border_width = p.border_width;
  out.blur = p.blur;
  out.backdrop_blur = p.backdrop_blur;
  out.shadow_blur = p.shadow_blur;
  out.z_order = p.z_order;
  out.allow = p.allow;
  // Class 2, no transition, makes no choice.
  out.at_once = check::paint::at_once(p.style_instant, p.at_once == 2 ? std::nullopt : std::optional<bool>(p.at_once == 1));
  out.instant = p.instant;
}

check::paint::Paint paint_of(const runtime::paint_probe::Paint& p) {
  check::paint::Paint out;
  paint_into(p, out);
  return out;
}

std::uint64_t display_hash(std::span<const render::Instance> instances, std::string& bytes) {
  const std::uint64_t length = instances.size_bytes();
  bytes.resize(sizeof length + instances.size_bytes());
  std::memcpy(bytes.data(), &length, sizeof length);
  if (!instances.empty()) std::memcpy(bytes.data() + sizeof length, instances.data(), instances.size_bytes());
  return base::siphash13(base::SipKeys{}, bytes);
}

void Sampler::input(std::string_view source) { recording_.inputs.emplace_back(recording_.frames, std::string(source)); }

void Sampler::frame(runtime::RuntimeCore& rt, bool changed, std::span<const app::PaintedBox> painted) {
  check::Recording& rec = recording_;
  // 1 to 4.
  rec.changed.push_back(changed);
  const std::uint16_t reasons = rt.take_frame_reasons();
  const bool scrolling =
      std::ranges::any_of(rt.scrolling().scrolls, [](const auto& entry) { return runtime::scroller_moves(entry.second); });
  rec.push_commit(scrolling, reasons);
  // 5. The elements and their paint.
  elements_into(rt, elements_, node_of_, listing_room_);
  runtime::paint_probe::paint_records(rt, records_);
  const std::size_t listed = elements_.size();
  paints_.resize(listed);
  paint_of_.assign(listed, nullptr);
  const auto& nodes = rt.arena().nodes;
  // The record of the first presented node under a key (its path and whether it leaves).
  const auto first_under = [&](std::string_view path, bool exiting) -> const runtime::paint_probe::Paint* {
    for (std::size_t i = 0; i < records_.paints.size(); ++i) {
      if (records_.shown[i] == 0 || (records_.exiting[i] != 0) != exiting) continue;
      if ((nodes[i].path ? std::string_view(*nodes[i].path) : std::string_view()) == path) return &records_.paints[i];
    }
    return nullptr;
  };
  for (std::size_t k = 0; k < listed; ++k) {
    const check::Element& e = elements_[k];
    // An element's paint is its own node's record, found by its place. The first element of a
    // key is its first node's, so its record is the one its key names; an element listed apart
    // from a node of its own (a text's region) is looked for by its key.
    const std::uint32_t i = node_of_[k];
    const runtime::paint_probe::Paint* probed = nullptr;
    if (i != kNoNode && i < records_.paints.size() && records_.shown[i] != 0 && (records_.exiting[i] != 0) == e.exiting &&
        (listing_room_.named_by(k, nodes[i].path) ||
         (nodes[i].path ? std::string_view(*nodes[i].path) : std::string_view()) == e.path)) {
      probed = &records_.paints[i];
    } else {
      probed = first_under(e.path, e.exiting);
    }
    if (probed != nullptr) {
      paint_into(*probed, paints_[k]);
      paint_of_[k] = &paints_[k];
    }
  }
  if (!painted.empty()) {
    // Over the highest paint order a key's record holds.
    std::uint32_t z_top = 0;
    std::set<std::pair<std::string_view, bool>> keys;
    for (std::size_t i = 0; i < records_.paints.size(); ++i) {
      if (records_.shown[i] == 0) continue;
      const std::string_view path = nodes[i].path ? std::string_view(*nodes[i].path) : std::string_view();
      if (keys.emplace(path, records_.exiting[i] != 0).second) z_top = std::max(z_top, records_.paints[i].z_order);
    }
    painted_paints_.clear();
    add_painted(painted, rec.view_w, rec.view_h, z_top, elements_, painted_paints_);
    for (std::size_t k = listed; k < elements_.size(); ++k) paint_of_.push_back(&painted_paints_[k - listed]);
  }
  rec.sample_aligned(elements_, paint_of_);
  // 6 and 7. The raster, built again only when the display list changed.
  // The list is compared with the last one byte for byte: what its hash would tell, without a
  // collision and without reading an unchanged list twice.
  const std::vector<render::Instance>& draws = rt.draw_list();
  const std::span<const std::byte> bytes = std::as_bytes(std::span(draws));
  if (!cached_ || !std::ranges::equal(bytes, drawn_)) {
    cached_ = std::make_shared<const check::raster::Grid>(
        check::raster::rasterize_with(draws, rt.paint().display.icon_keys, rec.view_w, rec.view_h, rt.window().pixel_scale,
                                      &lab_cache_));
    drawn_.assign(bytes.begin(), bytes.end());
  }
  rec.grid(cached_);
  // 8.
  std::optional<check::Rect> tip;
  if (rt.hover().help_tip) {
    tip = check::Rect{};
    if (rt.hover().help_key) {
      if (const auto at = rt.first_keyed(*rt.hover().help_key)) {
        const runtime::types::Rect r = rt.drawn_rect(*at);
        tip = check::Rect{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
      }
    }
  }
  rec.tooltip(tip);
}

}  // namespace kivra::motion_gate
