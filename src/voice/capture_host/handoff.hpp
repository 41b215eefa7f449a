#pragma once
// The app's side of the capture library's hand-off: its copies on the app's pasteboard, and the
// paste chord the library asks for.

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "marvex_capture/handoff.hpp"

namespace tavrin::paste {
class Pasteboard;
}

namespace tavrin::capture_host {

// The capture library's copies on the app's pasteboard: text as a transcript is written, a
// picture as its one "image/png" format.
class PasteboardClipboard final : public marvex_capture::handoff::SystemClipboard {
 public:
  explicit PasteboardClipboard(std::function<std::shared_ptr<paste::Pasteboard>()> pasteboard)
      : pasteboard_(std::move(pasteboard)) {}
  bool set_text(std::string_view text) override;
  bool set_png(std::span<const unsigned char> png) override;

 private:
  std::function<std::shared_ptr<paste::Pasteboard>()> pasteboard_;
};

// The paste chord posted into the frontmost application: Control+V, or Control+Shift+V where a
// terminal is in front (Linux terminals paste with it).
class PasteChord final : public marvex_capture::handoff::Clipboard {
 public:
  base::Result<void> paste() override;
};

}  // namespace tavrin::capture_host
