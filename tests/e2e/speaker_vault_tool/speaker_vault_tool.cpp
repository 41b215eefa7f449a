// What the saved-speaker tests do with the sealed files from outside the app, with the keyring of
// the session they run in:
//   speaker_vault_tool seal-voiceprints DATA MEETING-FOLDER MEETING-ID KEPT-JSON
//   speaker_vault_tool library DATA      (one "id<TAB>name" line per saved speaker, stored order)

#include <cstdio>
#include <string>

#include "meeting/roster/voiceprints.hpp"
#include "speaker_id/library.hpp"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace roster = tavrin::meeting::roster;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "seal-voiceprints" && argc == 6) {
    auto kept = roster::parse_kept(argv[5]);
    if (!kept) return fail(kept.error().alternate());
    if (auto sealed = roster::write_kept_voiceprints(argv[3], argv[4], argv[2], *kept); !sealed) return fail(sealed.error().alternate());
    return 0;
  }
  if (command == "library" && argc == 3) {
    auto profiles = tavrin::speaker_id::library::load(argv[2]);
    if (!profiles) return fail(profiles.error().alternate());
    for (const auto& profile : *profiles) std::printf("%s\t%s\n", profile.id.c_str(), profile.name.c_str());
    return 0;
  }
  return fail("usage: speaker_vault_tool seal-voiceprints DATA FOLDER ID JSON | library DATA");
}
