#pragma once
// The Labs page's feedback button: a mail to the team, or the address on the clipboard when no
// mail app takes the link.

#include <functional>
#include <string>
#include <string_view>

namespace tavrin::kivra_ui::labs::store {

inline constexpr std::string_view kFeedbackAddress = "feedback@tavrin.app";

// What the handler reaches of the window's runtime.
struct FeedbackPage {
  // Replaces the pending clipboard write; the runtime writes it after the handler returns.
  std::function<void(std::string)> queue_clipboard_write;
  std::function<void(std::string)> show_notice;
};

// "mailto:feedback@tavrin.app?subject=Tavrin".
std::string feedback_link();

void send_feedback(const FeedbackPage& page);

}  // namespace tavrin::kivra_ui::labs::store
