// Window requests: what a handler turn asked of its window, served in one fixed order.

#include "kivra/runtime/requests/window_requests.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "base/json_value.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra/flight/selects.hpp"
#include "kivra/runtime/requests/popup_json.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/families.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/runtime/requests/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::open_url {
std::optional<OpenUrlError> no_opener(std::string_view) { return OpenUrlError::failed("no opener in this window"); }
}  // namespace kivra::open_url

namespace kivra::runtime {

void RuntimeCore::open_url(std::vector<el::tx::UrlRequest> requests) {
  for (el::tx::UrlRequest& request : requests) {
    if (!requests_.opens_urls) {
      requests_.pending_urls.push_back(std::move(request));
      continue;
    }
    // A request that cannot be opened is reported and the rest go on: none is lost silently.
    if (const auto error = requests_.url_opener(request.url)) {
      std::fprintf(stderr, "kivra: open_url(%s): %s\n", request.url.c_str(), error->text.c_str());
    }
  }
}

namespace window_requests {

void Title::set(std::string next) {
  if (text == next) return;
  text = std::move(next);
  changed = true;
}

void Title::start(std::string first) {
  if (!text) text = std::move(first);
}

void serve(RuntimeCore& runtime, el::tx::Tx& tx) { RequestSteps::serve(runtime, tx); }

}  // namespace window_requests

void RequestSteps::serve(RuntimeCore& rt, el::tx::Tx& tx) {
  // 1. Element registry requests: the picks are answered.
  RequestSteps::serve_picks(rt, tx);
  // 2. Close: the stronger request stays, none < close the window < quit.
  if (tx.close && (!rt.requests_.pending_close || (*tx.close && !*rt.requests_.pending_close))) rt.requests_.pending_close = tx.close;
  tx.close.reset();
  // A minimise waits beside it; the host serves a close or quit first.
  rt.requests_.pending_minimize = rt.requests_.pending_minimize || std::exchange(tx.minimize, false);
  // 3. The one-bit request.
  rt.requests_.request_flag = rt.requests_.request_flag || std::exchange(tx.request_bit, false);
  // 4. Playground requests go to an attached playground, which the rebuild serves; without one
  // they are dropped.
  const bool playground_turn = !tx.playground_requests.empty();
  if (playground_turn) {
    tx.playground_changed = true;
    std::vector<playground::Request> requests = std::exchange(tx.playground_requests, {});
    if (rt.tooling().playground) {
      std::ranges::move(requests, std::back_inserter(rt.tooling().playground->pending));
      rt.frame_.needs_rebuild = true;
    }
  }
  // 5. URLs.
  if (!tx.urls.empty()) rt.open_url(std::exchange(tx.urls, {}));
  // 6. Clipboard clear: an expiring write still waiting goes with it; one without expiry stays,
  // to be written after the clear.
  if (std::exchange(tx.clipboard_clear, false)) {
    if (rt.requests_.pending_write && rt.requests_.pending_write->clear_after) rt.requests_.pending_write.reset();
    rt.requests_.clear_requested = true;
  }
  // 7. The turn's write replaces the one waiting, which is released.
  if (auto write = std::exchange(tx.clipboard_write, nullptr)) {
    rt.requests_.pending_write = write.use_count() == 1 ? std::move(*write) : *write;
  }
  // 8. Paste: into the focused text field, else to the focus scope's target.
  if (std::exchange(tx.paste_request, false)) rt.requests_.pending_paste = rt.paste_key();
  // Reads get their ids in the order they were asked for; a cell already emptied is dropped.
  for (el::tx::ClipboardRead& read : std::exchange(tx.clipboard_reads, {})) {
    if (!read.pending()) continue;
    const std::uint64_t id = ++rt.requests_.next_read_id;
    rt.requests_.read_callbacks.emplace_back(id, std::move(read));
    rt.requests_.queued_reads.push_back(id);
  }
  // 9. Deferred jobs, numbered in the order they were asked for.
  for (el::tx::DeferredJob& job : std::exchange(tx.deferred, {})) {
    if (job.pending()) rt.requests_.jobs.emplace_back(++rt.requests_.job_counter, std::move(job));
  }
  // 10. Pop-up menus join the queue.
  for (popup_menu::Request& request : std::exchange(tx.popup_menus, {})) rt.requests_.popup_queue.push_back(std::move(request));
  // 11. File dialogs: one open at a time, none from an overlay.
  for (Rc<file_dialog::Call>& call : std::exchange(tx.file_dialogs, {})) {
    if (!call) continue;
    std::optional<file_dialog::Call::Pending> pending = call->take();
    if (!pending) continue;
    const std::uint64_t number = rt.requests_.next_dialog_id++;
    rt.requests_.dialog_callbacks.emplace_back(number, std::move(pending->answer));
    const auto refuse = [&](std::string_view line, std::string error) {
      rt.log_event(std::string(line));
      rt.frame_.actions.push(action::Action::make<action::Kind::file_dialog_answer>(
          action::FileDialogAnswer{action::FileDialogAnswer::Kind::refused, std::move(error), number}));
    };
    if (rt.window().overlay) {
      refuse("file-dialog:overlay", "overlays cannot open file dialogs");
    } else if (!rt.requests().file_dialog) {
      rt.log_event("file-dialog:open:" + std::string(file_dialog::kind_name(pending->request.kind)));
      rt.requests_.file_dialog = FileDialogRequest{number, std::move(pending->request), false};
    } else {
      refuse("file-dialog:busy", "a file dialog is already open");
    }
  }
  // 12. The first window setting.
  if (const auto top = std::exchange(tx.on_top, std::nullopt); top && top != rt.window().on_top) {
    rt.window_.on_top = top;
    rt.frame_.needs_rebuild = true;
  }
  // 13. Font families: a choice that changes the text system's families lays every text out again.
  if (auto choice = std::exchange(tx.font_choice, std::nullopt)) {
    std::string sans;
    std::string mono;
    for (const std::string& f : choice->sans) sans += (sans.empty() ? "" : ", ") + f;
    for (const std::string& f : choice->mono) mono += (mono.empty() ? "" : ", ") + f;
    text::families::choose_families(std::move(sans), std::move(mono));
    TextSteps::follow_families(rt);
  }
  // 14. The second window setting.
  if (const auto through = std::exchange(tx.click_through, std::nullopt); through && through != rt.window().click_through) {
    rt.window_.click_through = through;
    rt.frame_.needs_rebuild = true;
  }
  // 15. A new rewind tape replaces the old one.
  if (tx.rewind_tape) rt.tooling_.rewind_tape = std::exchange(tx.rewind_tape, nullptr);
  // 16. Focus release.
  if (std::exchange(tx.release_focus, false)) {
    if (rt.focus().focused_path) {
      rt.set_focus(std::nullopt, rt.focus().focus_visible);
      rt.frame_.needs_rebuild = true;
    }
    rt.focus_.previous_focused_path.reset();
  }
  // A focus request by key is served by the rebuild it asks for.
  if (auto key = std::exchange(tx.focus_to, std::nullopt)) {
    rt.focus_.requested_focus = std::move(*key);
    rt.frame_.needs_rebuild = true;
  }
  // 17. Title.
  if (auto next = std::exchange(tx.title, std::nullopt)) rt.window_.title.set(std::move(*next));
  // 18. Caret style.
  if (const auto style = std::exchange(tx.caret_style, std::nullopt)) rt.window_.caret_style = style;
  // 19. A selection request waits for the frame step.
  if (auto request = std::exchange(tx.selection_request, nullptr)) rt.selection_.pending_selection_request = *request;
  // 20. Last, an in-memory clipboard carries the clipboard requests out at once.
  rt.flush_memory_clipboard();
}

// --- The element registry's picks.

std::optional<el::pick::Picked> RequestSteps::pick_at(const RuntimeCore& rt, const el::pick::PickRequest& request) {
  const auto size = static_cast<std::uint32_t>(rt.arena_.nodes.size());
  std::optional<std::uint32_t> scope;
  if (request.scope) {
    for (std::uint32_t i = 0; i < size && !scope; ++i) {
      if (!rt.arena_.nodes[i].path) continue;
      const auto key = rt.arena_.nodes[i].key ? std::optional<std::string_view>(*rt.arena_.nodes[i].key) : std::nullopt;
      if (flight::selects(*request.scope, *rt.arena_.nodes[i].path, key)) scope = i;
    }
    if (!scope) return std::nullopt;
  }
  const auto within = [&](std::uint32_t i) {
    if (!scope) return true;
    for (std::uint32_t at = i;; at = rt.arena_.nodes[at].parent) {
      if (at == *scope) return true;
      if (!rt.arena_.nodes[at].parented() || rt.arena_.nodes[at].parent >= size) return false;
    }
  };
  // From the topmost down: the arena's order is the paint order, later nodes drawn over earlier.
  for (std::uint32_t i = size; i-- > 0;) {
    if (i >= rt.paint_.paint_scratch.screen.size() || i >= rt.paint_.paint_scratch.visible.size() || !rt.arena_.nodes[i].path) continue;
    if (!within(i) || (!request.transparent && !(rt.paint_.drawn_opacity(i) > 0.0F)) || NodeSteps::is_exiting(rt, i)) continue;
    if (!PointerSteps::hit_contains(rt, i, request.x, request.y)) continue;
    return el::pick::Picked{*rt.arena_.nodes[i].path, rt.arena_.nodes[i].key};
  }
  return std::nullopt;
}

void RequestSteps::serve_picks(RuntimeCore& rt, el::tx::Tx& tx) {
  if (rt.requests_.pending_picks.empty() && tx.picks.empty()) return;
  std::vector<el::pick::PickRequest> requests = std::exchange(rt.requests_.pending_picks, {});
  std::ranges::move(std::exchange(tx.picks, {}), std::back_inserter(requests));
  for (const el::pick::PickRequest& request : requests) {
    if (!request.answer.pending()) continue;
    // The answer may change the state, as any handler may.
    if (request.answer.deliver(rt.states(), RequestSteps::pick_at(rt, request), tx)) rt.frame_.needs_rebuild = true;
  }
  rt.requests_.pending_picks = std::exchange(tx.picks, {});
}

// --- Pop-up menus.

RuntimeCore::PopupOpen RuntimeCore::open_popup_menu() {
  if (requests_.menu_showing || requests_.popup_queue.empty()) return std::monostate{};
  const popup_menu::Request& request = requests_.popup_queue.front();
  // An anchor without '/' names an element by its own key; one with '/' by its whole key path or
  // the end of one. Leaving elements are passed over.
  std::optional<std::array<float, 4>> rect;
  std::optional<std::string> failure;
  if (const std::string* key = request.anchor.key()) {
    const bool own = key->find('/') == std::string::npos;
    for (std::uint32_t i = 0; i < arena_.nodes.size() && !rect; ++i) {
      const types::Node& n = arena_.nodes[i];
      const bool matches = own ? n.key && *n.key == *key
                               : n.path && (*n.path == *key || (n.path->size() > key->size() && n.path->ends_with(*key) &&
                                                                (*n.path)[n.path->size() - key->size() - 1] == '/'));
      if (!matches || n.leaving || NodeSteps::is_exiting(*this, i)) continue;
      const Rect box = RebuildSteps::read_box(*this, i, true);
      rect = std::array<float, 4>{box.x0, box.y0, box.width(), box.height()};
    }
    if (!rect) failure = "no element keyed " + *key + " to anchor to";
  }
  requests_.menu_showing = true;
  if (std::optional<std::string> invalid = request.validate()) failure = std::move(invalid);
  if (failure) {
    std::fprintf(stderr, "kivra: pop-up menu: %s\n", failure->c_str());
    return PopupFailed{};
  }
  log_event("popup-menu:open");
  if (pointer_.press || pointer_.dragged_path) {
    cancel_pointer();
    frame_.needs_rebuild = true;
  }
  return popup_menu::Show::make(request.menu, request.anchor, rect);
}

std::optional<base::json::Value> RuntimeCore::pending_popup_json() const {
  if (requests_.popup_queue.empty()) return std::nullopt;
  const popup_menu::Request& front = requests_.popup_queue.front();
  base::json::Value out = popup_menu::to_json(front.menu);
  out["open"] = requests_.menu_showing;
  if (const std::string* key = front.anchor.key()) {
    out["anchor"] = {{"key", *key}};
  } else {
    const auto& at = std::get<popup_menu::PopupAnchor::Point>(front.anchor.at);
    out["anchor"] = {{"x", at.x}, {"y", at.y}};
  }
  out["queued"] = requests_.popup_queue.size() - 1;
  return out;
}

std::optional<base::json::Value> RuntimeCore::pending_file_dialog_json() const {
  if (!requests_.file_dialog) return std::nullopt;
  return file_dialog::to_json(file_dialog::Pending{requests_.file_dialog->request, requests_.file_dialog->id, requests_.file_dialog->presented});
}

RuntimeCore::PopupAnswer RuntimeCore::answer_popup_menu(std::optional<std::string> picked) {
  if (requests_.popup_queue.empty()) return PopupAnswer::nothing_open;
  if (picked) {
    const popup_menu::Item* item = requests_.popup_queue.front().menu.find(*picked);
    if (item == nullptr) return PopupAnswer::unknown_item;
    if (!item->enabled) return PopupAnswer::disabled_item;
  }
  popup_menu::Request request = std::move(requests_.popup_queue.front());
  requests_.popup_queue.pop_front();
  requests_.menu_showing = false;
  log_event(picked ? "popup-menu:pick:" + *picked : std::string("popup-menu:cancel"));
  el::tx::Tx tx = new_tx();
  request.on_pick.deliver(states(), std::move(picked), tx);
  window_requests::serve(*this, tx);
  action::merge(frame_.pending, std::move(tx));
  frame_.needs_rebuild = true;
  return PopupAnswer::answered;
}

void RuntimeCore::next_popup_menu() {
  while (true) {
    PopupOpen opened = open_popup_menu();
    if (std::holds_alternative<std::monostate>(opened)) return;
    if (std::holds_alternative<PopupFailed>(opened)) {
      answer_popup_menu(std::nullopt);
      continue;
    }
    // Without a presenter the window cannot show a menu: its asker hears a cancel.
    if (!requests_.popup_presenter) {
      answer_popup_menu(std::nullopt);
      continue;
    }
    requests_.popup_presenter(std::get<popup_menu::Show>(std::move(opened)));
    return;
  }
}

}  // namespace kivra::runtime
