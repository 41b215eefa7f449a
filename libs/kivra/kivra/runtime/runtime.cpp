#include "kivra/runtime/runtime.hpp"

#include "kivra/runtime/a11y/a11y_tree.hpp"

#include "kivra/el/handler_set.hpp"
#include "kivra/input/time.hpp"
#include "kivra/live/source.hpp"
#include "kivra/recorder/recorder.hpp"
#include "kivra/runtime/trace/event_log.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/video/video.hpp"

namespace kivra::runtime {

namespace {
// The system accent for light and dark appearance, and the same two half transparent.
constexpr std::array<color::Color, 4> default_accents{{
    {0.0F, 0.194618F, 1.0F, 1.0F},
    {0.003035F, 0.23074F, 1.0F, 1.0F},
    {0.0F, 0.194618F, 1.0F, 0.5F},
    {0.003035F, 0.23074F, 1.0F, 0.5F},
}};

}  // namespace

RuntimeCore::RuntimeCore(states::States states, Config config)
    : host_token(config.host_token),
      host_flag(config.host_flag),
      width(config.width),
      height(config.height),
      pixel_scale(config.pixel_scale),
      accent_colors(default_accents),
      states_(states) {
  scene.set_pixel_scale(config.pixel_scale);
  // A new runtime starts a headless recording from a clean state.
  recorder::headless_reset();
  video::headless_reset();
  text = std::move(config.text);
  scroll_bar_host_id = system_settings::ScrollBarHost::next_id();
  live_wake = live::Wake::new_([] {});
  live_token = std::make_shared<live::LiveToken>();
  drag_out_outcomes = std::make_shared<std::vector<action::DragOutEnd>>();
}

RuntimeCore::RuntimeCore(RuntimeCore&&) noexcept = default;
RuntimeCore::~RuntimeCore() = default;

// --- Transactions.

el::tx::Tx RuntimeCore::new_tx() const {
  el::tx::Tx tx;
  tx.event_time = input::time::current();
  tx.modifiers = modifiers;
  tx.collect_markers = event_logging;
  // Handlers read the current selection from their transaction.
  tx.selection = text_selection();
  return tx;
}

void RuntimeCore::serve_and_merge(el::tx::Tx& tx) {
  window_requests::serve(*this, tx);
  action::merge(pending, std::move(tx));
}

bool RuntimeCore::run_with_tx(StateClosure closure) {
  el::tx::Tx tx = new_tx();
  const bool changed = closure(states_, tx);
  closure = nullptr;
  bool rebuild = changed || asks_beyond_wakes(tx);
  if (tx.focus_request && focused_path) rebuild = true;
  serve_and_merge(tx);
  needs_rebuild = needs_rebuild || changed;
  return rebuild;
}

bool RuntimeCore::asks_beyond_wakes(el::tx::Tx& tx) {
  auto delays = std::exchange(tx.wakes, {});
  const bool asked = tx.asked_for_work();
  tx.wakes = std::move(delays);
  return asked;
}

bool RuntimeCore::hook_turn(const std::function<bool(states::States&, el::tx::Tx&)>& hook) {
  el::tx::Tx tx = new_tx();
  const bool changed = hook(states_, tx);
  serve_and_merge(tx);
  return changed;
}

// --- Focus and keys.

bool RuntimeCore::root_has_window_focus_handler() const {
  if (nodes.empty() || !nodes.front().cold || !nodes.front().cold->handlers) return false;
  const auto& rare = nodes.front().cold->handlers->rare;
  return rare && static_cast<bool>(rare->on_window_focus);
}

void RuntimeCore::window_focus_changed(bool focused) {
  if (focused) blur_handled = false;
  if (!window_focus || *window_focus != focused) {
    if (!window_focus.value_or(false) && focused) hover_on_hold = false;
    window_focus = focused;
    if (window_focus_hook) {
      hook_turn([&](states::States& s, el::tx::Tx& tx) {
        window_focus_hook(s, focused, tx);
        return true;
      });
      needs_rebuild = true;
    }
    if (!focused) {
      cancel_pointer();
      held_key.reset();
    }
    const bool built = commit_count > 0;
    if (!(built && !needs_rebuild && !root_has_window_focus_handler())) {
      actions.push(action::Action::make<action::Kind::window_focus>(action::WindowFocus{focused}));
    }
    if (!focused && !blur_handled) {
      blur_handled = true;
      shift_held = false;
      modifiers = {};
      if (composing) {
        key_text_reset = true;
        pending_key_text.clear();
      }
      actions.push(action::Action::make<action::Kind::key_input>(action::KeyInput{input::physical_input::PhysicalInput::reset()}));
    }
    if (!focused) {
      // Delayed hover stays off until the pointer moves again.
      flips.clear();
      hover_on_hold = true;
      for (std::string& path : std::exchange(delayed_on, {})) {
        actions.push(action::Action::make<action::Kind::hover_change>(action::HoverChange{std::move(path), false}));
      }
    }
  }
  if (!focused) {
    clear_click_tracking();
    clear_help();
  }
}

void RuntimeCore::clear_help() {
  tooltip_dismissed = true;
  if (!actions.has(action::Kind::wheel)) {
    help_tip.reset();
    ++help_generations[0];
    ++help_generations[1];
  } else {
    ++help_generations[0];
  }
}

bool RuntimeCore::cancel_drag() {
  if (press_on_input) return false;
  if (!press) {
    // A drag the window noted without a press of its own (scripted input) ends by its key alone.
    if (!dragged_path) return false;
    actions.push(action::Action::make<action::Kind::drag>(
        action::Drag{.path = *std::exchange(dragged_path, std::nullopt), .phase = 2, .flag = 1}));
    return true;
  }
  const std::optional<std::uint32_t> n = find_keyed(press->key);
  if (!n) return false;
  const el::handler_set::Handlers* h = nodes[*n].cold ? nodes[*n].cold->handlers.get() : nullptr;
  if (h == nullptr || !h->on_drag || drag_out_takes_over(h)) return false;
  const action::Point at = pointer.value_or(press_start);
  queue_drag(*n, 2, at.x, at.y, 1);
  press->button = 0;
  press.reset();
  dragged_path.reset();
  held_press.reset();
  press_hold.reset();
  pointer_inside = false;
  double_press_armed = false;
  drag_out_armed = false;
  return true;
}

void RuntimeCore::note_physical_input(const input::physical_input::PhysicalInput& input) {
  const input::physical_input::Flags held = input.held();
  modifiers = {held.shift, held.command, held.option, held.control, modifiers.function};
  if (input.kind == input::physical_input::PhysicalInput::Kind::reset) modifiers = {};
  shift_held = held.shift;
  const bool key_down = input.kind == input::physical_input::PhysicalInput::Kind::key && input.pressed;
  if (composing && (key_down || input.kind == input::physical_input::PhysicalInput::Kind::reset)) {
    key_text_reset = true;
    pending_key_text.clear();
  }
}

void RuntimeCore::queue_physical_input(const input::physical_input::PhysicalInput& input) {
  note_physical_input(input);
  if (input.escape_down() && cancel_drag()) return;
  actions.push(action::Action::make<action::Kind::key_input>(action::KeyInput{input}));
}

void RuntimeCore::queue_physical_key(const input::physical_input::PhysicalInput& input,
                                     Rc<const edit::keys::KeyEvent> event, std::uint32_t value,
                                     std::optional<action::KeyAnswer> answer, std::optional<std::string> logical) {
  if (input.escape_down() && cancel_drag()) return;
  actions.push(action::Action::make<action::Kind::key_input>(
      action::KeyInput{input, std::move(event), value, std::move(logical), std::move(answer)}));
}

void RuntimeCore::queue_key(Rc<const edit::keys::KeyEvent> event, bool repeat) {
  if (!repeat) {
    if (event && event->value.kind == edit::keys::Key::Kind::escape && cancel_drag()) return;
    if (composing) {
      key_text_reset = true;
      pending_key_text.clear();
    }
  }
  actions.push(action::Action::make<action::Kind::key_event>(action::KeyEventInput{std::move(event), repeat ? std::uint8_t{1} : std::uint8_t{0}, 0}));
}

void RuntimeCore::feed_fn_states(const std::vector<bool>& states) {
  namespace pi = input::physical_input;
  const pi::Flags held{modifiers.shift, modifiers.command, modifiers.option, modifiers.control, modifiers.command};
  for (const bool down : states) queue_physical_input(pi::PhysicalInput::key(pi::code::fn, down, held));
}

bool RuntimeCore::focused_input_secure() const {
  if (!focused_path) return false;
  const auto at = find_path(*focused_path);
  return at && nodes[*at].cold && nodes[*at].cold->secure_input;
}

// --- File drags and dialogs.

void RuntimeCore::drop_files(std::vector<std::string> paths, action::Point at) {
  file_drag_hovering = false;
  file_drag_paths.clear();
  file_drag_target.reset();
  actions.push(action::Action::make<action::Kind::file_drag>(action::FileDrag{2, at, std::move(paths)}));
}

void RuntimeCore::file_drag_left() {
  if (!file_drag_hovering) return;
  file_drag_hovering = false;
  file_drag_paths.clear();
  file_drag_target.reset();
  actions.push(action::Action::make<action::Kind::file_drag>(action::FileDrag{3, {}, {}}));
}

std::optional<FileDialogRequest> RuntimeCore::take_file_dialog_request() {
  if (!file_dialog || file_dialog->presented) return std::nullopt;
  file_dialog->presented = true;
  presented_dialog = file_dialog;
  return file_dialog;
}

void RuntimeCore::push_action(std::string picked_path) {
  // The request the presenter showed, even when a newer one has replaced it since: its answer
  // keeps its own id, and the dispatcher ignores it.
  std::optional<FileDialogRequest> shown = std::exchange(presented_dialog, std::nullopt);
  if (!shown) return;
  if (file_dialog && file_dialog->id == shown->id) file_dialog.reset();
  actions.push(action::Action::make<action::Kind::file_dialog_answer>(
      action::FileDialogAnswer{action::FileDialogAnswer::Kind::picked_path, std::move(picked_path), shown->id}));
}

std::expected<void, file_dialog::FileDialogError> RuntimeCore::answer_file_dialog(std::optional<std::string> answer) {
  if (!file_dialog) {
    return std::unexpected(file_dialog::FileDialogError{"no file dialog is open"});
  }
  const std::uint64_t id = std::exchange(file_dialog, std::nullopt)->id;
  actions.push(action::Action::make<action::Kind::file_dialog_answer>(
      action::FileDialogAnswer{action::FileDialogAnswer::Kind::scripted, std::move(answer), id}));
  return {};
}

// --- Inbox, accessibility, accents.

bool RuntimeCore::drain_inbox(Inbox& inbox) {
  // Cleared before the drain, so a send racing with it signals again for the next wake.
  const bool was = inbox.signalled && inbox.signalled->exchange(false, std::memory_order_acq_rel);
  while (true) {
    auto item = inbox.receiver.try_recv();
    if (!item) break;
    if (auto* message = std::get_if<action::AppMessage>(&*item)) {
      actions.push(action::Action::make<action::Kind::app_message>(std::move(*message)));
    } else {
      actions.push(std::get<action::Action>(std::move(*item)));
    }
  }
  return was;
}

void RuntimeCore::set_accent_colors(const std::array<color::Color, 4>& colors) {
  if (colors == accent_colors) return;
  accent_colors = colors;
  needs_rebuild = true;
}

// --- Event log and wakes.

void RuntimeCore::log_event(std::string line) {
  if (scene.trace) scene.trace->notes.push_back(line);
  if (event_logging) event_log::push(event_log, std::move(line));
}

void RuntimeCore::schedule_wakes(std::vector<el::tx::Duration>& delays, double at) {
  timer_wake::schedule_wakes(wakes, delays, at);
}

void RuntimeCore::schedule_wakes(std::vector<std::chrono::nanoseconds>& delays, double at) {
  timer_wake::schedule_wakes(wakes, delays, at);
}

std::optional<double> RuntimeCore::current_time(time_point at) const {
  if (time_override) return time_override;
  if (!origin) return std::nullopt;
  return std::chrono::duration<double>(at - *origin).count();
}

std::optional<double> RuntimeCore::first_wake() const {
  if (wakes.empty()) return std::nullopt;
  return wakes.front();
}

}  // namespace kivra::runtime
