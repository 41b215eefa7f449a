#include "kivra/runtime/runtime.hpp"

#include "kivra/runtime/a11y/a11y_tree.hpp"

#include "kivra/el/handler_set.hpp"
#include "kivra/input/time.hpp"
#include "kivra/live/source.hpp"
#include "kivra/recorder/recorder.hpp"
#include "kivra/runtime/trace/event_log.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/video/video.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"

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
    : states_(states), target_(states) {
  window_.host_token = config.host_token;
  window_.host_flag = config.host_flag;
  window_.width = config.width;
  window_.height = config.height;
  window_.pixel_scale = config.pixel_scale;
  window_.accent_colors = default_accents;
  motion_.scene.set_pixel_scale(config.pixel_scale);
  // A new runtime starts a headless recording from a clean state.
  recorder::headless_reset();
  video::headless_reset();
  layout_.text = std::move(config.text);
  window_.scroll_bar_host_id = system_settings::ScrollBarHost::next_id();
  live_.live_wake = live::Wake::new_([] {});
  live_.live_token = std::make_shared<live::LiveToken>();
  pointer_.drag_out_outcomes = std::make_shared<std::vector<action::DragOutEnd>>();
  // The keys floor builds a far row of a virtual list the commit's way, without calling up to it.
  keys_.build_far_row = &CommitSteps::build_virtual_row;
}

RuntimeCore::RuntimeCore(RuntimeCore&&) noexcept = default;

void RuntimeCore::retarget_states() {
  if (!tooling_.playground) {
    target_ = states_;
    return;
  }
  tooling_.playground->app_real = states_.app();
  const auto [first, second] = playground::handler_target(*tooling_.playground, states_.app());
  target_ = states::States(first, second);
}
RuntimeCore::~RuntimeCore() = default;

// --- Transactions.

el::tx::Tx RuntimeCore::new_tx() const {
  el::tx::Tx tx;
  tx.event_time = input::time::current();
  tx.modifiers = keys_.modifiers;
  tx.collect_markers = tooling_.event_logging;
  // Handlers read the current selection from their transaction.
  tx.selection = text_selection();
  return tx;
}

void RuntimeCore::serve_and_merge(el::tx::Tx& tx) {
  window_requests::serve(*this, tx);
  action::merge(frame_.pending, std::move(tx));
}

bool RuntimeCore::run_with_tx(StateClosure closure) {
  el::tx::Tx tx = new_tx();
  const bool changed = closure(states_, tx);
  closure = nullptr;
  bool rebuild = changed || asks_beyond_wakes(tx);
  if (tx.focus_request && focus_.focused_path) rebuild = true;
  serve_and_merge(tx);
  frame_.needs_rebuild = frame_.needs_rebuild || changed;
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
  if (arena_.nodes.empty() || !arena_.nodes.front().cold || !arena_.nodes.front().cold->handlers) return false;
  const auto& rare = arena_.nodes.front().cold->handlers->rare;
  return rare && static_cast<bool>(rare->on_window_focus);
}

void RuntimeCore::window_focus_changed(bool focused) {
  if (focused) focus_.blur_handled = false;
  if (!window_.window_focus || *window_.window_focus != focused) {
    if (!window_.window_focus.value_or(false) && focused) hover_.hover_on_hold = false;
    window_.window_focus = focused;
    if (window_.window_focus_hook) {
      hook_turn([&](states::States& s, el::tx::Tx& tx) {
        window_.window_focus_hook(s, focused, tx);
        return true;
      });
      frame_.needs_rebuild = true;
    }
    if (!focused) {
      cancel_pointer();
      keys_.held_key.reset();
    }
    const bool built = arena_.commit_count > 0;
    if (!(built && !frame_.needs_rebuild && !root_has_window_focus_handler())) {
      frame_.actions.push(action::Action::make<action::Kind::window_focus>(action::WindowFocus{focused}));
    }
    if (!focused && !focus_.blur_handled) {
      focus_.blur_handled = true;
      keys_.shift_held = false;
      keys_.modifiers = {};
      if (keys_.composing) {
        keys_.key_text_reset = true;
        keys_.pending_key_text.clear();
      }
      frame_.actions.push(action::Action::make<action::Kind::key_input>(action::KeyInput{input::physical_input::PhysicalInput::reset()}));
    }
    if (!focused) {
      // Delayed hover stays off until the pointer moves again.
      hover_.flips.clear();
      hover_.hover_on_hold = true;
      for (std::string& path : std::exchange(hover_.delayed_on, {})) {
        frame_.actions.push(action::Action::make<action::Kind::hover_change>(action::HoverChange{std::move(path), false}));
      }
    }
  }
  if (!focused) {
    pointer_.clear_click_tracking();
    clear_help();
  }
}

void RuntimeCore::clear_help() {
  hover_.tooltip_dismissed = true;
  if (!frame_.actions.has(action::Kind::wheel)) {
    hover_.help_tip.reset();
    ++hover_.help_generations[0];
    ++hover_.help_generations[1];
  } else {
    ++hover_.help_generations[0];
  }
}

bool RuntimeCore::cancel_drag() {
  if (pointer_.press_on_input) return false;
  if (!pointer_.press) {
    // A drag the window noted without a press of its own (scripted input) ends by its key alone.
    if (!pointer_.dragged_path) return false;
    frame_.actions.push(action::Action::make<action::Kind::drag>(
        action::Drag{.path = *std::exchange(pointer_.dragged_path, std::nullopt), .phase = 2, .flag = 1}));
    return true;
  }
  const std::optional<std::uint32_t> n = find_keyed(pointer_.press->key);
  if (!n) return false;
  const el::handler_set::Handlers* h = arena_.nodes[*n].cold ? arena_.nodes[*n].cold->handlers.get() : nullptr;
  if (h == nullptr || !h->on_drag || pointer_.drag_out_takes_over(h)) return false;
  const action::Point at = pointer_.pointer.value_or(pointer_.press_start);
  PointerSteps::queue_drag(*this, *n, 2, at.x, at.y, 1);
  pointer_.press->button = 0;
  pointer_.press.reset();
  pointer_.dragged_path.reset();
  pointer_.held_press.reset();
  pointer_.press_hold.reset();
  pointer_.pointer_inside = false;
  pointer_.double_press_armed = false;
  pointer_.drag_out_armed = false;
  return true;
}

void RuntimeCore::note_physical_input(const input::physical_input::PhysicalInput& input) {
  const input::physical_input::Flags held = input.held();
  keys_.modifiers = {held.shift, held.command, held.option, held.control, keys_.modifiers.function};
  if (input.kind == input::physical_input::PhysicalInput::Kind::reset) keys_.modifiers = {};
  keys_.shift_held = held.shift;
  const bool key_down = input.kind == input::physical_input::PhysicalInput::Kind::key && input.pressed;
  if (keys_.composing && (key_down || input.kind == input::physical_input::PhysicalInput::Kind::reset)) {
    keys_.key_text_reset = true;
    keys_.pending_key_text.clear();
  }
}

void RuntimeCore::queue_physical_input(const input::physical_input::PhysicalInput& input) {
  note_physical_input(input);
  if (input.escape_down() && cancel_drag()) return;
  frame_.actions.push(action::Action::make<action::Kind::key_input>(action::KeyInput{input}));
}

void RuntimeCore::queue_physical_key(const input::physical_input::PhysicalInput& input,
                                     Rc<const edit::keys::KeyEvent> event, std::uint32_t value,
                                     std::optional<action::KeyAnswer> answer, std::optional<std::string> logical) {
  if (input.escape_down() && cancel_drag()) return;
  frame_.actions.push(action::Action::make<action::Kind::key_input>(
      action::KeyInput{input, std::move(event), value, std::move(logical), std::move(answer)}));
}

void RuntimeCore::queue_key(Rc<const edit::keys::KeyEvent> event, bool repeat) {
  if (!repeat) {
    if (event && event->value.kind == edit::keys::Key::Kind::escape && cancel_drag()) return;
    if (keys_.composing) {
      keys_.key_text_reset = true;
      keys_.pending_key_text.clear();
    }
  }
  frame_.actions.push(action::Action::make<action::Kind::key_event>(action::KeyEventInput{std::move(event), repeat ? std::uint8_t{1} : std::uint8_t{0}, 0}));
}

void RuntimeCore::feed_fn_states(const std::vector<bool>& states) {
  namespace pi = input::physical_input;
  const pi::Flags held{keys_.modifiers.shift, keys_.modifiers.command, keys_.modifiers.option, keys_.modifiers.control, keys_.modifiers.command};
  for (const bool down : states) queue_physical_input(pi::PhysicalInput::key(pi::code::fn, down, held));
}

bool RuntimeCore::focused_input_secure() const {
  if (!focus_.focused_path) return false;
  const auto at = find_path(*focus_.focused_path);
  return at && arena_.nodes[*at].cold && arena_.nodes[*at].cold->secure_input;
}

// --- File drags and dialogs.

void RuntimeCore::drop_files(std::vector<std::string> paths, action::Point at) {
  file_drag_.file_drag_hovering = false;
  file_drag_.file_drag_paths.clear();
  file_drag_.file_drag_target.reset();
  frame_.actions.push(action::Action::make<action::Kind::file_drag>(action::FileDrag{2, at, std::move(paths)}));
}

void RuntimeCore::file_drag_left() {
  if (!file_drag_.file_drag_hovering) return;
  file_drag_.file_drag_hovering = false;
  file_drag_.file_drag_paths.clear();
  file_drag_.file_drag_target.reset();
  frame_.actions.push(action::Action::make<action::Kind::file_drag>(action::FileDrag{3, {}, {}}));
}

std::optional<FileDialogRequest> RuntimeCore::take_file_dialog_request() {
  if (!requests_.file_dialog || requests_.file_dialog->presented) return std::nullopt;
  requests_.file_dialog->presented = true;
  requests_.presented_dialog = requests_.file_dialog;
  return requests_.file_dialog;
}

void RuntimeCore::push_action(std::string picked_path) {
  // The request the presenter showed, even when a newer one has replaced it since: its answer
  // keeps its own id, and the dispatcher ignores it.
  std::optional<FileDialogRequest> shown = std::exchange(requests_.presented_dialog, std::nullopt);
  if (!shown) return;
  if (requests_.file_dialog && requests_.file_dialog->id == shown->id) requests_.file_dialog.reset();
  frame_.actions.push(action::Action::make<action::Kind::file_dialog_answer>(
      action::FileDialogAnswer{action::FileDialogAnswer::Kind::picked_path, std::move(picked_path), shown->id}));
}

std::expected<void, file_dialog::FileDialogError> RuntimeCore::answer_file_dialog(std::optional<std::string> answer) {
  if (!requests_.file_dialog) {
    return std::unexpected(file_dialog::FileDialogError{"no file dialog is open"});
  }
  const std::uint64_t id = std::exchange(requests_.file_dialog, std::nullopt)->id;
  frame_.actions.push(action::Action::make<action::Kind::file_dialog_answer>(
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
      frame_.actions.push(action::Action::make<action::Kind::app_message>(std::move(*message)));
    } else {
      frame_.actions.push(std::get<action::Action>(std::move(*item)));
    }
  }
  return was;
}

void RuntimeCore::set_accent_colors(const std::array<color::Color, 4>& colors) {
  if (colors == window_.accent_colors) return;
  window_.accent_colors = colors;
  frame_.needs_rebuild = true;
}

// --- Event log and wakes.

void RuntimeCore::log_event(std::string line) {
  if (motion_.scene.trace) motion_.scene.trace->notes.push_back(line);
  if (tooling_.event_logging) event_log::push(tooling_.event_log, std::move(line));
}

void RuntimeCore::schedule_wakes(std::vector<el::tx::Duration>& delays, double at) {
  timer_wake::schedule_wakes(clock_.wakes, delays, at);
}

void RuntimeCore::schedule_wakes(std::vector<std::chrono::nanoseconds>& delays, double at) {
  timer_wake::schedule_wakes(clock_.wakes, delays, at);
}

std::optional<double> RuntimeCore::current_time(records::Clock::time_point at) const {
  if (clock_.time_override) return clock_.time_override;
  if (!clock_.origin) return std::nullopt;
  return std::chrono::duration<double>(at - *clock_.origin).count();
}

std::optional<double> RuntimeCore::first_wake() const {
  if (clock_.wakes.empty()) return std::nullopt;
  return clock_.wakes.front();
}

void RuntimeCore::shift_pointer(float dx, float dy) {
  if (pointer_.pointer) {
    pointer_.pointer->x -= dx;
    pointer_.pointer->y -= dy;
  }
  if (pointer_.press) {
    pointer_.press_start.x -= dx;
    pointer_.press_start.y -= dy;
  }
}

void RuntimeCore::refuse_file_dialog(std::string reason) {
  if (!requests_.file_dialog) return;
  const std::uint64_t id = std::exchange(requests_.file_dialog, std::nullopt)->id;
  requests_.presented_dialog.reset();
  post_action(action::Action::make<action::Kind::file_dialog_answer>(
      action::FileDialogAnswer{action::FileDialogAnswer::Kind::refused, std::move(reason), id}));
}

void RuntimeCore::queue_file_dialog_answer(action::FileDialogAnswer answer) {
  if (requests_.file_dialog && requests_.file_dialog->id == answer.request) requests_.file_dialog.reset();
  if (requests_.presented_dialog && requests_.presented_dialog->id == answer.request) requests_.presented_dialog.reset();
  post_action(action::Action::make<action::Kind::file_dialog_answer>(std::move(answer)));
}

}  // namespace kivra::runtime
