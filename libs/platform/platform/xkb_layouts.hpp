#pragma once
// The layouts of the system's keyboard data (xkeyboard-config's rules catalogue): which layout
// each name a user sees for a keyboard group stands for.

#include <map>
#include <string>
#include <string_view>

namespace platform::xkb {

// Every description of a layout or of one of its variants ("German", "German (Neo 2)") with
// the name of the layout ("de"), the name the server's keyboard rules give a group. Read from
// the system's catalogues; empty when none can be read.
std::map<std::string, std::string> layout_names_by_description();

// The same from the text of one catalogue (an "evdev.xml"). A description that two layouts
// share keeps the first.
std::map<std::string, std::string> layout_names_by_description(std::string_view catalogue);

}  // namespace platform::xkb
