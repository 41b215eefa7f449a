#include "kivra/platform/drop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "base/file.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/platform/clipboard_formats.hpp"
#include "kivra/platform/tiff_to_png.hpp"

namespace kivra::platform::drop {

std::atomic<std::uint64_t> drops_made{0};

namespace fs = std::filesystem;

void Dest::push(Step step) {
  if (step.kind == Step::Kind::Hover && !steps_.empty() && steps_.back().kind == Step::Kind::Hover) steps_.pop_back();
  accepting_ = step.kind == Step::Kind::Enter || step.kind == Step::Kind::Hover;
  steps_.push_back(std::move(step));
}

std::vector<Step> Dest::take() { return std::exchange(steps_, {}); }

const std::vector<std::string>& image_types() {
  static const std::vector<std::string> types{"image/png", "image/jpeg", "image/gif", "image/webp", "image/heic",
                                              "image/tiff"};
  return types;
}

std::optional<std::string> image_extension(std::string_view mime) {
  if (mime == "image/png" || mime == "image/tiff") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/heic") return "heic";
  return std::nullopt;
}

std::vector<Entry> uri_list_entries(std::string_view list, std::string_view host_name,
                                    std::optional<std::string>* other_url) {
  std::vector<Entry> out;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string url(line);
    // A file of this machine may name it by its host name; other hosts' files are not ours.
    const std::string own = "file://" + std::string(host_name) + "/";
    if (!host_name.empty() && url.starts_with(own)) url = "file:///" + url.substr(own.size());
    if (url.starts_with("file:")) {
      if (auto path = file_url_path(url)) out.push_back(Entry{Entry::Kind::FileUrl, std::move(*path), {}, {}, {}});
      continue;
    }
    if (other_url != nullptr && !*other_url) *other_url = std::string(line);
  }
  return out;
}

std::vector<std::string> labels(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) {
    if (e.kind == Entry::Kind::FileUrl) {
      out.push_back(e.path);
    } else {
      out.push_back("Image." + image_extension(e.mime).value_or("png"));
    }
  }
  return out;
}

std::string image_stem(const std::optional<std::string>& url) {
  if (!url) return "Image";
  std::string_view rest = *url;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("#?"));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "Image";
  rest.remove_prefix(slash);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  rest.remove_prefix(rest.rfind('/') + 1);
  if (const auto dot = rest.rfind('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
  std::string stem;
  for (const char c : rest.substr(0, 80)) {
    if (c != '\0' && c != ':' && c != '\\') stem += c;
  }
  if (stem.empty() || stem.front() == '.') return "Image";
  return stem;
}

std::optional<fs::path> drops_base() {
  auto folder = base::file::user_private_folder("kivra-drops");
  if (!folder) return std::nullopt;
  return *folder;
}

std::optional<fs::path> drops_folder() {
  const auto base = drops_base();
  if (!base) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = *base / (std::to_string(::getpid()) + "-" + std::to_string(std::max<long long>(ms, 0)) + "-" +
                                     std::to_string(drops_made.fetch_add(1)));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> write_image(const fs::path& folder, std::string_view stem, std::string_view extension,
                                    std::string_view data) {
  for (unsigned n = 1; n < 10'000; ++n) {
    const std::string name = n == 1 ? std::string(stem) + "." + std::string(extension)
                                    : std::string(stem) + " " + std::to_string(n) + "." + std::string(extension);
    const fs::path path = folder / name;
    // A new file only: a name taken, by a file or by a planted link, moves on to the next number.
    auto fd = base::file::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) {
      if (fd.error().code() == std::errc::file_exists) continue;
      return std::nullopt;
    }
    // The close may be the first to report a failed write (a full quota, say).
    const bool ok = base::file::write_all(fd->get(), data).has_value() && !fd->close();
    if (!ok) {
      ::unlink(path.c_str());
      return std::nullopt;
    }
    return path;
  }
  return std::nullopt;
}

Step perform(const std::vector<Entry>& entries, float x, float y, std::optional<fs::path> (*folder)()) {
  std::vector<std::string> paths;
  std::optional<std::optional<fs::path>> made;  // the drop's folder, made on first need
  for (const Entry& e : entries) {
    if (e.kind == Entry::Kind::FileUrl) {
      paths.push_back(e.path);
      continue;
    }
    const auto extension = image_extension(e.mime);
    if (!extension || e.data.empty()) continue;
    // A TIFF is written as a PNG.
    std::optional<std::string> converted;
    if (e.mime == "image/tiff") {
      converted = tiff::tiff_to_png(e.data);
      if (!converted) continue;
    }
    if (!made) made = folder();
    if (!*made) continue;
    if (auto written = write_image(**made, image_stem(e.url), *extension, converted ? *converted : e.data)) {
      paths.push_back(written->string());
    }
  }
  if (paths.empty()) return Step{Step::Kind::Leave, 0.0F, 0.0F, {}};
  return Step{Step::Kind::Drop, x, y, std::move(paths)};
}

std::vector<Entry> offered_entries(const std::vector<std::string>& types,
                                   const std::function<std::optional<std::string>(std::string_view)>& read,
                                   bool with_data, std::string_view host_name) {
  const auto offers = [&](std::string_view type) { return std::ranges::find(types, type) != types.end(); };
  std::optional<std::string> address;
  std::vector<Entry> entries;
  if (offers("text/uri-list")) {
    if (const auto list = read("text/uri-list")) entries = uri_list_entries(*list, host_name, &address);
  }
  if (!entries.empty()) return entries;
  for (const std::string& mime : image_types()) {
    if (!offers(mime)) continue;
    Entry image{Entry::Kind::ImageData, {}, mime, {}, address};
    if (with_data) {
      auto data = read(mime);
      if (!data || data->empty()) return {};
      image.data = std::move(*data);
    }
    entries.push_back(std::move(image));
    break;
  }
  return entries;
}

bool answer_over(Dest& dest, bool copy, float x, float y, const std::function<std::vector<Entry>()>& entries) {
  if (!copy) {
    if (dest.accepting()) dest.push(Step{Step::Kind::Leave, 0.0F, 0.0F, {}});
    return false;
  }
  if (dest.accepting()) {
    dest.push(Step{Step::Kind::Hover, x, y, {}});
    return true;
  }
  const std::vector<Entry> found = entries();
  if (found.empty()) return false;
  dest.push(Step{Step::Kind::Enter, x, y, labels(found)});
  return true;
}

}  // namespace kivra::platform::drop
