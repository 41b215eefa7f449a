#include "kivra/window/clipboard_flush.hpp"

#include <utility>

#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::window {

namespace {

clipboard::PasteRead paste_read(const runtime::RuntimeCore& runtime, std::optional<std::string> key) {
  // What the element accepts is asked now, of the element that has the key at this moment.
  const std::uint8_t accepts = runtime.paste_target(key ? std::optional<std::string_view>(*key) : std::nullopt);
  return clipboard::PasteRead{std::move(key), accepts};
}

}  // namespace

void flush_clipboard(const clipboard::Client& client, runtime::RuntimeCore& runtime) {
  if (runtime.requests().memory_clipboard) {
    runtime.flush_memory_clipboard();
    return;
  }
  if (runtime.take_clipboard_clear() && clipboard::native::worker_started()) {
    clipboard::native::worker().post(clipboard::ClearRequest{});
  }
  if (auto write = runtime.take_clipboard_write()) {
    clipboard::native::Worker& worker = clipboard::native::worker();
    write->bind(clipboard::Destination{clipboard::Destination::Native{worker.sender()}});
    worker.post(clipboard::WriteRequest{std::move(*write), client.notifier()});
  }
  if (auto paste = runtime.take_clipboard_paste()) {
    clipboard::native::read_for(client, paste_read(runtime, std::move(*paste)));
  }
  for (const std::uint64_t id : runtime.take_clipboard_reads()) {
    clipboard::native::read_for(client, clipboard::ByIdRead{id});
  }
}

void paste_into_focus(clipboard::Client& client, runtime::RuntimeCore& runtime) {
  // The same target a Command-V key press chooses in the runtime, kept there for the paste.
  runtime.aim_paste();
  clipboard::PasteRead read = paste_read(runtime, runtime.keys().paste_into);
  if (!runtime.requests().memory_clipboard) {
    clipboard::native::read_for(client, std::move(read));
    return;
  }
  auto answer = runtime.requests().memory_clipboard->answer(read);
  if (answer && client.replies.send(std::move(*answer)).has_value() && client.wake && *client.wake) (*client.wake)();
}

}  // namespace kivra::window
