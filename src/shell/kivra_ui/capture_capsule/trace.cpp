#include "kivra_ui/capture_capsule/trace.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "kivra/runtime/runtime.hpp"
#include "kivra_motion/trace.hpp"

namespace tavrin::kivra_ui::capture_capsule::trace {

std::optional<Channels> channels_of(const kivra::runtime::RuntimeCore& core) {
  std::optional<Channels> out;
  float blur = 0;
  for (const auto& node : core.arena().nodes) {
    if (!node.key) continue;
    const auto presented = core.motion().scene.presented(node.id);
    const float opacity = std::max(presented ? presented->opacity : 1.0F, 0.0F);
    if (*node.key == "shell") {
      out.emplace();
      out->content_alpha = opacity;
      if (opacity > 0.001F) out->shell_width = presented ? presented->rect.width : node.box.x1 - node.box.x0;
    } else if (node.key->find('#') != std::string::npos && presented) {
      // The surface's regions, the only keys with a "#".
      blur = std::max(blur, presented->blur * std::clamp(opacity, 0.0F, 1.0F));
    }
  }
  if (out) out->content_blur = blur;
  return out;
}

std::function<void(kivra::runtime::RuntimeCore&)> present_hook(
    std::function<std::optional<std::filesystem::path>()> path) {
  if (!path) {
    path = []() -> std::optional<std::filesystem::path> {
      const char* named = std::getenv("TAVRIN_CAPSULE_TRACE");
      if (named == nullptr || *named == '\0') return std::nullopt;
      return std::filesystem::path(named);
    };
  }
  // Decided once, at the first presented frame, for the life of the capsule.
  auto decided = std::make_shared<bool>(false);
  return [path = std::move(path), decided](kivra::runtime::RuntimeCore& core) {
    if (!std::exchange(*decided, true)) {
      if (const auto file = path()) {
        const kivra_motion::trace::Launch launch{"tavrin-capture-capsule", 640, 424, 120, core.window().pixel_scale};
        if (auto started = kivra_motion::trace::MotionTrace::create(*file, launch)) {
          started->host = "capsule";
          core.set_motion_trace(std::move(*started));
        }
      }
    }
    kivra_motion::trace::MotionTrace* trace = core.motion_trace();
    if (trace == nullptr) return;
    const auto channels = channels_of(core);
    if (!channels) return;
    trace->channel("content.blur", "level", channels->content_blur);
    trace->channel("content.alpha", "level", channels->content_alpha);
    if (channels->shell_width) trace->channel("shell.width", "position", *channels->shell_width);
  };
}

}  // namespace tavrin::kivra_ui::capture_capsule::trace
