// File-dialog answers: each finished dialog's answer reaches the callback that asked for it, in
// a fresh transaction and in order with the other queued input. A callback may open another
// dialog whose answer is there at once, so delivery loops, with a bound.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "kivra/el/file_dialog.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/requests/steps.hpp"

namespace kivra::runtime {

namespace {

// A callback that keeps asking for dialogs which answer at once (a window going away answers
// every dialog with an error) would otherwise never let the turn end.
constexpr int kDeliveryPasses = 64;

}  // namespace

RuntimeCore::DialogResult dialog_result(const action::FileDialogAnswer& answer) {
  using K = action::FileDialogAnswer::Kind;
  if (answer.kind == K::refused) {
    return std::unexpected(file_dialog::FileDialogError{answer.answer.value_or("")});
  }
  if (!answer.answer) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{*answer.answer};
}

namespace {

std::optional<std::size_t> first_answer(const action::ActionQueue& queue) {
  const auto& items = queue.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].action.kind() == action::Kind::file_dialog_answer) return i;
  }
  return std::nullopt;
}

}  // namespace

// The platform side and the window-request step put finished answers straight onto the action
// queue, at its back: that stands for the pending answer slot, whose answer each pass would move
// there first.
void RequestSteps::deliver_file_dialog_answers(RuntimeCore& rt) {
  for (int pass = 0; pass < kDeliveryPasses; ++pass) {
    const std::optional<std::size_t> at = first_answer(rt.frame_.actions);
    if (!at) return;
    const action::Queued record = rt.frame_.actions.remove(*at);
    const auto& answer = record.action.get<action::Kind::file_dialog_answer>();
    el::tx::Tx tx = rt.new_tx();
    rt.deliver_file_dialog_answer(answer.request, dialog_result(answer), tx);
    rt.serve_and_merge(tx);
    rt.frame_.needs_rebuild = true;
  }
  if (!first_answer(rt.frame_.actions)) return;
  std::fprintf(stderr,
               "kivra: file dialog callbacks kept asking for dialogs while their window went away; dropping %zu\n",
               rt.requests_.dialog_callbacks.size());
  rt.requests_.dialog_callbacks.clear();
  std::vector<action::Queued> kept;
  for (action::Queued& q : rt.frame_.actions.take()) {
    if (q.action.kind() != action::Kind::file_dialog_answer) kept.push_back(std::move(q));
  }
  rt.frame_.actions.store(std::move(kept));
}

bool RuntimeCore::deliver_file_dialog_answer(std::uint64_t id, DialogResult result, el::tx::Tx& tx) {
  const auto waiting = std::ranges::find_if(requests_.dialog_callbacks, [&](const auto& entry) { return entry.first == id; });
  if (waiting == requests_.dialog_callbacks.end()) return false;
  file_dialog::Call::Answer callback = std::move(waiting->second);
  requests_.dialog_callbacks.erase(waiting);
  if (logging()) {
    log_event(std::string("file-dialog:answer:") + (!result ? "error" : *result ? "path" : "cancel"));
  }
  callback(states(), std::move(result), tx);
  return true;
}

}  // namespace kivra::runtime
