#include "kivra/render/color_scene.hpp"

#include "kivra_motion/scene_props.hpp"

namespace kivra_motion::scene {

template std::optional<kivra::color::Color> Scene::value(NodeId, PropId) const;
template void Scene::set(NodeId, PropId, std::uint8_t, const kivra::color::Color&);
template void Scene::animate(NodeId, PropId, std::uint8_t, const curve::Anim&, const kivra::color::Color&);

}  // namespace kivra_motion::scene
