#pragma once
// `capture-run handoff copy REF | paste REF | open PATH`: the capture library's hand-off alone,
// on the desktop's own X11 clipboard, front application and opener.

#include <string>
#include <vector>

namespace capture_run {

// 0 when the hand-off worked; 1 with its error on standard error; 2 for a command line it
// cannot take. `paste` posts no keys: at each paste it prints what CLIPBOARD holds then, one
// line ("paste text: …" with line breaks as \n, or "paste png: N bytes").
int run_handoff(const std::vector<std::string>& args);

}  // namespace capture_run
