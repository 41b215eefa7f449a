#pragma once
// The scene's property operations for any value type with lanes. The motion library
// instantiates them for its own value types (scene_props.cpp); a library with a value type of
// its own instantiates them beside that type.

#include <algorithm>
#include <array>

#include "kivra_motion/scene.hpp"

namespace kivra_motion::scene {

template <mv::AnimatableValue T>
std::optional<T> Scene::value(NodeId id, PropId prop) const {
  const auto s = slot(id);
  if (!s) return std::nullopt;
  if (store.find(id, prop)) return store.current<T>(id, prop);
  std::array<float, 4> base{};
  const std::size_t n = base_lanes(nodes_[*s], prop.value, base);
  if (n == 0) return std::nullopt;
  return mv::Animatable<T>::read_lanes(std::span<const float>(base.data(), std::max(n, mv::Animatable<T>::lanes)));
}

template <mv::AnimatableValue T>
void Scene::set(NodeId id, PropId prop, std::uint8_t unit, const T& v) {
  note(id, "set", false);
  constexpr std::size_t n = mv::Animatable<T>::lanes;
  std::array<float, n> lanes{};
  mv::Animatable<T>::write_lanes(v, lanes);
  if (keeps_running(id, prop, lanes)) return;
  const auto s = slot(id);
  if (!s || base_equal(nodes_[*s], prop, lanes)) return;
  record(*s, prop, store.set(id, prop, unit, v));
}

template <mv::AnimatableValue T>
void Scene::animate(NodeId id, PropId prop, std::uint8_t unit, const curve::Anim& motion, const T& target) {
  note(id, "animate", true);
  constexpr std::size_t n = mv::Animatable<T>::lanes;
  const auto s = slot(id);
  if (!s) return;
  std::array<float, n> lanes{};
  mv::Animatable<T>::write_lanes(target, lanes);
  if (!base_equal(nodes_[*s], prop, lanes)) {
    seed(*s, prop, unit, n);
    record(*s, prop, store.animate(id, prop, unit, target, motion));
  }
  intent(id, change_bits(prop.value), nominal_duration(motion));
}

extern template std::optional<float> Scene::value(NodeId, PropId) const;
extern template std::optional<std::array<float, 2>> Scene::value(NodeId, PropId) const;
extern template std::optional<mv::Rect> Scene::value(NodeId, PropId) const;
extern template void Scene::set(NodeId, PropId, std::uint8_t, const float&);
extern template void Scene::set(NodeId, PropId, std::uint8_t, const std::array<float, 2>&);
extern template void Scene::set(NodeId, PropId, std::uint8_t, const mv::Rect&);
extern template void Scene::set(NodeId, PropId, std::uint8_t, const mv::Corners&);
extern template void Scene::set(NodeId, PropId, std::uint8_t, const mv::Color&);
extern template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const float&);
extern template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const std::array<float, 2>&);
extern template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const mv::Rect&);
extern template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const mv::Corners&);
extern template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const mv::Color&);

}  // namespace kivra_motion::scene
