#pragma once
// The General page's keyboard rows: for each keyboard input source, the dictation language that
// switching to it selects, or "Don't switch", with the language the source suggests marked.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/host/link.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::general {

using InputSource = host::HostRecord::InputSource;

// The codes without "auto", unless "auto" is the current choice; the rest keep their order.
std::vector<std::string> drop_auto_unless_chosen(std::vector<std::string> codes, const std::optional<std::string>& current);

// One item of a source's language menu: its label, the source and the code it maps, and whether
// it is the language chosen for the source.
struct InputSourceLanguageItem {
  std::string label;
  std::string source;
  std::string code;
  bool checked = false;
};
// Appends the item of `code`: labelled "{language} · Suggested" when it is the source's
// suggestion and nothing is chosen yet, else by the language alone; checked when it is chosen.
void input_source_language_items(std::vector<InputSourceLanguageItem>& items, const std::string& code,
                                 const std::string& suggested, const std::optional<std::string>& chosen,
                                 const std::string& source);

// One row per source, keyed "input-source{k}" with k counted from `first`; each select's open
// list goes to `layers`.
void input_source_language_rows(const std::vector<InputSource>& sources, const DesktopWindowState& state,
                                const ViewContext& context, std::size_t first, std::vector<kivra::el::El>& rows,
                                std::vector<kivra::el::El>& layers);

}  // namespace tavrin::kivra_ui::general
