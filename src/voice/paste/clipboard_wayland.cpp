#include <mutex>

#include "base/log.hpp"
#include "paste/clipboard.hpp"
#include "platform/wayland_data_control.hpp"

namespace tavrin::paste {
namespace {

namespace dc = platform::wayland_data_control;

// The Wayland selection through the data-control protocol: one item with every MIME type its
// owner offers, as the X11 selection is one item with many targets. The connection is made on
// first use and again after a failure, so a compositor gone away is an error of each operation.
class DataControlSelection final : public Pasteboard {
 public:
  std::int64_t change_count() override {
    auto clipboard = connection();
    if (!clipboard) return -1;
    auto count = (*clipboard)->change_count();
    if (!count) {
      forget(*clipboard);
      return -1;
    }
    return *count;
  }

  base::Result<ClipboardSnapshot> read() override {
    auto clipboard = BASE_TRY(connection());
    auto selection = clipboard->read();
    if (!selection) {
      forget(clipboard);
      return std::unexpected(std::move(selection).error());
    }
    ClipboardSnapshot snapshot;
    if (!selection->owned) return snapshot;
    for (const auto& type : selection->refused) {
      BASE_DEBUG("tavrin::paste", "skipping unavailable clipboard format", {"data_type", type});
    }
    ClipboardItem item;
    for (auto& format : selection->formats) {
      item.formats.push_back({std::move(format.mime_type), std::move(format.data), 0});
    }
    snapshot.items.push_back(std::move(item));
    return snapshot;
  }

  base::Result<void> put(const ClipboardSnapshot& snapshot) override {
    auto clipboard = BASE_TRY(connection());
    std::vector<dc::Format> formats;
    for (const auto& item : snapshot.items) {
      for (const auto& format : item.formats) {
        bool seen = false;
        for (const auto& f : formats) seen = seen || f.mime_type == format.data_type;
        if (!seen) formats.push_back({format.data_type, format.data});
      }
    }
    auto owned = clipboard->own(std::move(formats));
    if (!owned) forget(clipboard);
    return owned;
  }

  // The compositor hands each paste of another application to this process as a send request.
  bool sees_fetches() const override { return true; }

 private:
  base::Result<std::shared_ptr<dc::Clipboard>> connection() {
    std::lock_guard lock(mutex_);
    if (!clipboard_) {
      // The connection's thread that calls this ends before this object does.
      clipboard_ = BASE_TRY(dc::Clipboard::open([this](const std::string& type) {
        if (is_text_type(type)) note_text_fetch();
      }));
    }
    return clipboard_;
  }

  // A connection that failed is made again on the next use.
  void forget(const std::shared_ptr<dc::Clipboard>& failed) {
    std::lock_guard lock(mutex_);
    if (clipboard_ == failed) clipboard_.reset();
  }

  std::mutex mutex_;
  std::shared_ptr<dc::Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<Pasteboard> new_wayland_pasteboard() { return std::make_shared<DataControlSelection>(); }

}  // namespace tavrin::paste
