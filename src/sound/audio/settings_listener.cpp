#include "audio/settings_listener.hpp"

#include "app_settings/apply.hpp"
#include "audio/recording_environment.hpp"
#include "audio/watch.hpp"

namespace tavrin::audio {

void follow_settings() {
  app_settings::add_apply_listener([](const app_settings::AppSettings& settings) {
    set_avoid_bluetooth_microphone(settings.avoid_bluetooth_microphone);
    recording_environment::set_duck_volume(settings.recording_duck_volume);
    recording_environment::set_pause_browser_media(settings.pause_browser_media);
    recording_environment::set_recording_behaviour(settings.recording_audio_behavior);
  });
}

}  // namespace tavrin::audio
