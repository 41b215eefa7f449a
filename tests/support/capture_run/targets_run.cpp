#include "capture_run/targets_run.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/screens.hpp"

namespace capture_run {
namespace {

namespace desktop = marvex_capture::capture::platform;

// "1,2,3" as numbers; none when a part is not one or their count differs.
std::optional<std::vector<double>> numbers(std::string_view text, std::size_t count) {
  std::vector<double> out;
  while (true) {
    const auto comma = text.find(',');
    const auto part = text.substr(0, comma);
    double value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
    out.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

int print(const marvex_capture::model::TargetInfo& target) {
  auto text = base::json::write_text(target, base::json::Style::compact);
  if (!text) return 1;
  std::printf("%s\n", text->c_str());
  return 0;
}

std::optional<desktop::TargetRequest> request_of(std::string_view spec) {
  if (spec.starts_with("window:")) {
    const auto id = numbers(spec.substr(7), 1);
    if (!id || *id->data() < 0) return std::nullopt;
    return desktop::WindowTarget{static_cast<std::uint32_t>((*id)[0])};
  }
  if (spec.starts_with("region:")) {
    const auto r = numbers(spec.substr(7), 4);
    if (!r) return std::nullopt;
    return desktop::RegionTarget{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
  }
  if (spec.starts_with("point:")) {
    const auto p = numbers(spec.substr(6), 2);
    if (!p) return std::nullopt;
    return desktop::PointTarget{(*p)[0], (*p)[1]};
  }
  return std::nullopt;
}

}  // namespace

int run_targets(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "displays") {
    for (const auto& screen : marvex_capture::screens::displays()) {
      std::printf("{\"id\":%u,\"x\":%g,\"y\":%g,\"width\":%g,\"height\":%g,\"scale\":%g}\n", screen.display_id,
                  screen.frame.x, screen.frame.y, screen.frame.width, screen.frame.height, screen.scale);
    }
    return 0;
  }
  if (args.size() == 1 && args[0] == "windows") {
    for (const auto& window : desktop::list_selectable_windows()) print(window);
    return 0;
  }
  if (args.size() == 2 && args[0] == "resolve") {
    const auto request = request_of(args[1]);
    if (!request) return 2;
    const auto resolved = desktop::resolve_target(*request);
    if (!resolved) {
      std::fprintf(stderr, "%s\n", resolved.error().message().c_str());
      return 1;
    }
    if (*resolved) return print(**resolved);
    return 0;
  }
  return 2;
}

}  // namespace capture_run
