// The app's own copies on the road the desktop offers: the compositor's data-control clipboard,
// the X clipboard, or none (said in the log and to the user).
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "paste/clipboard.hpp"
#include "paste/paste.hpp"

namespace tavrin::paste {
namespace {

std::string_view road_word(desktop::ClipboardRoad road) {
  switch (road) {
    case desktop::ClipboardRoad::data_control: return "data-control";
    case desktop::ClipboardRoad::x_selection: return "x11";
    case desktop::ClipboardRoad::none: break;
  }
  return "none";
}

class RoutedPasteboard final : public Pasteboard {
 public:
  explicit RoutedPasteboard(ClipboardRoads roads) : roads_(std::move(roads)) {}

  std::int64_t change_count() override {
    auto board = current();
    return board ? board->change_count() : -1;
  }

  base::Result<ClipboardSnapshot> read() override {
    auto board = current();
    if (!board) return std::unexpected(base::Report(std::string(NO_CLIPBOARD_ROAD)));
    return board->read();
  }

  base::Result<void> put(const ClipboardSnapshot& snapshot) override {
    const auto road = roads_.road ? roads_.road() : desktop::ClipboardRoad::none;
    auto board = road == desktop::ClipboardRoad::none || !roads_.pasteboard ? nullptr : roads_.pasteboard(road);
    if (!board) {
      BASE_WARN("tavrin::paste", "no clipboard road on this desktop: the copy was not made", {"road", road_word(road)});
      if (roads_.unreachable) roads_.unreachable(NO_CLIPBOARD_ROAD);
      return std::unexpected(base::Report(std::string(NO_CLIPBOARD_ROAD)));
    }
    auto put = board->put(snapshot);
    if (!put) BASE_WARN("tavrin::paste", "the clipboard refused the copy", {"road", road_word(road)}, {"error", put.error().alternate()});
    return put;
  }

 private:
  std::shared_ptr<Pasteboard> current() {
    const auto road = roads_.road ? roads_.road() : desktop::ClipboardRoad::none;
    if (road == desktop::ClipboardRoad::none || !roads_.pasteboard) return nullptr;
    return roads_.pasteboard(road);
  }

  ClipboardRoads roads_;
};

std::mutex listeners_mutex;
std::vector<std::function<void(std::string_view)>>& listeners() {
  static std::vector<std::function<void(std::string_view)>> all;
  return all;
}

}  // namespace

std::shared_ptr<Pasteboard> new_routed_pasteboard(ClipboardRoads roads) {
  return std::make_shared<RoutedPasteboard>(std::move(roads));
}

void add_unreachable_listener(std::function<void(std::string_view text)> listener) {
  std::lock_guard lock(listeners_mutex);
  listeners().push_back(std::move(listener));
}

std::shared_ptr<Pasteboard> general_pasteboard() {
  static const auto pasteboard = new_routed_pasteboard(ClipboardRoads{
      [] { return desktop::clipboard_road(desktop::session_probe()); },
      [](desktop::ClipboardRoad road) {
        return road == desktop::ClipboardRoad::data_control ? wayland_pasteboard() : x_selection_pasteboard();
      },
      [](std::string_view text) {
        std::vector<std::function<void(std::string_view)>> told;
        {
          std::lock_guard lock(listeners_mutex);
          told = listeners();
        }
        for (const auto& listener : told) listener(text);
      }});
  return pasteboard;
}

}  // namespace tavrin::paste
