#pragma once
// Opening a meeting's link from a calendar event or a meeting reminder.

#include <string_view>

namespace tavrin::calendar::native {

// Hands `link` to the desktop's opener (`desktop::open_path`) without waiting for it. The link
// comes from a calendar, which anyone who can send an invitation writes into: only an http: or
// https: link is opened, so that it can never be taken as an option of the opener, name a local
// file or program, or reach another scheme's handler. A refused link or an opener that fails is
// logged as a warning.
void open_meeting_link(std::string_view link);

// Whether `link` is one that `open_meeting_link` opens.
bool openable_link(std::string_view link);

}  // namespace tavrin::calendar::native
