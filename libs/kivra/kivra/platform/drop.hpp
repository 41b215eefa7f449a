#pragma once
// Files and images dropped on a Kivra window from another application: what a drag offers
// becomes entries (file paths, or image data with the address it came from), each drag event a
// step kept per window until the window's turn takes it, and a drop's images are written into a
// fresh folder of the user's own so that every drop reaches the runtime as a list of paths.
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::platform::drop {

// One drag event of one window. Points are window points, origin at the top left.
struct Step {
  enum class Kind : std::uint8_t { Enter = 0, Hover = 1, Drop = 2, Leave = 3 };
  Kind kind = Kind::Leave;
  float x = 0.0F;
  float y = 0.0F;
  std::vector<std::string> paths;  // Enter: the entries' labels; Drop: the final paths
  friend bool operator==(const Step&, const Step&) = default;
};

// The pending steps of one window.
class Dest {
 public:
  // A Hover replaces a Hover still last in the queue; Enter and Hover set `accepting`, Drop and
  // Leave clear it.
  void push(Step step);
  std::vector<Step> take();
  bool accepting() const { return accepting_; }
  std::size_t pending() const { return steps_.size(); }

 private:
  std::vector<Step> steps_;
  bool accepting_ = false;
};

// One usable item of a drag.
struct Entry {
  enum class Kind : std::uint8_t { FileUrl, ImageData };
  Kind kind = Kind::FileUrl;
  std::string path;       // FileUrl
  std::string mime;       // ImageData: its type, one of image_types()
  std::string data;       // ImageData: the image's bytes
  std::optional<std::string> url;  // ImageData: the address the image came from
};

// The extension of an image type a drag may offer ("image/png" "png", "image/jpeg" "jpg", gif,
// webp, heic, and "image/tiff" "png", written converted); none for another type.
std::optional<std::string> image_extension(std::string_view mime);
// The image types in the order they are preferred.
const std::vector<std::string>& image_types();

// The entries of a "text/uri-list" text: one file path per file URI whose host is empty,
// "localhost" or `host_name` (percent escapes decoded). The first other URI, if any, is put in
// `other_url`: the address an image of the same drag came from.
std::vector<Entry> uri_list_entries(std::string_view list, std::string_view host_name,
                                    std::optional<std::string>* other_url = nullptr);

// What Enter shows of the entries before anything is written: a path, or "Image.{extension}".
std::vector<std::string> labels(const std::vector<Entry>& entries);

// The file name stem an image gets from the address it came from: its path's last segment up to
// the last ".", at most 80 characters, without NUL, ":" or "\"; "Image" when there is none, it is
// empty or it starts with ".".
std::string image_stem(const std::optional<std::string>& url);

// Where drops write their images: "$XDG_RUNTIME_DIR/kivra-drops", else "kivra-drops-<uid>" in
// the temporary folder; created 0700 and accepted only as a real folder of ours with mode 0700.
// None otherwise.
std::optional<std::filesystem::path> drops_base();
// A new folder (0700) for one drop inside the base; none when it cannot be made.
std::optional<std::filesystem::path> drops_folder();

// Writes `data` to "{stem}.{extension}" in `folder`, or to "{stem} {n}.{extension}" for the first
// n from 2 on whose name is free; the file is new (never a link followed), mode 0600. The path,
// or none when it cannot be written.
std::optional<std::filesystem::path> write_image(const std::filesystem::path& folder, std::string_view stem,
                                                 std::string_view extension, std::string_view data);

// A drop of these entries at a point: Drop with the final paths (files as they are, images
// written into one new folder of the drop, a TIFF as a PNG), or Leave when nothing is left to
// deliver. Images are skipped when no folder can be made or they cannot be converted; file paths
// are delivered still. `folder` makes the drop's folder (drops_folder by default).
Step perform(const std::vector<Entry>& entries, float x, float y,
             std::optional<std::filesystem::path> (*folder)() = drops_folder);

// What a drag offers, as entries: one per file of its "text/uri-list", else one image of the
// first image type it offers (its data only when `with_data`, the address from the list). `read`
// gives the data of one offered type.
std::vector<Entry> offered_entries(const std::vector<std::string>& types,
                                   const std::function<std::optional<std::string>(std::string_view)>& read,
                                   bool with_data, std::string_view host_name);

// The answer to a drag at a point of a window, and the step it leaves: a source that does not
// offer to copy is refused (and a drag taken until then leaves); a drag already taken hovers;
// one entering is taken with its entries' labels when it has any.
bool answer_over(Dest& dest, bool copy, float x, float y, const std::function<std::vector<Entry>()>& entries);

}  // namespace kivra::platform::drop
