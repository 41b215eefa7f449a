#pragma once
// The running app's window state on a scratch data folder, with the scripted hosts at hand: the
// fixture the window's tests share. Settings applied by a test are reset after it.

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/window_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {

class ScratchWindowTest : public ::testing::Test {
 protected:
  ~ScratchWindowTest() override { app_settings::apply(app_settings::AppSettings{}, {}); }

  // A state made as the running app makes it, attached to the scripted hosts.
  DesktopWindowState attached() {
    auto state = DesktopWindowState::load();
    state.attach(hosts_.window, hosts_.main, nullptr);
    return state;
  }
  app_settings::AppSettings stored() const {
    return app_settings::persistence::read_settings(data_ / "settings.json", {}).value();
  }

  support::UiLanguageGuard language_;
  support::TempDir data_;
  support::ScopedEnv folder_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
  host::StandInHosts hosts_;
};

}  // namespace tavrin::kivra_ui
