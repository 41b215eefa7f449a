#include "kivra/platform/drag_out_x11.hpp"

#include <mutex>
#include <utility>

#include "base/file_url.hpp"
#include "platform/x11_drag_source.hpp"

namespace kivra::drag_out {

struct Drag::Ending {
  std::mutex mutex;
  std::optional<DragOutcome> end;
};

Drag::~Drag() = default;

void Drag::cancel() { source_.reset(); }

std::optional<DragOutcome> Drag::take_end() {
  const std::lock_guard lock(ending_->mutex);
  return std::exchange(ending_->end, std::nullopt);
}

std::unique_ptr<Drag> begin(const DragItem& item, std::optional<PointerPicture> picture, void* display,
                            std::uint64_t window, std::function<void()> wake) {
  std::unique_ptr<Drag> drag(new Drag());
  drag->ending_ = std::make_shared<Drag::Ending>();
  ::platform::x11::DragRequest request;
  for (const std::filesystem::path& file : item.files) request.uris.push_back(base::file::file_url(file.string()));
  request.png = item.png;
  request.text = item.text;
  request.copy = item.operations.copy;
  request.move = item.operations.move;
  request.link = item.operations.link;
  request.from_display = display;
  request.from_window = window;
  if (window != 0) request.own_windows.push_back(window);
  if (picture) {
    request.picture = ::platform::x11::DragPicture{static_cast<int>(picture->image.width),
                                                   static_cast<int>(picture->image.height),
                                                   std::move(picture->image.rgba), picture->dx, picture->dy};
  }
  drag->source_ = ::platform::x11::DragSource::start(
      std::move(request), [ending = drag->ending_, wake = std::move(wake)](::platform::x11::DragEnd end) {
        using K = DragOutcome::Kind;
        const K kind = end == ::platform::x11::DragEnd::copied  ? K::Copied
                       : end == ::platform::x11::DragEnd::moved ? K::Moved
                       : end == ::platform::x11::DragEnd::linked ? K::Linked
                                                               : K::Cancelled;
        {
          const std::lock_guard lock(ending->mutex);
          ending->end = DragOutcome{kind};
        }
        if (wake) wake();
      });
  return drag;
}

}  // namespace kivra::drag_out
