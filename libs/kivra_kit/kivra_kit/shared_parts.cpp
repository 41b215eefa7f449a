#include "kivra_kit/shared_parts.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kivra/el/focus.hpp"
#include "kivra/el/shelf.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra_kit::shared_parts {

namespace {

using kivra::Rc;
using kivra::el::Shadow;
using kivra::el::focus::FocusRing;
using kivra::el::focus::FocusSpec;
using kivra::el::visual::VisualCold;

// The parts made last on this thread (views build on the thread of their window), looked up by
// content. A page uses a handful of looks; an entry that is no longer asked for is overwritten
// in turn. A look's cheap tag remembers where that look was found last: a page asks for its
// looks in turn, and the walk over the parts up to it mispredicts a branch at each.
template <class T>
class Recent {
 public:
  template <class Same, class Make>
  const Rc<T>& find_or_make(std::size_t tag, Same same, Make make) {
    std::uint8_t& hint = hints_[tag % hints_.size()];
    if (const Rc<T>& part = parts_[hint]; part && same(*part)) return part;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
      if (parts_[i] && same(*parts_[i])) {
        hint = static_cast<std::uint8_t>(i);
        return parts_[i];
      }
    }
    hint = static_cast<std::uint8_t>(next_);
    Rc<T>& slot = parts_[next_];
    next_ = (next_ + 1) % parts_.size();
    slot = make();
    return slot;
  }

 private:
  std::array<Rc<T>, 16> parts_{};
  std::array<std::uint8_t, 32> hints_{};
  std::size_t next_ = 0;
};

// A few bits of `v`, for a tag.
std::size_t bits_of(float v) { return (std::bit_cast<std::uint32_t>(v) * 0x9E3779B1U) >> 24; }

// Whether an optional part holds what `want` points at (none: the part is empty).
template <class T>
bool holds(const std::optional<T>& part, const T* want) {
  return want != nullptr ? part && *part == *want : !part;
}

// A shared focus record holds nothing but these, as `share_focus` made it.
bool same_focus(const FocusSpec& f, bool focusable, const FocusRing* ring, bool selected) {
  return f.focusable == focusable && holds(f.ring, ring) && !f.no_focus_ring && f.selected == selected &&
         f.tracks_selection == selected;
}

void share_focus(kivra::el::El& e, bool focusable, const FocusRing* ring, bool selected) {
  if (e.focus_part) {
    FocusSpec& f = e.focus_mut();
    f.focusable = f.focusable || focusable;
    if (ring != nullptr) {
      f.ring = *ring;
      f.no_focus_ring = false;
    }
    if (selected) f.selected = f.tracks_selection = true;
    return;
  }
  thread_local Recent<FocusSpec> recent;
  const std::size_t tag = (focusable ? 1U : 0U) | (selected ? 2U : 0U) |
                          (ring != nullptr ? 4U + (bits_of(ring->width + 3 * ring->offset) << 3) : 0U);
  e.focus_part = recent.find_or_make(tag, [&](const FocusSpec& f) { return same_focus(f, focusable, ring, selected); },
                                     [&] {
                                       auto f = kivra::el::shelf::make_fresh<FocusSpec>();
                                       f->focusable = focusable;
                                       if (ring != nullptr) f->ring = *ring;
                                       f->selected = f->tracks_selection = selected;
                                       return f;
                                     });
}

// Appends `count` shadows, the k-th given by `drawn(k)`, and sets the gradient when given.
template <class Drawn>
void share_shadows(kivra::el::El& e, std::size_t tag, std::size_t count, Drawn drawn,
                   const std::pair<kit::Color, kit::Color>* gradient) {
  if (count == 0 && gradient == nullptr) return;
  if (e.visual.cold) {
    VisualCold& cold = e.cold_mut();
    cold.shadows.reserve(cold.shadows.size() + count);
    for (std::size_t k = 0; k < count; ++k) cold.shadows.push_back(drawn(k));
    if (gradient != nullptr) cold.vertical_gradient = *gradient;
    return;
  }
  // A part made here holds only the shadows and the gradient; every other field is its default.
  const auto same = [&](const VisualCold& cold) {
    if (cold.shadows.size() != count || !holds(cold.vertical_gradient, gradient)) return false;
    for (std::size_t k = 0; k < count; ++k) {
      if (!(cold.shadows[k] == drawn(k))) return false;
    }
    return true;
  };
  thread_local Recent<VisualCold> recent;
  e.visual.cold = recent.find_or_make(tag * 2 + (gradient != nullptr ? 1 : 0), same, [&] {
    auto cold = std::make_shared<VisualCold>();
    cold->shadows.reserve(count);
    for (std::size_t k = 0; k < count; ++k) cold->shadows.push_back(drawn(k));
    if (gradient != nullptr) cold->vertical_gradient = *gradient;
    return cold;
  });
}

// The stack's layers as drawn: rings take the hook's colour.
void share_drawn(kivra::el::El& e, const kit::Kit& kit, std::span<const kit::ShadowLayer> stack,
                 const std::pair<kit::Color, kit::Color>* gradient) {
  const kit::Kit::Layers layers = kit.shadow_layers(stack);
  // The kit's stacks stay where they are: the stack's place tags its look.
  share_shadows(
      e, reinterpret_cast<std::uintptr_t>(stack.data()) >> 4, layers.layers.size(),
      [&](std::size_t k) {
        Shadow s = layers.layers[k];
        if (layers.ring && s.blur == 0.0F) s.color = *layers.ring;
        return s;
      },
      gradient);
}

}  // namespace

void focusable(kivra::el::El& e) { share_focus(e, true, nullptr, false); }

void focusable(kivra::el::El& e, const FocusRing& ring, bool selected) { share_focus(e, true, &ring, selected); }

void focus_ring(kivra::el::El& e, const FocusRing& ring) { share_focus(e, false, &ring, false); }

void add_shadows(kivra::el::El& e, const kit::Kit& kit, std::span<const kit::ShadowLayer> stack) {
  share_drawn(e, kit, stack, nullptr);
}

void add_shadows(kivra::el::El& e, const kit::Kit& kit, std::span<const kit::ShadowLayer> stack,
                 const std::pair<kit::Color, kit::Color>& gradient) {
  share_drawn(e, kit, stack, &gradient);
}

namespace {

// A text child of `e` whose fresh text part `write` fills with the font and colour.
template <class Write>
kivra::el::El& make_text_child(kivra::el::El& e, std::string text, std::string_view key, std::source_location where,
                               Write write) {
  kivra::el::El& t = e.add_text(std::move(text));
  std::move(t).key(key, where);
  // `add_text` made the text part for this element alone.
  write(*t.text_part);
  return t;
}

}  // namespace

kivra::el::El& text_child(kivra::el::El& e, std::string text, std::string_view key, kit::Font&& font,
                          const kit::Color& colour, std::source_location where) {
  return make_text_child(e, std::move(text), key, where, [&](kivra::el::text_spec::TextSpec& spec) {
    spec.font = std::move(font);
    spec.color = colour;
  });
}

kivra::el::El& text_child(kivra::el::El& e, std::string text, std::string_view key, const kit::Font& font,
                          const kit::Color& colour, std::source_location where) {
  return make_text_child(e, std::move(text), key, where, [&](kivra::el::text_spec::TextSpec& spec) {
    spec.font = font;
    spec.color = colour;
  });
}

void box_shadow(kivra::el::El& e, const Shadow& shadow) {
  share_shadows(e, bits_of(shadow.color.r + 2 * shadow.color.g + 4 * shadow.color.b + 8 * shadow.color.a),
                1, [&](std::size_t) { return shadow; }, nullptr);
}

}  // namespace kivra_kit::shared_parts
