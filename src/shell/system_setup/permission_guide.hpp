#pragma once
// The permission guide: the small window that shows the way through the system's privacy settings
// beside them, with the C interface the app's code calls. Linux has no privacy settings app, so
// the window list never finds one: a show opens the settings link (which the desktop's opener
// cannot follow) and places no window. The guide's numbers: 1 accessibility, 2 microphone,
// 3 system audio recording, 4 screen recording.

#include <cstddef>
#include <cstdint>

extern "C" {
// The name of the guide's list as the settings show it ("Accessibility" for 1); a static string.
const char* tavrin_permission_list_name(int guide);
// 1 when keys can be posted (the display answers with XTest), else 0; Linux shows no prompt.
int tavrin_prompt_accessibility_trust();
// The running app's bundle identifier copied into `buffer` without a terminating zero; 0 when
// there is none (always on Linux) or it does not fit.
std::size_t tavrin_running_app_bundle_id(std::uint8_t* buffer, std::size_t capacity);
// Bits: 1 the privacy settings show a window, 2 they are in front (never set on Linux), 4 a
// window of this app has the focus. Main thread only.
std::uint32_t tavrin_permission_settings_state();
// Shows the guide for the number. Main thread only.
void tavrin_show_permission_guide(int guide);
}

namespace tavrin::desktop::permission_guide {

// The settings link of a guide: the privacy pane with the guide's anchor.
const char* settings_link(int guide);
// The bundle identifier rule: copies `id` when it is 1 to `capacity` bytes long.
std::size_t copy_bundle_id(const char* id, std::uint8_t* buffer, std::size_t capacity);

}  // namespace tavrin::desktop::permission_guide
