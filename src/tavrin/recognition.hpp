#pragma once
// Long recordings: uploaded to the service in parts and transcribed by a recognition job that
// is polled until it is done, then deleted on the service.

#include <atomic>
#include <chrono>

#include "tavrin/client.hpp"

namespace tavrin::tavrin::recognition {

// Sleeps in slices of at most 200 ms; fails with "Tavrin is quitting" as soon as the app quits.
Result<void> sleep_unless_quitting(std::chrono::nanoseconds duration);

}  // namespace tavrin::tavrin::recognition
