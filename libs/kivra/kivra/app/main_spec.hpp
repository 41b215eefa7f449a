#pragma once
// The main window's specification, built from the whole app when it runs.

#include <memory>

#include "kivra/app/app.hpp"

namespace kivra::app {

class MainWindowSpec final : public windows::AnyWindowSpec {
 public:
  explicit MainWindowSpec(App app) : app_(std::move(app)) {}
  std::string key() const override { return "main"; }
  windows::SpecList children() override { return std::move(app_.windows_); }
  // The options the window opens with: those parsed from the app's own arguments when it has
  // them, else the ones given.
  windows::RunOptions options_for(const windows::RunOptions& given) const;
  windows::RunOptions tooling_options(const windows::RunOptions& given) const override { return options_for(given); }
  std::unique_ptr<window::AnyHost> build(windows::HostContext context) override;
  // The tooling's headless run of the whole app.
  bool run_headless(const windows::RunOptions& options, float scale) override;
  desktop::DeskHostPtr desk_host(const windows::RunOptions& options, bool addressed, float scale) override;
  App& app() { return app_; }

 private:
  App app_;
};

}  // namespace kivra::app
