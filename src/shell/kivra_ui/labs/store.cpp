#include "kivra_ui/labs/store.hpp"

#include "base/log.hpp"
#include "desktop/open_path.hpp"

namespace tavrin::kivra_ui::labs::store {

std::string feedback_link() { return "mailto:" + std::string(kFeedbackAddress) + "?subject=Tavrin"; }

void send_feedback(const FeedbackPage& page) {
  if (desktop::open_path(feedback_link())) return;
  BASE_WARN("tavrin::kivra_ui::labs::store", "could not open a mail app for feedback");
  const std::string address(kFeedbackAddress);
  if (page.queue_clipboard_write) page.queue_clipboard_write(address);
  if (page.show_notice) page.show_notice("No mail app opened. " + address + " is copied: paste it into your email.");
}

}  // namespace tavrin::kivra_ui::labs::store
