#pragma once
// The loopback file server the download tests start (file_server.py beside this library).

namespace support {

// Its absolute path. It is compiled into the support library alone, so that a clone of the tree in
// another folder changes one file's compile command rather than those of every test that links
// the library (the compiler cache then still has the rest).
const char* file_server_script();

}  // namespace support
