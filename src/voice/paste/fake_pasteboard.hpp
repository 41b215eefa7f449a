#pragma once
// A clipboard that tests script: its content, a change count, failures on demand, a hook that
// runs while a snapshot is read (to change the clipboard under it), and fetches by the target.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "paste/clipboard.hpp"

namespace tavrin::paste {

class FakePasteboard final : public Pasteboard {
 public:
  std::int64_t change_count() override {
    std::lock_guard lock(mutex_);
    return count_;
  }
  base::Result<ClipboardSnapshot> read() override {
    std::function<void()> during;
    {
      std::lock_guard lock(mutex_);
      ++reads_;
      if (fail_read) return std::unexpected(base::Report("could not open the clipboard"));
      if (withhold) return ClipboardSnapshot{{}, true};
      during = std::exchange(during_read, nullptr);
    }
    if (during) during();
    std::lock_guard lock(mutex_);
    return content_;
  }
  base::Result<void> put(const ClipboardSnapshot& snapshot) override {
    std::lock_guard lock(mutex_);
    ++puts_;
    if (fail_puts > 0) {
      --fail_puts;
      ++count_;  // the clipboard was cleared before the refusal
      content_ = {};
      return std::unexpected(base::Report("the clipboard refused the item"));
    }
    content_ = snapshot;
    ++count_;
    return {};
  }

  bool sees_fetches() const override { return sees; }
  // What the target of a paste does when it handles the chord.
  void application_fetches_text() { note_text_fetch(); }

  // What another application copying `text` does.
  void user_copies(const std::string& text) {
    ClipboardSnapshot s;
    s.items.push_back({{{"UTF8_STRING", {text.begin(), text.end()}, 0}}});
    std::lock_guard lock(mutex_);
    content_ = std::move(s);
    ++count_;
  }
  ClipboardSnapshot content() const {
    std::lock_guard lock(mutex_);
    return content_;
  }
  // The text of the first format named `type`, if any.
  std::optional<std::string> text(std::string_view type = "UTF8_STRING") const {
    std::lock_guard lock(mutex_);
    for (const auto& item : content_.items) {
      for (const auto& f : item.formats) {
        if (f.data_type == type) return std::string(f.data.begin(), f.data.end());
      }
    }
    return std::nullopt;
  }
  int puts() const {
    std::lock_guard lock(mutex_);
    return puts_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  bool sees = false;  // whether it reports fetches, as the X11 clipboard does
  bool fail_read = false;
  bool withhold = false;  // the owner will not say what it holds, as XWayland's may
  int fail_puts = 0;
  std::function<void()> during_read;

 private:
  mutable std::mutex mutex_;
  ClipboardSnapshot content_;
  std::int64_t count_ = 0;
  int puts_ = 0;
  int reads_ = 0;
};

}  // namespace tavrin::paste
