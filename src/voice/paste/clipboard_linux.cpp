#include <mutex>

#include "base/log.hpp"
#include "paste/clipboard.hpp"
#include "platform/x11_clipboard.hpp"

namespace tavrin::paste {
namespace {

constexpr const char* kClipboardTarget = "tavrin::paste";

// The X11 CLIPBOARD selection. X11 has one item with many targets; a snapshot of it is one item.
// The connection is made on first use and again after a failure, so a missing display is an
// error of each operation rather than of the app's start.
class ClipboardSelection final : public Pasteboard {
 public:
  std::int64_t change_count() override {
    auto clipboard = connection();
    return clipboard ? (*clipboard)->change_count() : -1;
  }

  base::Result<ClipboardSnapshot> read() override {
    auto clipboard = BASE_TRY(connection());
    auto content = BASE_TRY(clipboard->read());
    ClipboardSnapshot snapshot;
    snapshot.withheld = content.withheld;
    if (!content.owned) return snapshot;
    for (const auto& name : content.refused) {
      BASE_DEBUG(kClipboardTarget, "skipping unavailable clipboard format", {"data_type", name});
    }
    ClipboardItem item;
    for (auto& target : content.targets) {
      item.formats.push_back({std::move(target.name), std::move(target.data), 0});
    }
    snapshot.items.push_back(std::move(item));
    return snapshot;
  }

  base::Result<void> put(const ClipboardSnapshot& snapshot) override {
    auto clipboard = BASE_TRY(connection());
    std::vector<platform::x11::ClipboardTarget> targets;
    for (const auto& item : snapshot.items) {
      for (const auto& format : item.formats) {
        bool seen = false;
        for (const auto& t : targets) seen = seen || t.name == format.data_type;
        if (seen) {
          BASE_DEBUG(kClipboardTarget, "skipping synthesized clipboard format", {"data_type", format.data_type});
          continue;
        }
        targets.push_back({format.data_type, format.data});
      }
    }
    return clipboard->own(std::move(targets));
  }

  bool sees_fetches() const override { return true; }

 private:
  base::Result<std::shared_ptr<platform::x11::Clipboard>> connection() {
    std::lock_guard lock(mutex_);
    if (!clipboard_) {
      // The owner thread that calls this ends before this object does.
      clipboard_ = BASE_TRY(platform::x11::Clipboard::open([this](const std::string& target) {
        if (is_text_type(target)) note_text_fetch();
      }));
    }
    return clipboard_;
  }

  std::mutex mutex_;
  std::shared_ptr<platform::x11::Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<Pasteboard> new_system_pasteboard() { return std::make_shared<ClipboardSelection>(); }

std::shared_ptr<Pasteboard> x_selection_pasteboard() {
  static const auto pasteboard = new_system_pasteboard();
  return pasteboard;
}

}  // namespace tavrin::paste
