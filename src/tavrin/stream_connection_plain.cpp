// Reading and writing over the plain WebSocket.

#include "tavrin/stream_connection_io.hpp"

namespace tavrin::tavrin::stream {

template class ConnectionOver<PlainSocket>;

}  // namespace tavrin::tavrin::stream
