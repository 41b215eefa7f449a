// The live stream over plain TCP.

#include "tavrin/stream/stream_connect_steps.hpp"

namespace tavrin::tavrin::stream {

std::expected<LiveStream, ConnectError> connect_plain(const Target& target, std::string_view access_token) {
  auto connection = std::make_unique<WebSocketConnection>();
  if (auto route = open_route(connection->ws().next_layer().tcp(), connection->io, target); !route) {
    return std::unexpected(std::move(route).error());
  }
  return handshake(std::move(connection), target, access_token);
}

}  // namespace tavrin::tavrin::stream
