#pragma once
// The shapes of every handler an element accepts. Persistent handlers are shared closures called
// by reference any number of times (the runtime holds its own reference while one runs, so a
// handler may replace its own element); one-shot answers live in a shared single-use slot that
// the first delivery empties, so an answer reachable from two places still runs once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/el/shelf.hpp"
#include "kivra/el/states.hpp"
#include "kivra/popup_menu/request.hpp"
#include "kivra/render/one_shot.hpp"
#include "kivra/render/rc.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::el::tx {
class Tx;
}
namespace kivra::el {
struct PointerEvent;
struct PointerPress;
struct Drag;
}  // namespace kivra::el
namespace kivra::edit {
class TextEdit;
}
namespace kivra::edit::keys {
struct KeyEvent;
}
namespace kivra::input::physical_input {
struct PhysicalInput;
}
namespace kivra::input::canvas_input {
struct WheelEvent;
struct MagnifyEvent;
struct RotateEvent;
}  // namespace kivra::input::canvas_input
namespace kivra::clipboard::content {
struct ClipboardContent;
}
namespace kivra::runtime::selectable::text_selection {
struct SelectionChange;
}
namespace kivra::drag_out {
struct DragItem;
struct DragOutcome;
}  // namespace kivra::drag_out
namespace kivra::runtime::elements {
struct Picked;
}
namespace kivra::file_dialog {
struct FileDialogError;
}

namespace kivra::el::handler_kinds {

using states::States;
using states::StatesRef;
using tx::Tx;

template <class Sig>
using Handler = Rc<const std::function<Sig>>;

// One alias per shape; the comment names the runtime's kinds of that shape.
using Action = Handler<void(States&, Tx&)>;                    // on_press, on_double_press
using FlagTx = Handler<void(States&, bool, Tx&)>;              // on_hover_change, on_window_focus
using Flag = Handler<void(States&, bool)>;                     //
using Step = Handler<void(States&, std::int32_t, Tx&)>;        // accessibility steps
using Pair = Handler<bool(States&, float, float, Tx&)>;        //
using RectTx = Handler<void(States&, float, float, float, float, Tx&)>;  // on_layout_tx, on_drawn_layout_tx
using Rect = Handler<void(States&, float, float, float, float)>;         // on_layout
using Pointer = Handler<void(States&, PointerEvent, Tx&)>;               // on_pointer_move
// The text layer declares these two for its text spec; they are the same types.
using Text = text_spec::LinkHandler;      // on_link
using TextAt = text_spec::LinkHandlerAt;  // on_link_secondary
using KeyedPress = Handler<void(States&, std::string_view, const PointerPress&, Tx&)>;  //
using Key = Handler<bool(States&, const edit::keys::KeyEvent&, Tx&)>;                   // on_key, on_key_up
using Physical = Handler<bool(States&, const input::physical_input::PhysicalInput&, Tx&)>;
using Paste = Handler<bool(States&, const clipboard::content::ClipboardContent&, Tx&)>;  // paste
using Selection = Handler<void(States&, const runtime::selectable::text_selection::SelectionChange&, Tx&)>;
using Files = Handler<void(States&, const std::vector<std::filesystem::path>&, Tx&)>;  // on_drop_files
using DragMove = Handler<void(States&, Drag&, Tx&)>;                                    // on_drag
using DragEnd = Handler<void(States&, const drag_out::DragOutcome&, Tx&)>;              // on_drag_end
using Wheel = Handler<bool(States&, const input::canvas_input::WheelEvent&, Tx&)>;      // on_wheel
using Magnify = Handler<bool(States&, const input::canvas_input::MagnifyEvent&, Tx&)>;  // on_magnify
using Rotate = Handler<bool(States&, const input::canvas_input::RotateEvent&, Tx&)>;    // on_rotate
using Range = Handler<bool(States&, std::pair<std::size_t, std::size_t>)>;             //
using EditBinding = Handler<edit::TextEdit&(States&)>;                                  //
using DragItemSource = Handler<std::optional<drag_out::DragItem>(const StatesRef&)>;    // on_drag_start

using kivra::OneShot;

using ClipboardAnswer = OneShot<void(States&, clipboard::content::ClipboardContent, Tx&)>;
// The pop-up menu declares this one for its request; it is the same type.
using MenuAnswer = popup_menu::MenuAnswer;
using FileDialogAnswer =
    OneShot<void(States&, std::expected<std::optional<std::filesystem::path>, file_dialog::FileDialogError>, Tx&)>;

// Wraps a closure as a persistent handler of the shape it fits. Views make a handler per row every
// turn, so the handler comes from the shelf last turn's handlers went back to.
template <class Sig, class F>
Handler<Sig> handler(F&& body) {
  return shelf::make_shared<const std::function<Sig>>(std::forward<F>(body));
}

}  // namespace kivra::el::handler_kinds
