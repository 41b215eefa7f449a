// The element under a click: the hit test over the accessibility-element interface, and the
// desktop's answer to it through AT-SPI.

#include <algorithm>
#include <initializer_list>

#include "base/unicode_text.hpp"
#include "marvex_capture/ax.hpp"
#include "marvex_capture/capture/platform.hpp"
#include "platform/atspi_text.hpp"

namespace marvex_capture::ax {

namespace {

using namespace std::chrono_literals;
namespace unicode = base::unicode;

constexpr auto kBudget = 250ms;

bool one_of(std::string_view role, std::initializer_list<std::string_view> roles) {
  return std::ranges::find(roles, role) != roles.end();
}

// A text attribute counts only when something is left of it once trimmed.
std::optional<std::string> read(Element& element, std::string_view attribute) {
  auto value = element.text(attribute);
  if (!value || unicode::trim(*value).empty()) return std::nullopt;
  return value;
}

bool contains(const window_log::RawWindow& w, double x, double y) {
  return x >= w.x && x <= w.x + w.width && y >= w.y && y <= w.y + w.height;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> document_name(std::string_view url) {
  if (url.starts_with("file://")) url.remove_prefix(7);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (const auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  std::string bytes;
  for (std::size_t i = 0; i < url.size(); ++i) {
    // "%2B" and the like; a sign before one digit reads as that digit, as the number parse does.
    if (url[i] == '%' && i + 2 < url.size()) {
      const int high = url[i + 1] == '+' ? 0 : hex(url[i + 1]);
      const int low = hex(url[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(url[i]);
  }
  const std::string name = unicode::utf8_lossy(bytes);
  if (name.empty()) return std::nullopt;
  return clip(name);
}

std::optional<Hit> hit_test_with(const HitContext& context, double x, double y) {
  const auto start = context.now();
  const auto spent = [&] { return context.now() - start > kBudget; };
  if (context.accessibility == nullptr) return std::nullopt;
  auto system = context.accessibility->system_wide();
  if (!system) return std::nullopt;
  auto element = system->element_at(x, y);
  if (!element) return std::nullopt;

  // A click on the app's own window: its overlays are looked through to what lies beneath.
  if (const auto pid = element->pid(); pid && *pid == context.own_pid) {
    const auto windows = context.windows ? context.windows() : std::vector<window_log::RawWindow>{};
    const auto found = std::ranges::find_if(windows, [&](const window_log::RawWindow& w) {
      return contains(w, x, y) && w.alpha > 0.01 && !(w.owner_pid == context.own_pid && w.layer != 0);
    });
    if (found == windows.end()) return std::nullopt;
    if (found->owner_pid != context.own_pid) {
      auto app = context.accessibility->application(found->owner_pid);
      if (!app) return std::nullopt;
      element = app->element_at(x, y);
      if (!element) return std::nullopt;
    }
  }

  // The text or picture inside a control names the control.
  auto role = read(*element, "AXRole");
  if (role && one_of(*role, {"AXImage", "AXGroup", "AXUnknown", "AXStaticText"})) {
    auto at = element;
    for (int level = 0; level < 2; ++level) {
      if (spent()) break;
      auto parent = at->element("AXParent");
      if (!parent) break;
      auto parent_role = read(*parent, "AXRole");
      if (parent_role && one_of(*parent_role, {"AXButton", "AXLink", "AXMenuItem", "AXMenuButton", "AXMenuBarItem",
                                               "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXTab", "AXRow",
                                               "AXCell", "AXSlider", "AXDisclosureTriangle"})) {
        element = std::move(parent);
        role = std::move(parent_role);
        break;
      }
      at = std::move(parent);
    }
  }

  const auto subrole = read(*element, "AXSubrole");
  const bool text_input = (subrole && *subrole == "AXSecureTextField") ||
                          (role && one_of(*role, {"AXTextArea", "AXComboBox", "AXTextField", "AXSearchField",
                                                  "AXSecureTextField"}));
  Hit hit;
  std::optional<std::string> kind;
  if (auto description = read(*element, "AXRoleDescription")) kind = clip(*description);
  else if (role && role->starts_with("AX")) kind = clip(unicode::ascii_lower(std::string_view(*role).substr(2)));
  hit.kind = kind.value_or("element");

  // What a text input holds is the user's own text, not its name.
  for (const std::string_view attribute : {"AXTitle", "AXDescription", "AXValue", "AXPlaceholderValue"}) {
    if (hit.label || spent()) break;
    if (attribute == "AXValue" && text_input) continue;
    if (auto value = read(*element, attribute)) hit.label = clip(*value);
  }
  if (!spent()) {
    auto identifier = read(*element, "AXIdentifier");
    if (!identifier) identifier = read(*element, "AXDOMIdentifier");
    if (identifier) hit.identifier = clip(*identifier);
  }
  if (!spent()) {
    if (auto window = element->element("AXWindow")) {
      if (auto document = read(*window, "AXDocument")) hit.document = document_name(*document);
    }
  }
  return hit;
}

std::string role_of_atspi(std::string_view role_name) {
  struct Row {
    std::string_view atspi;
    std::string_view role;
  };
  // The interactive roles a climb stops at, the roles it climbs from, and the text inputs.
  static constexpr Row kRoles[] = {
      {"push button", "AXButton"},         {"toggle button", "AXButton"},      {"link", "AXLink"},
      {"menu item", "AXMenuItem"},         {"check menu item", "AXMenuItem"},  {"radio menu item", "AXMenuItem"},
      {"tearoff menu item", "AXMenuItem"}, {"push button menu", "AXMenuButton"}, {"menu", "AXMenuBarItem"},
      {"check box", "AXCheckBox"},         {"radio button", "AXRadioButton"},  {"combo box", "AXPopUpButton"},
      {"page tab", "AXTab"},               {"table row", "AXRow"},             {"list item", "AXRow"},
      {"tree item", "AXRow"},              {"table cell", "AXCell"},           {"slider", "AXSlider"},
      {"image", "AXImage"},                {"icon", "AXImage"},                {"panel", "AXGroup"},
      {"filler", "AXGroup"},               {"section", "AXGroup"},             {"grouping", "AXGroup"},
      {"unknown", "AXUnknown"},            {"invalid", "AXUnknown"},           {"label", "AXStaticText"},
      {"static", "AXStaticText"},          {"caption", "AXStaticText"},        {"text", "AXTextArea"},
      {"autocomplete", "AXComboBox"},      {"entry", "AXTextField"},           {"password text", "AXSecureTextField"},
  };
  if (const auto* row = std::ranges::find(kRoles, role_name, &Row::atspi); row != std::end(kRoles))
    return std::string(row->role);
  std::string out = "AX";
  for (const auto word : unicode::split_white_space(role_name)) {
    out.push_back(unicode::ascii_upper(word.front()));
    out.append(word.substr(1));
  }
  return out;
}

namespace {

// One AT-SPI element under the hit test's attribute names.
class AtspiElement final : public Element {
 public:
  explicit AtspiElement(std::shared_ptr<::platform::atspi::Element> element) : element_(std::move(element)) {}
  static std::shared_ptr<Element> of(std::shared_ptr<::platform::atspi::Element> element) {
    if (!element) return nullptr;
    return std::make_shared<AtspiElement>(std::move(element));
  }

  std::optional<std::int32_t> pid() override { return element_->pid(); }
  std::optional<std::string> text(std::string_view attribute) override {
    if (attribute == "AXRole") {
      auto name = element_->role_name();
      return name ? std::optional(role_of_atspi(*name)) : std::nullopt;
    }
    if (attribute == "AXSubrole") {
      auto name = element_->role_name();
      return name && *name == "password text" ? std::optional<std::string>("AXSecureTextField") : std::nullopt;
    }
    if (attribute == "AXRoleDescription") return element_->localized_role_name();
    if (attribute == "AXTitle") return element_->name();
    if (attribute == "AXDescription") return element_->description();
    if (attribute == "AXValue") return element_->value();
    if (attribute == "AXPlaceholderValue") return element_->attribute("placeholder-text");
    if (attribute == "AXIdentifier") return element_->accessible_id();
    if (attribute == "AXDOMIdentifier") return element_->attribute("id");
    if (attribute == "AXDocument") return element_->document_url();
    return std::nullopt;
  }
  std::shared_ptr<Element> element(std::string_view attribute) override {
    if (attribute == "AXParent") return of(element_->parent());
    if (attribute == "AXWindow") return of(element_->window());
    return nullptr;
  }
  std::shared_ptr<Element> element_at(double x, double y) override { return of(element_->at_point(x, y)); }

 private:
  std::shared_ptr<::platform::atspi::Element> element_;
};

// Stands for a window of a process that is not on the accessibility bus: it has a process and
// nothing else.
class Unreadable final : public Element {
 public:
  explicit Unreadable(std::int32_t pid) : pid_(pid) {}
  std::optional<std::int32_t> pid() override { return pid_; }
  std::optional<std::string> text(std::string_view) override { return std::nullopt; }
  std::shared_ptr<Element> element(std::string_view) override { return nullptr; }
  std::shared_ptr<Element> element_at(double, double) override { return nullptr; }

 private:
  std::int32_t pid_;
};

// X11 has no system-wide hit test: the front window holding the point says whose element it
// is, and that application's deepest element there is the answer. The app's own windows answer
// with the app's process even where its toolkit is not on the bus, so that the hit test can look
// through its overlays.
class SystemWide final : public Element {
 public:
  SystemWide(std::function<std::vector<window_log::RawWindow>()> windows, std::int32_t own_pid)
      : windows_(std::move(windows)), own_pid_(own_pid) {}
  std::optional<std::int32_t> pid() override { return std::nullopt; }
  std::optional<std::string> text(std::string_view) override { return std::nullopt; }
  std::shared_ptr<Element> element(std::string_view) override { return nullptr; }
  std::shared_ptr<Element> element_at(double x, double y) override {
    const auto windows = windows_ ? windows_() : std::vector<window_log::RawWindow>{};
    const auto front = std::ranges::find_if(windows, [&](const auto& w) { return contains(w, x, y) && w.alpha > 0.01; });
    if (front == windows.end() || front->owner_pid <= 0) return nullptr;
    auto app = ::platform::atspi::Element::application(front->owner_pid);
    auto found = app ? AtspiElement::of(app->at_point(x, y)) : nullptr;
    if (!found && front->owner_pid == own_pid_) return std::make_shared<Unreadable>(own_pid_);
    return found;
  }

 private:
  std::function<std::vector<window_log::RawWindow>()> windows_;
  std::int32_t own_pid_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  explicit AtspiAccessibility(std::function<std::vector<window_log::RawWindow>()> windows)
      : windows_(std::move(windows)) {}
  std::shared_ptr<Element> system_wide() override {
    return std::make_shared<SystemWide>(windows_, capture::platform::current()->own_pid());
  }
  std::shared_ptr<Element> application(std::int32_t pid) override {
    return AtspiElement::of(::platform::atspi::Element::application(pid));
  }

 private:
  std::function<std::vector<window_log::RawWindow>()> windows_;
};

}  // namespace

std::shared_ptr<Accessibility> atspi_accessibility(std::function<std::vector<window_log::RawWindow>()> windows) {
  return std::make_shared<AtspiAccessibility>(std::move(windows));
}

std::optional<Hit> hit_test(double x, double y) {
  auto desktop = capture::platform::current();
  const auto windows = [desktop] { return desktop->raw_windows(); };
  static const auto accessibility = atspi_accessibility([] { return capture::platform::current()->raw_windows(); });
  HitContext context{accessibility.get(), windows, desktop->own_pid()};
  return hit_test_with(context, x, y);
}

}  // namespace marvex_capture::ax
