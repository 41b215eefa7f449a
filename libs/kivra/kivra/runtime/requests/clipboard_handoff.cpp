// The runtime's side of the clipboard: requests the turns left carried out on an in-memory
// clipboard, and answers turned into actions. The window host's flush to the clipboard worker is
// the window layer's (`window::flush_clipboard`).

#include <utility>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/requests/steps.hpp"

namespace kivra::runtime {

std::optional<std::string> RuntimeCore::paste_key() const {
  if (!focus_.focused_path) return std::nullopt;
  if (const el::InputSpec* input = focused_input(); input != nullptr && (input->edit || input->on_paste)) return focus_.focused_path;
  const std::optional<std::uint32_t> node = find_keyed(*focus_.focused_path);
  const el::handler_set::Handlers* h = node && arena_.nodes[*node].cold ? arena_.nodes[*node].cold->handlers.get() : nullptr;
  if (h != nullptr && h->rare && h->rare->on_paste) return focus_.focused_path;
  return std::nullopt;
}

void RequestSteps::queue_clipboard_answer(RuntimeCore& rt, clipboard::Answer answer) {
  auto content = std::make_shared<const clipboard::ClipboardContent>(std::move(answer.content));
  if (const auto* paste = std::get_if<clipboard::PasteRead>(&answer.request)) {
    rt.frame_.actions.push(action::Action::make<action::Kind::paste>(action::ClipboardPaste{std::move(content), paste->key, paste->accepts}));
  } else {
    const auto& read = std::get<clipboard::ByIdRead>(answer.request);
    rt.frame_.actions.push(action::Action::make<action::Kind::clipboard_read>(action::ClipboardRead{read.id, std::move(content)}));
  }
}

void RuntimeCore::flush_memory_clipboard() {
  if (!requests_.memory_clipboard) return;
  const clipboard::MemoryClipboard& memory = *requests_.memory_clipboard;
  if (std::exchange(requests_.clear_requested, false)) memory.handle(clipboard::ClearRequest{});
  if (auto write = std::exchange(requests_.pending_write, std::nullopt)) {
    write->bind(clipboard::Destination{clipboard::Destination::InMemory{memory}});
    memory.handle(clipboard::WriteRequest{std::move(*write), std::nullopt});
  }
  std::vector<clipboard::ReadRequest> reads;
  if (auto paste = std::exchange(requests_.pending_paste, std::nullopt)) {
    const std::uint8_t accepts = paste_target(*paste ? std::optional<std::string_view>(**paste) : std::nullopt);
    reads.emplace_back(clipboard::PasteRead{std::move(*paste), accepts});
  }
  for (const std::uint64_t id : std::exchange(requests_.queued_reads, {})) reads.emplace_back(clipboard::ByIdRead{id});
  for (const clipboard::ReadRequest& read : reads) {
    if (auto answer = memory.answer(read)) RequestSteps::queue_clipboard_answer(*this, std::move(*answer));
  }
}

bool RuntimeCore::take_clipboard_answers(clipboard::Client& client) {
  bool came = client.changed->exchange(false);
  while (auto answer = client.answers.try_recv()) {
    RequestSteps::queue_clipboard_answer(*this, std::move(*answer));
    came = true;
  }
  return came;
}

}  // namespace kivra::runtime
