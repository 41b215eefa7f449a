#include "capture_run/render_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/json.hpp"
#include "base/thread.hpp"
#include "capture_run/keyframes_run.hpp"
#include "marvex_capture/publish.hpp"
#include "marvex_capture/render.hpp"
#include "marvex_capture/sketch.hpp"

namespace capture_run {

int run_render(const std::filesystem::path& fixture, const std::filesystem::path& folder) {
  auto chosen = choose_fixture(fixture);
  if (!chosen) return 1;
  namespace render = marvex_capture::render;
  auto& bundle = chosen->bundle;
  // A thread per key frame, as finishing annotates them.
  auto& pairs = chosen->pairs;
  base::for_each_index(pairs.size(), pairs.size(), "marvex-annotate", [&](std::size_t i) {
    render::annotate_keyframe_marks_in_place(pairs[i].second, pairs[i].first, bundle.strokes, bundle.marks,
                                             bundle.events);
  });
  // The sheet copies the annotated frames before their own badges go on.
  const auto sheet = render::render_contact_sheet_for_duration(bundle.duration_ms, chosen->pairs);
  for (auto& [keyframe, frame] : chosen->pairs) {
    if (frame.width == 0 || frame.height == 0) continue;
    const float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
    const float scale = std::max(std::min(h / 480, w / 280), 0.45f);
    render::draw_number_badge(frame, {0, 0, w, h}, keyframe, frame.badge_right, scale);
  }
  const std::string summary = marvex_capture::sketch::summary_markdown_with(bundle, folder, false);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  auto written = marvex_capture::capture::write_bundle_files(folder, bundle, chosen->pairs, sheet, summary);
  if (written) written = marvex_capture::capture::publish_manifest(folder, bundle);
  if (!written) {
    fmt::print(stderr, "capture-run: {}\n", written.error().alternate());
    return 1;
  }
  for (const auto& [keyframe, frame] : chosen->pairs) {
    const auto reason = base::json::write_text(keyframe.reason, base::json::Style::compact);
    fmt::print("{} {} {}×{}\n", keyframe.file, reason ? *reason : "?", frame.width, frame.height);
  }
  fmt::print("{} {}×{}\n", bundle.contact_sheet, sheet.width, sheet.height);
  return 0;
}

}  // namespace capture_run
