#include "kivra_ui/pieces/typed_path.hpp"

#include <cstdlib>

#include "base/unicode_text.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"
#include "platform/file_chooser.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace el = kivra::el;

bool no_chooser(std::string_view message) { return message == platform::file_chooser::kNoDialog; }

std::optional<std::filesystem::path> typed_path(std::string_view typed) {
  const std::string_view trimmed = base::unicode::trim(typed);
  std::filesystem::path path(trimmed);
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    path = std::filesystem::path(home) / std::string(trimmed.substr(std::min<std::size_t>(2, trimmed.size())));
  }
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

el::El path_field(const ViewContext& context, std::string key, const kivra::edit::TextEdit& edit,
                  kivra::edit::TextEdit& (*field)(DesktopWindowState&), std::string label, std::string placeholder,
                  WindowTxChange submit) {
  kivra_kit::text_input::TextInput input(edit);
  input.label = std::move(label);
  input.placeholder = std::move(placeholder);
  input.handlers.push_back([field, submit = std::move(submit)](el::El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [field](el::handler_kinds::States& states) -> kivra::edit::TextEdit& { return field(states.get<DesktopWindowState>()); });
    e = std::move(e).on_change(window_press([](DesktopWindowState&) {}));
    return std::move(e).on_submit(window_press(submit));
  });
  return std::move(input).build(context.theme).key(std::move(key)).grow(1);
}

}  // namespace tavrin::kivra_ui::pieces
