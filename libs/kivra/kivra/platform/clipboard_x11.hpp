#pragma once
// The X11 CLIPBOARD selection as the clipboard worker's system clipboard: content parts become
// targets ("text/html", "image/png", "text/uri-list", ...) and back.

#include <memory>

#include "kivra/platform/clipboard_worker.hpp"

namespace kivra::clipboard::x11 {

// None without DISPLAY or without a connection: "no clipboard".
std::unique_ptr<native::System> open_system();

// The content that targets of a CLIPBOARD owner give, as the pasteboard reader's rules say.
struct Target {
  std::string_view name;
  std::string_view data;
};
std::optional<ClipboardContent> content_from_targets(const std::vector<Target>& targets, bool include_rich);
// The targets a write offers, in order; `concealed` writes only the text, marked for clipboard
// managers to keep out of their history.
std::vector<std::pair<std::string, std::string>> targets_for(const ClipboardContent& content, bool concealed);

}  // namespace kivra::clipboard::x11
