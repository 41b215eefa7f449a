#include "kivra/a11y/roles.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "base/unicode_text.hpp"

namespace kivra::a11y::roles {

namespace {

struct Word {
  std::string_view word;
  Role role;
};

// The role words that name a role of the same meaning.
constexpr std::array kSameName{
    Word{"link", Role::Link}, Word{"list", Role::List}, Word{"tree", Role::Tree}, Word{"grid", Role::Grid},
    Word{"cell", Role::Cell}, Word{"menu", Role::Menu}, Word{"note", Role::Note}, Word{"main", Role::Main},
    Word{"form", Role::Form}, Word{"code", Role::Code}, Word{"label", Role::Label}, Word{"image", Role::Image},
    Word{"table", Role::Table}, Word{"alert", Role::Alert}, Word{"timer", Role::Timer}, Word{"meter", Role::Meter},
    Word{"switch", Role::Switch}, Word{"slider", Role::Slider}, Word{"canvas", Role::Canvas},
    Word{"dialog", Role::Dialog}, Word{"status", Role::Status}, Word{"region", Role::Region},
    Word{"window", Role::Window}, Word{"banner", Role::Banner}, Word{"search", Role::Search},
    Word{"figure", Role::Figure}, Word{"heading", Role::Heading}, Word{"listbox", Role::ListBox},
    Word{"menubar", Role::MenuBar}, Word{"tablist", Role::TabList}, Word{"tooltip", Role::Tooltip},
    Word{"toolbar", Role::Toolbar}, Word{"article", Role::Article}, Word{"checkbox", Role::CheckBox},
    Word{"listitem", Role::ListItem}, Word{"treeitem", Role::TreeItem}, Word{"treegrid", Role::TreeGrid},
    Word{"rowgroup", Role::RowGroup}, Word{"gridcell", Role::GridCell}, Word{"menuitem", Role::MenuItem},
    Word{"tabpanel", Role::TabPanel}, Word{"combobox", Role::ComboBox}, Word{"document", Role::Document},
    Word{"paragraph", Role::Paragraph}, Word{"rowheader", Role::RowHeader}, Word{"radiogroup", Role::RadioGroup},
    Word{"spinbutton", Role::SpinButton}, Word{"navigation", Role::Navigation},
    Word{"blockquote", Role::Blockquote}, Word{"alertdialog", Role::AlertDialog},
    Word{"contentinfo", Role::ContentInfo}, Word{"columnheader", Role::ColumnHeader},
    Word{"menuitemradio", Role::MenuItemRadio}, Word{"complementary", Role::Complementary},
    Word{"menuitemcheckbox", Role::MenuItemCheckBox}, Word{"row", Role::Row}, Word{"tab", Role::Tab},
    Word{"log", Role::Log}, Word{"img", Role::Image}, Word{"text", Role::Label}, Word{"mark", Role::Label},
    Word{"radio", Role::RadioButton}, Word{"segment", Role::RadioButton}, Word{"option", Role::ListBoxOption},
    Word{"segmented", Role::RadioGroup}, Word{"progressbar", Role::ProgressIndicator},
    Word{"sidebar-list", Role::List}, Word{"section-header", Role::Heading},
};

Role button_role(const RoleFlags& f) { return f.default_button ? Role::DefaultButton : Role::Button; }

}  // namespace

std::optional<Role> group_role(const RoleFlags& f) {
  if (f.modal) return Role::Dialog;
  if (f.pressable) return button_role(f);
  if (f.scrollable) return Role::ScrollView;
  if (f.text) return Role::Label;
  if (!f.labelled && !f.keyed) return std::nullopt;
  if (f.visual) return Role::Image;
  return Role::Group;
}

std::optional<Role> map(std::string_view role, const RoleFlags& f) {
  if (f.editable) {
    if (f.secret) return Role::PasswordInput;
    if (role == "searchbox") return Role::SearchInput;
    return f.multiline ? Role::MultilineTextInput : Role::TextInput;
  }
  if (role == "group") return group_role(f);
  if (role == "button" || role == "toggle" || role == "swatch" || role == "sidebar-toggle") return button_role(f);
  if (role == "icon") return f.labelled || f.keyed ? std::optional(Role::Image) : std::nullopt;
  if (role == "none" || role == "presentation") return std::nullopt;
  if (role == "textbox" || role == "searchbox") return f.keyed ? std::optional(Role::Group) : std::nullopt;
  if (role == "separator" || role == "sidebar-grip") return f.pressable ? std::optional(Role::Splitter) : std::nullopt;
  // Sorted once: the tree asks this for every node of a window on each update.
  static const auto sorted = [] {
    auto words = kSameName;
    std::ranges::sort(words, {}, &Word::word);
    return words;
  }();
  const auto at = std::ranges::lower_bound(sorted, role, {}, &Word::word);
  if (at != sorted.end() && at->word == role) return at->role;
  if (f.pressable) return Role::Button;
  if (f.modal) return Role::Dialog;
  if (f.scrollable) return Role::ScrollView;
  if (f.text) return Role::Label;
  if (f.visual && (f.labelled || f.keyed)) return Role::Image;
  return Role::Group;
}

std::string kebab_name(Role role) {
  const char* name = role_name(role);
  std::string out;
  out.reserve(std::strlen(name) + 4);
  for (const char* c = name; *c != '\0'; ++c) {
    const bool upper = std::isupper(static_cast<unsigned char>(*c)) != 0;
    if (upper && c != name) out.push_back('-');
    out.push_back(base::unicode::ascii_lower(*c));
  }
  return out;
}

}  // namespace kivra::a11y::roles
