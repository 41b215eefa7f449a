#include "kivra/runtime/actions/action.hpp"

#include <iterator>

#include "base/panic.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/input/time.hpp"

namespace kivra::runtime::action {

bool Action::quiet() const {
  switch (roles().quiet) {
    case Quiet::no:
      return false;
    case Quiet::yes:
      return true;
    case Quiet::unless_flag:
      return kind() == Kind::resting_box && get<Kind::resting_box>().moved_alone == 0;
  }
  return false;
}

std::optional<std::string_view> Action::element_path() const {
  return std::visit(
      [](const auto& p) -> std::optional<std::string_view> {
        using P = std::decay_t<decltype(p)>;
        if constexpr (requires { p.path; }) {
          if constexpr (std::is_same_v<decltype(p.path), std::string>) return std::string_view(p.path);
        }
        if constexpr (std::is_same_v<P, Wheel> || std::is_same_v<P, Gesture>) {
          if (!p.paths.empty()) return std::string_view(p.paths.front());
        }
        return std::nullopt;
      },
      payload_);
}

void ActionQueue::push(Action action) { items_.push_back(Queued{std::move(action), input::time::current()}); }

void ActionQueue::push_queued(Queued record) { items_.push_back(std::move(record)); }

void ActionQueue::prepend(std::vector<Queued> records) {
  items_.insert(items_.begin(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

Queued ActionQueue::remove(std::size_t index) {
  if (index >= items_.size()) base::fatal("an action was removed past the end of the queue");
  Queued taken = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return taken;
}

bool ActionQueue::has(Kind kind) const {
  for (const Queued& q : items_) {
    if (q.action.kind() == kind) return true;
  }
  return false;
}

namespace {
Queued drag_end_of(DragOutEnd& end) {
  return Queued{Action::make<Kind::drag_end>(DragEnd{std::move(end.path), end.outcome}), std::nullopt};
}
}  // namespace

std::vector<Queued> order_drag_ends(std::vector<Queued> queue, std::vector<DragOutEnd> ends, std::uint32_t& open) {
  std::vector<Queued> out;
  out.reserve(queue.size() + ends.size());
  std::uint32_t c = open;
  std::size_t e = 0;
  for (Queued& q : queue) {
    switch (q.action.kind()) {
      case Kind::drag_start:
        if (c == 0) {
          c = 1;
        } else if (e < ends.size()) {
          std::uint32_t delivered = 0;
          while (delivered < c && e < ends.size()) {
            out.push_back(drag_end_of(ends[e++]));
            ++delivered;
          }
          c = c - delivered + 1;
        } else {
          c = c + 1;
        }
        break;
      case Kind::drag_end:
        if (c > 0) --c;
        break;
      default:
        break;
    }
    out.push_back(std::move(q));
  }
  for (; e < ends.size(); ++e) {
    out.push_back(drag_end_of(ends[e]));
    if (c > 0) --c;
  }
  open = c;
  return out;
}

void merge(el::tx::Tx& into, el::tx::Tx&& from) { el::tx::merge(into, std::move(from)); }

}  // namespace kivra::runtime::action
