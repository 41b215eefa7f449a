// Reading and writing over the TLS WebSocket.

#include "tavrin/stream_connection_io.hpp"

namespace tavrin::tavrin::stream {

template class ConnectionOver<TlsSocket>;

}  // namespace tavrin::tavrin::stream
