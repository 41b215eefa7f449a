#include "kivra_ui/pieces/level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/input_level.hpp"
#include "base/sat_cast.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::inline pieces {

kivra::el::El level_bars(MeterStyle style, const ViewContext& context) {
  namespace el = kivra::el;
  const auto& kit = context.theme;
  const float q = static_cast<float>(std::min(base::sat_cast<int>(std::round(style.level * 6.0F)), 255)) / 6.0F;
  const auto colour = q > 0 ? kit.text_base : style.active ? kit.text_muted : kit.text_faint;
  el::El meter = el::group().key("level").size(14, 14).row().gap(2).items_center().justify_center();
  constexpr float kWeights[] = {0.6F, 1.0F, 0.75F};
  for (std::size_t i = 0; i < 3; ++i) {
    const float w = kWeights[i];
    const float height = std::round(4 * w + 2 + 8 * q * w);
    meter = std::move(meter).child(el::group().key("bar" + std::to_string(i)).size(2, height).radius(1).bg(colour));
  }
  return meter;
}

float current_input_level() {
  const auto stamp = audio::LAST_INPUT_LEVEL.stamp_ms.load(std::memory_order_acquire);
  if (stamp == 0 || audio::level_clock_ms() - stamp > 250) return 0;
  return audio::LAST_INPUT_LEVEL.level.load(std::memory_order_relaxed);
}

}  // namespace tavrin::kivra_ui::pieces
