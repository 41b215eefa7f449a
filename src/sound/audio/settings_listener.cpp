#include "audio/settings_listener.hpp"

#include "app_settings/apply.hpp"
#include "audio/watch.hpp"

namespace tavrin::audio {

void follow_settings() {
  app_settings::add_apply_listener([](const app_settings::AppSettings& settings) {
    set_avoid_bluetooth_microphone(settings.avoid_bluetooth_microphone);
  });
}

}  // namespace tavrin::audio
