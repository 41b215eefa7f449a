#include "kivra_ui/meetings/labels.hpp"

#include "desktop/i18n.hpp"
#include "kivra/text/icon.hpp"

namespace tavrin::kivra_ui::meetings {

namespace i18n = desktop::i18n;

namespace {

// A line in the current language: the line's own translation, or else, for a failure written as
// its causes joined by ": " ("Transcription failed: the connection failed"), each cause's.
std::string translate_line(std::string_view line) {
  if (const auto whole = i18n::translate(line); whole.data() != line.data()) return std::string(whole);
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t end = line.find(": ", from);
    out += i18n::translate(line.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) return out;
    out += ": ";
    from = end + 2;
  }
}

}  // namespace

std::string translate_lines(std::string_view text) {
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find('\n', from);
    const std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!line.empty()) out += translate_line(line);
    if (end == std::string_view::npos) return out;
    out += '\n';
    from = end + 1;
  }
}

namespace {

namespace el = kivra::el;

const kivra::text::icon::Icon kSpeakerIcon{
    "tavrin-row-volume",
    R"(<path d="M4 9.5h3l4.5-4v13l-4.5-4h-3z M15 9a4 4 0 0 1 0 6 M17.5 6.5a7.5 7.5 0 0 1 0 11" fill="none" )"
    R"(stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/>)",
    24};
const kivra::text::icon::Icon kMicrophoneIcon{
    "tavrin-row-mic",
    R"(<path d="M12 3.5a2.75 2.75 0 0 0-2.75 2.75v5.5a2.75 2.75 0 0 0 5.5 0v-5.5A2.75 2.75 0 0 0 12 3.5z )"
    R"(M6.5 11.5a5.5 5.5 0 0 0 11 0 M12 17v3.5" fill="none" stroke="currentColor" stroke-width="1.75" )"
    R"(stroke-linecap="round" stroke-linejoin="round"/>)",
    24};

std::shared_ptr<const kivra::text::icon::Icon> held(const kivra::text::icon::Icon& icon) {
  return {std::shared_ptr<const kivra::text::icon::Icon>(), &icon};
}

}  // namespace

std::string UnreadableFile::message() const {
  if (!detail) return std::string(i18n::translate("Tavrin couldn't read this file"));
  return i18n::translate_with("Tavrin couldn't read this file: {}", *detail);
}

el::El start_recording_content(const kivra::el::text_spec::TextFont& font, el::Color colour) {
  el::El beacon = el::group().key("beacon").size(6, 6).radius(3).bg(el::Color{0.6724432F, 0.36130688F, 0.06847818F, 1.0F});
  el::El sources = el::group()
                       .row()
                       .gap(2)
                       .items_center()
                       .child(el::icon(16, held(kSpeakerIcon)).key("speaker").color(colour))
                       .child(el::icon(16, held(kMicrophoneIcon)).key("microphone").color(colour));
  el::El content = el::group()
                       .row()
                       .gap(8)
                       .items_center()
                       .child(el::group().row().gap(6).items_center().child(std::move(beacon)).child(std::move(sources)))
                       .child(el::text_owned(std::string(i18n::translate("Start recording"))).key("label").font(font).color(colour));
  content.role = "group";
  return content;
}

}  // namespace tavrin::kivra_ui::meetings
