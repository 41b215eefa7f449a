#pragma once
// The edited screenshot as PNG bytes at the shot's full resolution: its marks drawn off screen by
// the element code the editor shows, in a runtime of its own with no window, into a GPU texture
// of exactly the output's size, read back and encoded with the shot's density. When the marks
// cannot be drawn the output is the cropped shot without them, and the caller is told so.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

enum class ExportTarget : std::uint8_t { Clipboard = 0, File = 1 };

// A copy or a save, as the export thread receives it: copies of the marks and the crop, so edits
// made meanwhile do not reach it, and the shot's buffers shared read-only.
struct ExportJob {
  std::vector<marks::ShotMark> marks;
  std::shared_ptr<const kivra::pixels::Pixels> image;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // straight RGBA
  std::uint32_t width = 0, height = 0;
  std::optional<Rect> crop;
  float scale = 1;
  // The editor, told the outcome; none: the outcome is dropped.
  std::optional<kivra::overlay::OverlayHandle<EditorState>> editor;
  ExportTarget target = ExportTarget::File;
  // The largest texture side drawn; none: the GPU's own (tests lower it to reach a "too large" shot).
  std::optional<std::uint32_t> texture_limit;
};

// Whole image pixels of the exported rectangle.
struct OutputRect {
  std::uint32_t x0 = 0, y0 = 0, w = 0, h = 0;
  bool operator==(const OutputRect&) const = default;
};
// The crop inside the image (a negative or NaN origin is 0, a size below 1 or NaN is 1, and the
// rest is cut at the image's edge); the whole image without a crop.
OutputRect output_rect(const std::optional<Rect>& crop, std::uint32_t width, std::uint32_t height);

namespace marks {
// The rectangle's rows out of RGBA pixels `row_length` wide. A source that does not hold every
// row the rectangle needs fails, instead of being read past its end.
base::Result<std::vector<std::uint8_t>> crop_pixels(std::span<const std::uint8_t> rgba, std::uint32_t row_length,
                                                    std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                                                    std::uint32_t h);
}  // namespace marks

namespace export_ {

// The off-screen runtime's scene: the whole shot placed at minus the output's origin, so that a
// window of the output's size shows just the rectangle, with every mark at zoom 1. The export
// draws it without its image and lays the marks over the shot's own pixels.
struct ExportScene {
  std::vector<marks::ShotMark> marks;
  std::shared_ptr<const kivra::pixels::Pixels> image;
  std::uint32_t width = 0, height = 0;
  Point origin;
  float scale = 1;
};
kivra::el::El view(const ExportScene& scene);

struct Rendered {
  std::string png;
  // The job had marks and they could not be drawn: the PNG is the shot without them.
  bool marks_dropped = false;
};
// Runs on the export thread and blocks while the GPU works; fails only when the pixels are short
// or the encoder fails.
base::Result<Rendered> render_png(const ExportJob& job);


}  // namespace export_

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
