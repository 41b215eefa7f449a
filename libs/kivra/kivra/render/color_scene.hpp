#pragma once
// The motion scene's property operations for the element tree's colours, which animate in their
// own premultiplied OKLab lanes. They are compiled once, in color_scene.cpp; every caller links
// to those.

#include "kivra/render/color.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra_motion::scene {

extern template std::optional<kivra::color::Color> Scene::value(NodeId, PropId) const;
extern template void Scene::set(NodeId, PropId, std::uint8_t, const kivra::color::Color&);
extern template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const kivra::color::Color&);

}  // namespace kivra_motion::scene
