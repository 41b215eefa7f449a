#pragma once
// The laptop lid, as UPower reports it on the system bus. Without UPower, or on a machine with
// no lid, the lid counts as open and the watch is never called.

#include <functional>

namespace tavrin::audio::lid {

bool is_lid_closed();

// Calls `callback` whenever the lid opens or closes. Only the first call that finds a lid
// installs anything; later calls, and their callbacks, are dropped.
void watch(std::function<void()> callback);
inline void watch_lid(std::function<void()> callback) { watch(std::move(callback)); }

}  // namespace tavrin::audio::lid
