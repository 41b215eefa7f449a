#pragma once
// Whether the session's accessibility bus has toolkit accessibility turned on: the property
// IsEnabled of org.a11y.Status on the bus launcher (org.a11y.Bus at /org/a11y/bus). Browsers
// that build their page tree only for assistive tools read it to decide whether to build it.
// Read only: writing it would change the user's desktop setting for every application.

#include <expected>

namespace platform::a11y_status {

// The property's value, or the negative errno when the session bus or the launcher does not
// answer within 0.25 s.
std::expected<bool, int> toolkit_accessibility();

// Whether the session's accessibility bus answers: the launcher gives its address and a call on
// that bus comes back, each within 0.25 s. Linux asks no consent for reading other programs'
// accessibility trees, so this is the whole of being trusted for accessibility.
bool bus_answers();

}  // namespace platform::a11y_status
