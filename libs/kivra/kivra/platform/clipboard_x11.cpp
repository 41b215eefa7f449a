#include "kivra/platform/clipboard_x11.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "kivra/platform/clipboard_formats.hpp"
#include "platform/x11_clipboard.hpp"

namespace kivra::clipboard::x11 {

namespace {

constexpr const char* kTarget = "kivra::clipboard";
constexpr std::size_t kMaxRich = 4'194'304;
// The worker reads off every window's thread, so an owner may take its time: a busy machine can
// keep even this process's own clipboard thread from answering within the library's half second,
// and a paste read that gives up pastes nothing. Still bounded, so a hung owner never stalls the
// reads queued behind it for long.
constexpr ::platform::x11::ReadLimits kReadLimits{std::chrono::milliseconds(2'000), std::chrono::milliseconds(5'000)};
constexpr std::size_t kMaxRtfToHtml = 1'048'576;

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) base::unicode::append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// Latin-1 for a text that has only such characters; none otherwise.
std::optional<std::string> utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const base::unicode::Char& ch : base::unicode::chars(text)) {
    if (!ch.valid || ch.c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(ch.c));
  }
  return out;
}

std::optional<std::string_view> find(const std::vector<Target>& targets, std::string_view name) {
  for (const Target& t : targets) {
    if (t.name == name) return t.data;
  }
  return std::nullopt;
}

class X11System final : public native::System {
 public:
  explicit X11System(std::shared_ptr<::platform::x11::Clipboard> clipboard) : clipboard_(std::move(clipboard)) {}

  std::uint64_t change_count() override { return static_cast<std::uint64_t>(clipboard_->change_count()); }

  std::optional<SecretString> read_text() override {
    auto content = read_content(false);
    if (!content || (content->text.empty() && !has_text_)) return std::nullopt;
    return std::move(content->text);
  }

  std::optional<ClipboardContent> read_content(bool include_rich) override {
    has_text_ = false;
    // Each part is read to at most one byte past the most its reader keeps; text and file
    // lists, which no rule bounds, stop at 256 MiB.
    constexpr std::size_t kOpen = 268'435'456;
    std::vector<::platform::x11::Clipboard::Wanted> wanted{{"UTF8_STRING", kOpen},
                                                           {"text/plain;charset=utf-8", kOpen},
                                                           {"STRING", kOpen},
                                                           {"text/html", kMaxRich + 1},
                                                           {"text/rtf", kMaxRich + 1},
                                                           {"application/rtf", kMaxRich + 1}};
    if (include_rich) {
      wanted.push_back({"image/png", MAX_IMAGE_BYTES + 1});
      wanted.push_back({"text/uri-list", kOpen});
    }
    auto read = clipboard_->read_targets(wanted, kReadLimits);
    if (!read) {
      BASE_WARN(kTarget, "could not read the clipboard", {"error", read.error().alternate()});
      return std::nullopt;
    }
    if (!read->owned) return std::nullopt;
    std::vector<Target> targets;
    for (const auto& t : read->targets) {
      targets.push_back({t.name, std::string_view(reinterpret_cast<const char*>(t.data.data()), t.data.size())});
      if (t.name == "UTF8_STRING" || t.name == "STRING" || t.name == "text/plain;charset=utf-8") has_text_ = true;
    }
    auto content = content_from_targets(targets, include_rich);
    // The raw target bytes held clipboard text: wipe them before they are freed.
    for (auto& t : read->targets) detail::wipe(t.data.data(), t.data.size());
    return content;
  }

  std::optional<std::string> write(const ClipboardContent& content, bool concealed) override {
    std::vector<::platform::x11::ClipboardTarget> offer;
    for (auto& [name, data] : targets_for(content, concealed)) {
      offer.push_back({std::move(name), std::vector<std::uint8_t>(data.begin(), data.end())});
      detail::wipe(data.data(), data.size());
    }
    if (!clipboard_->own(std::move(offer))) return "the pasteboard refused the content";
    return std::nullopt;
  }

  void clear() override { (void)clipboard_->own({}); }

 private:
  std::shared_ptr<::platform::x11::Clipboard> clipboard_;
  bool has_text_ = false;
};

}  // namespace

std::optional<ClipboardContent> content_from_targets(const std::vector<Target>& targets, bool include_rich) {
  std::optional<std::string> text;
  if (auto t = find(targets, "UTF8_STRING")) {
    text = std::string(*t);
  } else if (auto t = find(targets, "text/plain;charset=utf-8")) {
    text = std::string(*t);
  } else if (auto t = find(targets, "STRING")) {
    text = latin1_to_utf8(*t);
  }
  std::optional<std::string_view> html = find(targets, "text/html");
  if (html && (html->empty() || html->size() > kMaxRich)) html.reset();
  std::optional<std::string_view> rtf = find(targets, "text/rtf");
  if (!rtf) rtf = find(targets, "application/rtf");
  if (rtf && (rtf->empty() || rtf->size() > kMaxRich)) rtf.reset();
  std::optional<content::ClipboardImage> image;
  std::vector<std::filesystem::path> files;
  if (include_rich) {
    if (auto png = find(targets, "image/png"); png && !png->empty() && png->size() <= MAX_IMAGE_BYTES) {
      image = content::ClipboardImage::from_png(
          std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
    }
    // A TIFF-only clipboard reads as no image until a TIFF reader joins the platform layer.
    if (auto list = find(targets, "text/uri-list")) {
      for (std::string& path : platform::uri_list_paths(*list)) files.emplace_back(std::move(path));
    }
  }
  if (!text && !html && !rtf && !image) {
    if (files.empty()) return std::nullopt;
    ClipboardContent only_files;
    only_files.files = std::move(files);
    return only_files;
  }
  ClipboardContent content(SecretString::take_from(std::move(text).value_or(std::string())));
  content.files = std::move(files);
  if (html) content.html.emplace(*html);
  if (rtf) {
    if (!html && rtf->size() <= kMaxRtfToHtml) {
      std::string made = platform::rtf_to_html(*rtf);
      if (made.size() <= kMaxRich && base::unicode::is_valid_utf8(made)) content.html = SecretString::take_from(std::move(made));
    }
    content.rtf = SecretString::take_from(base::unicode::utf8_lossy(*rtf));
  }
  content.image = std::move(image);
  return content;
}

std::vector<std::pair<std::string, std::string>> targets_for(const ClipboardContent& content, bool concealed) {
  std::vector<std::pair<std::string, std::string>> targets;
  const bool nothing_else = !content.html && !content.rtf && !content.image && content.files.empty();
  if (!content.text.empty() || nothing_else || concealed) {
    const std::string text(content.text.view());
    targets.emplace_back("UTF8_STRING", text);
    targets.emplace_back("text/plain;charset=utf-8", text);
    if (auto latin1 = utf8_to_latin1(text)) targets.emplace_back("STRING", std::move(*latin1));
  }
  if (concealed) {
    targets.emplace_back("org.nspasteboard.ConcealedType", std::string(content.text.view()));
    targets.emplace_back("x-kde-passwordManagerHint", "secret");
    return targets;
  }
  if (content.html) {
    const std::string_view html = content.html->view();
    std::string lower = base::unicode::ascii_lower(html.substr(0, 1024));
    std::string data = lower.find("charset") == std::string::npos ? "<meta charset=\"utf-8\">" : "";
    data.append(html);
    targets.emplace_back("text/html", std::move(data));
  }
  if (content.rtf) {
    targets.emplace_back("text/rtf", std::string(content.rtf->view()));
    targets.emplace_back("application/rtf", std::string(content.rtf->view()));
  }
  if (content.image) {
    const auto& png = content.image->png();
    targets.emplace_back("image/png", std::string(png.begin(), png.end()));
  }
  if (!content.files.empty()) {
    std::string list;
    std::string gnome = "copy";
    for (const auto& path : content.files) {
      const std::string url = platform::path_file_url(path.string());
      list += url + "\r\n";
      gnome += "\n" + url;
    }
    targets.emplace_back("text/uri-list", std::move(list));
    targets.emplace_back("x-special/gnome-copied-files", std::move(gnome));
  }
  return targets;
}

std::unique_ptr<native::System> open_system() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  auto clipboard = ::platform::x11::Clipboard::open();
  if (!clipboard) return nullptr;
  return std::make_unique<X11System>(std::move(*clipboard));
}

}  // namespace kivra::clipboard::x11
