#include "kivra_ui/meetings/labels.hpp"

#include "desktop/i18n.hpp"
#include "kivra/text/icon.hpp"

namespace tavrin::kivra_ui::meetings {

namespace i18n = desktop::i18n;

// The meeting model keeps its messages as they were made, perhaps in another language.
std::string translate_lines(std::string_view text) { return i18n::translate_stored(text); }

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
