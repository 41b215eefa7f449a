#include "kivra_ui/pieces/desktop_capabilities.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"

namespace tavrin::kivra_ui::inline pieces {

namespace el = kivra::el;
using el::El;

namespace {

kivra::color::Color state_colour(const kivra_kit::kit::Kit& kit, desktop::CapabilityState state) {
  switch (state) {
    case desktop::CapabilityState::works: return kit.success.fg;
    case desktop::CapabilityState::needs_consent: return kit.warning.fg;
    case desktop::CapabilityState::unavailable: break;
  }
  return kit.danger.fg;
}

}  // namespace

std::optional<El> desktop_capabilities_section(const ViewContext& context,
                                               const std::vector<desktop::Capability>& capabilities,
                                               std::span<const desktop::CapabilityName> shown) {
  namespace i18n = desktop::i18n;
  const auto& kit = context.theme;
  std::vector<El> rows;
  bool all_work = true;
  for (const auto& capability : capabilities) {
    if (std::ranges::find(shown, capability.name) == shown.end()) continue;
    all_work = all_work && capability.state == desktop::CapabilityState::works;
    const std::string word(desktop::capability_word(capability.name));
    El state = el::text_owned(std::string(i18n::translate(desktop::state_title(capability.state))))
                   .key("state")
                   .font(small_text_style())
                   .color(state_colour(kit, capability.state))
                   .align(2);
    rows.push_back(described_row_owned(
        context, word, nullptr, std::string(i18n::translate(desktop::capability_title(capability.name))),
        std::pair(std::string(i18n::translate(capability.reason)), kit.text_weak), std::move(state)));
  }
  if (rows.empty() || all_work) return std::nullopt;
  return titled_section(context, "desktop-capabilities", std::string(i18n::translate("On this desktop")),
                        std::move(rows));
}

std::vector<El> shortcut_kind_rows(const ViewContext& context, const std::vector<desktop::ShortcutKindState>& kinds) {
  namespace i18n = desktop::i18n;
  const auto& kit = context.theme;
  std::vector<El> rows;
  for (const auto& kind : kinds) {
    El state = el::text_owned(std::string(i18n::translate(desktop::state_title(kind.state))))
                   .key("state")
                   .font(small_text_style())
                   .color(state_colour(kit, kind.state))
                   .align(2);
    rows.push_back(described_row_owned(context, "kind-" + std::string(desktop::shortcut_kind_word(kind.kind)), nullptr,
                                       std::string(i18n::translate(desktop::shortcut_kind_title(kind.kind))),
                                       std::pair(std::string(i18n::translate(kind.reason)), kit.text_weak), std::move(state)));
  }
  return rows;
}

}  // namespace tavrin::kivra_ui::pieces
