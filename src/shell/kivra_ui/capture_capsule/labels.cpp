#include "kivra_ui/capture_capsule/labels.hpp"

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "meeting/storage.hpp"

namespace tavrin::kivra_ui::capture_capsule {

namespace i18n = desktop::i18n;

std::string megabytes_label(std::uint64_t bytes) { return meeting::storage::megabytes_label(bytes); }

std::string size_label(std::uint64_t bytes) {
  if (bytes < 999'500'000) return megabytes_label(bytes);
  if (bytes < 999'500'000'000) {
    return i18n::translate_with("{} GB", i18n::format_decimal(1, static_cast<double>(bytes) / 1e9));
  }
  return i18n::translate_with("{} TB", i18n::format_decimal(1, static_cast<double>(bytes) / 1e12));
}

std::string low_disk_notice(std::uint64_t free_bytes) {
  return i18n::translate_with("Low disk space: {} left. Recording stops at 500 MB.", size_label(free_bytes));
}

std::array<kivra::color::Color, 12> palette(bool dark) {
  using kivra::color::Color;
  constexpr Color kAmber{0.6724F, 0.3613F, 0.0685F, 1};
  const auto amber = [&](float alpha) { return Color{kAmber.r, kAmber.g, kAmber.b, alpha}; };
  if (dark) {
    return {Color{0.0222F, 0.0194F, 0.0144F, 1}, Color{0.7454F, 0.4179F, 0.0844F, 1}, amber(0.09F), kAmber, kAmber,
            amber(0.24F), amber(0.18F), amber(0.34F), Color{0.7835F, 0.4793F, 0.1274F, 1},
            Color{0.1683F, 0.3419F, 0.1559F, 0.18F}, Color{0.1683F, 0.3419F, 0.1559F, 0.32F},
            Color{0.3325F, 0.5647F, 0.3140F, 1}};
  }
  return {Color{0.8469F, 0.8148F, 0.7454F, 1}, Color{0.4508F, 0.1981F, 0.0123F, 1}, Color{0.9387F, 0.9047F, 0.8228F, 1},
          kAmber, Color{0.5841F, 0.2874F, 0.0356F, 1}, amber(0.22F), amber(0.16F), amber(0.38F),
          Color{0.2747F, 0.1170F, 0.0070F, 1}, Color{0.0685F, 0.1441F, 0.0648F, 0.12F},
          Color{0.0685F, 0.1441F, 0.0648F, 0.26F}, Color{0.0452F, 0.0976F, 0.0423F, 1}};
}

namespace {

const kivra_kit::kit::Icon kStopIcon{"stop", R"(<rect x="5" y="5" width="10" height="10" rx="1.5" fill="currentColor"/>)", 20};
const kivra_kit::kit::Icon kPlayIcon{"tavrin-play", R"(<path d="M7 4.5v11l9-5.5z" fill="currentColor"/>)", 20};

}  // namespace

kivra::el::El play_button(const kivra_kit::kit::Kit& kit, kivra_kit::actions::Handlers on_press, bool playing) {
  kivra_kit::actions::IconButton b;
  b.on_press = std::move(on_press);
  b.icon = playing ? &kStopIcon : &kPlayIcon;
  b.label = std::string(i18n::translate(playing ? "Stop" : "Play"));
  return std::move(b).build(kit).key("play").cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
}

}  // namespace tavrin::kivra_ui::capture_capsule
