#include "meeting/import.hpp"

#include <system_error>

namespace tavrin::meeting::import {

base::Result<ImportOutcome> import_recording(const ImportRequest& request) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(request.file, ec)) {
    return std::unexpected(base::Report("could not read " + request.file.string())
                               .caused_by(ec ? ec.message() : std::string("not a file")));
  }
  // The whole-recording transcription that an import needs is not part of this build yet.
  return std::unexpected(base::Report("importing recordings is not available in this build of Tavrin yet"));
}

}  // namespace tavrin::meeting::import
