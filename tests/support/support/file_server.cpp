#include "support/file_server.hpp"

namespace support {

const char* file_server_script() { return TAVRIN_FILE_SERVER_SCRIPT; }

}  // namespace support
