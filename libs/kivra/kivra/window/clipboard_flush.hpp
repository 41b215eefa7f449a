#pragma once
// A window host's hand-off of its runtime's clipboard requests to the process's clipboard worker,
// through the host's own client; a runtime with an in-memory clipboard carries them out itself.

namespace kivra::clipboard {
class Client;
}
namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::window {

// Sends what the turns left, in order: the clear, the write, the paste, the reads by id. A clear
// alone never starts the worker; with nothing pending nothing happens.
void flush_clipboard(const clipboard::Client& client, runtime::RuntimeCore& runtime);
// The window's paste key: a paste into the focused element at once, past the pending requests.
void paste_into_focus(clipboard::Client& client, runtime::RuntimeCore& runtime);

}  // namespace kivra::window
