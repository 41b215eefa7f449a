#pragma once
// A desktop-run window host seen by the desk: the window's app requests served on the virtual
// desktop, its runtime stepped, script events delivered to it, its menus, dialogs and element
// tree read.

#include <array>
#include <memory>

#include "kivra/app/desk_host.hpp"
#include "kivra/tooling/desktop_stack.hpp"
#include "kivra/tooling/reads.hpp"

namespace kivra::desktop {

class HostWindow final : public DeskWindow {
 public:
  explicit HostWindow(DeskHostPtr host);

  std::string key() const override { return host_->name; }
  Frame frame() const override { return host_->frame; }
  bool is_visible() const override { return host_->visible; }
  bool passes_pointer() const override { return host_->click_through; }
  bool floats() const override { return host_->floats; }
  float corner_radius() const override { return host_->corner_radius; }
  bool casts_shadow() const override { return host_->shadow; }
  Front desk_step(const displays::VirtualDesktop& desk, double t) override;
  bool has_pending() const override;
  bool needs_step() const override;
  void step(double seconds) override;
  void set_key(bool key) override;
  void input(const tooling::Ev& ev, float x, float y) override;
  void pointer_left() override;
  std::optional<std::array<float, 2>> element_point(std::string_view key) const override;
  std::optional<std::array<float, 2>> pointer_point() const override;
  std::expected<void, tooling::Error> shortcut(const tooling::Shortcut& chord) override;
  ReopenState reopen_state() const override;
  bool offer_reopen(bool some_on_screen) override;
  Front bring_to_front() override;
  std::expected<void, tooling::Error> menu(std::string_view id) override;
  bool has_popup_menu() const override { return host_->has_popup_menu(); }
  std::expected<void, tooling::Error> answer_popup_menu(std::optional<std::string> id) override;
  bool has_file_dialog() const override { return host_->has_file_dialog(); }
  std::expected<void, tooling::Error> answer_file_dialog(std::optional<std::string> path) override;
  int appearance() const override;
  base::json::Value tree(double t) const override;
  std::optional<std::string> finish() override;

  DeskHost& host() { return *host_; }

 private:
  void show(bool visible);

  DeskHostPtr host_;
  std::unique_ptr<tooling::reads::RuntimeReads> reads_;
  std::array<float, 2> resize_base_{};
  std::optional<double> last_focus_;
};

}  // namespace kivra::desktop
