// Text that reaches a window other than by keys: input-method compositions, pastes and the edits
// and moves that assistive technology asks for. Each edit of a field goes through the same steps
// as a key typed into it.

#include <algorithm>
#include <string>
#include <utility>

#include "kivra/clipboard/content.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

std::optional<std::string> TextSteps::focused_text_key(const RuntimeCore& rt) {
  const el::InputSpec* input = rt.focused_input();
  if (input == nullptr || !input->edit) return std::nullopt;
  return rt.focus_.focused_path;
}

bool TextSteps::paste_target_moved(const RuntimeCore& rt, const std::optional<std::string>& requested) {
  return requested != TextSteps::focused_text_key(rt);
}

void RuntimeCore::edit_text(const el::InputSpec& input, const TextOperation& operation, el::tx::Tx& tx) {
  pointer_.clear_click_tracking();
  edit::TextEdit& editor = (*input.edit)(states());
  if (input.secure && !editor.secure()) editor.set_secure(true);
  // The text before the edit, to tell a change; a secure field's copy is wiped when it goes.
  const SecretString before(editor.text());
  // The selection's markup goes out beside the text of a copy or a cut, which takes the
  // selection away: it is read before the edit, and only when there is a selection to copy.
  std::optional<SecretString> markup = KeySteps::selection_markup(input, editor);
  const std::size_t caret_before = editor.focus();
  edit::input::InputOutcome outcome = operation(editor);
  if (editor.focus() != caret_before || editor.text() != before.view()) frame_.caret_reveal = true;
  if (tx.suppress_submit) {
    outcome.submit = false;
    outcome.blur = false;
  }
  if (!input.quiet) tx.changed = true;
  if (input.on_change && editor.text() != before.view()) {
    (*input.on_change)(states(), tx);
    tx.changed = true;
  }
  if (outcome.copy) KeySteps::queue_copy(tx, *outcome.copy, std::move(markup));
  if (outcome.blur) set_focus(std::nullopt, focus_.focus_visible);
  if (outcome.submit) {
    if (input.on_submit) {
      if (tooling_.event_logging && focus_.focused_path) log_event("submit " + *focus_.focused_path);
      (*input.on_submit)(states(), tx);
    } else {
      KeySteps::press_default_button(*this, tx);
    }
  }
}

void RuntimeCore::queue_ime(edit::ime::Ime event) {
  frame_.actions.push(action::Action::make<action::Kind::ime>(action::ImeInput{std::make_shared<const edit::ime::Ime>(std::move(event))}));
}

bool TextSteps::run_ime(RuntimeCore& rt, const edit::ime::Ime& event, el::tx::Tx& tx) {
  using IK = edit::ime::Ime::Kind;
  const bool was_composing = KeySteps::focused_composing(rt);
  const bool notice = event.kind == IK::Enabled || event.kind == IK::Disabled;
  const el::InputSpec* input = rt.focused_input();
  bool result = false;
  if (notice || input == nullptr) {
    // The window's own input-method path: no view can give the window a handler of its own yet,
    // and without one the event changes nothing.
    return false;
  }
  if (input->edit) {
    rt.edit_text(*input, [&](edit::TextEdit& editor) { return editor.ime(event); }, tx);
    result = true;
  }
  // The key release that follows a composition step belongs to the input method.
  const bool carries_text = (event.kind == IK::Preedit || event.kind == IK::Commit) && !event.text.empty();
  if (result && (was_composing || carries_text)) rt.keys_.swallow_next_key_up = true;
  return result;
}

bool TextSteps::run_paste(RuntimeCore& rt, const action::ClipboardPaste& paste, el::tx::Tx& tx) {
  if (!paste.content) return false;
  // A paste that arrives after the focus left the field that asked for it is dropped.
  if (TextSteps::paste_target_moved(rt, paste.key)) return false;
  const clipboard::ClipboardContent& content = *paste.content;
  if (const el::InputSpec* input = rt.focused_input(); input != nullptr && input->edit) {
    rt.edit_text(
        *input,
        [&](edit::TextEdit& editor) -> edit::input::InputOutcome {
          if (input->on_paste && (*input->on_paste)(rt.states(), content, tx)) return {};
          // A password field takes plain text only.
          if (content.html && input->rich && !editor.secure()) {
            return content.own ? editor.paste_html_with_pills(content.html->view(), content.text.view())
                                 : editor.paste_html(content.html->view(), content.text.view());
          }
          const bool other_part = content.html || content.rtf || content.image || !content.files.empty();
          if (content.text.empty() && other_part) return {};
          return editor.paste(content.text.view());
        },
        tx);
    if (rt.tooling_.event_logging) rt.log_event("paste field");
    return true;
  }
  const std::uint32_t root = KeySteps::focus_scope(rt).value_or(0);
  if (root >= rt.arena_.nodes.size() || !rt.arena_.nodes[root].cold || !rt.arena_.nodes[root].cold->handlers || !rt.arena_.nodes[root].cold->handlers->rare) {
    return false;
  }
  const el::handler_kinds::Paste handler = rt.arena_.nodes[root].cold->handlers->rare->on_paste;
  if (!handler) return false;
  const bool taken = (*handler)(rt.states(), content, tx);
  if (taken && rt.tooling_.event_logging) rt.log_event("paste window");
  return taken;
}

bool TextSteps::run_accessibility(RuntimeCore& rt, const action::A11yRequest& request, el::tx::Tx& tx) {
  const std::string& key = request.path;
  const auto log = [&](std::string line) {
    if (rt.tooling_.event_logging) rt.log_event(std::move(line));
  };
  // Set value, insert text and set selection edit the focused field, which the request focuses.
  const auto edit_field = [&](const RuntimeCore::TextOperation& operation) {
    if (rt.focus_.focused_path != key) rt.set_focus(key, true);
    log("a11y edit " + key);
    const el::InputSpec* input = rt.focused_input();
    if (input == nullptr || !input->edit) return false;
    rt.edit_text(*input, operation, tx);
    return true;
  };
  switch (request.request) {
    case 0:
      log("a11y focus " + key);
      rt.set_focus(key, true);
      if (request.caret) rt.accessibility_.pending_a11y_caret = request.caret;
      if (request.link) rt.focus_.focused_link = request.link;
      return true;
    case 1: {
      const std::optional<std::uint32_t> n = rt.find_keyed(key);
      const el::El* e = n ? rt.element_of(*n) : nullptr;
      if (e == nullptr || !e->focus_part || !e->focus_part->on_step) return false;
      const el::handler_kinds::Step step = e->focus_part->on_step;
      log("a11y step " + std::to_string(request.values[0]) + " " + key);
      (*step)(rt.states(), request.values[0], tx);
      return true;
    }
    case 2:
      return edit_field([&](edit::TextEdit& editor) {
        editor.set_selection(0, editor.text().size());
        return editor.paste(request.text);
      });
    case 3:
      return edit_field([&](edit::TextEdit& editor) { return editor.paste(request.text); });
    case 4:
      return edit_field([&](edit::TextEdit& editor) {
        const auto index = [&](std::int32_t at) { return editor.model_index(static_cast<std::size_t>(std::max(at, 0))); };
        editor.set_selection(index(request.values[0]), index(request.values[1]));
        return edit::input::InputOutcome{};
      });
    case 5:
      tx.reveals.push_back(el::tx::ScrollReveal{key, std::nullopt, 0, false});
      return true;
    case 6: {
      const auto dx = static_cast<float>(request.values[0]);
      const auto dy = static_cast<float>(request.values[1]);
      if (request.paged && request.values[0] == 0) {
        tx.pages.push_back(el::tx::PageRequest{key, request.values[1]});
        return true;
      }
      for (std::uint32_t n = 0; n < rt.arena_.nodes.size(); ++n) {
        if (!rt.arena_.nodes[n].named(key)) continue;
        const types::ScrollState* state = rt.scrolling_.scrolled(rt.arena_.nodes[n]);
        if (state == nullptr) continue;
        float step_x = 40.0F;
        float step_y = 40.0F;
        if (request.paged) {
          const Rect drawn = rt.drawn_rect(n);
          step_x = 0.9F * drawn.width();
          step_y = 0.9F * drawn.height();
        }
        tx.scrolls.push_back(el::tx::ScrollRequest{key, static_cast<float>(state->x) + dx * step_x,
                                                   static_cast<float>(state->y) + dy * step_y, std::nullopt, false});
        return true;
      }
      return false;
    }
    default:
      tx.scrolls.push_back(el::tx::ScrollRequest{key, static_cast<float>(request.values[0]),
                                                 static_cast<float>(request.values[1]), std::nullopt, false});
      return true;
  }
}

}  // namespace kivra::runtime
