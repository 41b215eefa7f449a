#include "kivra_ui/meeting_labels.hpp"

#include "desktop/i18n.hpp"
#include "meeting/speakers.hpp"

namespace tavrin::kivra_ui {

namespace i18n = desktop::i18n;

std::string speaker_display_name(bool from_microphone, const std::optional<std::string>& speaker,
                                 const std::optional<std::string>& name) {
  if (name) return *name;
  if (speaker) return i18n::translate_with("Speaker {}", meeting::speakers::shown_number(*speaker));
  return std::string(i18n::translate(from_microphone ? "Me" : "Them"));
}

namespace meetings {

std::string translate_lines(std::string_view text) {
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find('\n', from);
    const std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!line.empty()) out += i18n::translate(line);
    if (end == std::string_view::npos) return out;
    out += '\n';
    from = end + 1;
  }
}

}  // namespace meetings

}  // namespace tavrin::kivra_ui
