#include "calendar/native.hpp"

#include <cctype>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/open_path.hpp"

namespace tavrin::calendar::native {

namespace {

constexpr std::string_view kTarget = "tavrin::calendar::native";

}  // namespace

bool openable_link(std::string_view link) {
  // Only web links: any other scheme (javascript:, smb:, ssh:, an app's own) hands a text that
  // anyone who can send an invitation wrote to whatever program claims that scheme.
  const auto colon = link.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::unicode::ascii_lower(link.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  if (!link.substr(colon + 1).starts_with("//")) return false;
  for (const char c : link) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void open_meeting_link(std::string_view link) {
  if (!openable_link(link)) {
    BASE_WARN(kTarget, "could not open the meeting link", {"error", "not a web or app link"});
    return;
  }
  // The desktop's one opener waits a moment for the opener's answer; the capsule or reminder that
  // asked does not, so a thread of its own waits and logs a failure.
  auto opening = base::try_spawn("meeting-link", [link = std::string(link)] {
    if (auto opened = desktop::open_path(link); !opened) {
      BASE_WARN(kTarget, "could not open the meeting link", {"error", opened.error().alternate()});
    }
  });
  if (!opening) {
    BASE_WARN(kTarget, "could not open the meeting link", {"error", opening.error().alternate()});
    return;
  }
  opening->detach();
}

}  // namespace tavrin::calendar::native
