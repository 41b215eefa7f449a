#pragma once
// "/meetings/events": one subscriber at a time is told, as it happens, that a meeting has
// finished, while the Labs switch for it is on.

#include <optional>
#include <string>

#include "base/channel.hpp"
#include "local_api/http.hpp"

namespace tavrin::local_api {
struct Shared;
}

namespace tavrin::local_api::meeting_events {

struct Subscription {
  base::Receiver<std::string> meetings;
};

// The method, the Labs gate and the one subscriber slot; a refusal is the answer to send.
std::variant<http::Response, Subscription> subscribe(const http::Request& request, Shared& shared);
// Streams events and keep-alives until the client goes, a write fails, the gate closes or the
// server stops; always releases the slot.
void stream(int connection, Subscription subscription, Shared& shared);
void unsubscribe();

}  // namespace tavrin::local_api::meeting_events
