// `speaker-vault`: the sealed files and the speaker library of the data folder
// (TAVRIN_APPLICATION_SUPPORT_DIR) from a process of its own, for tests that need a fresh key
// cache or a sealed meeting file made beside the app.
//
//   speaker-vault seal FILE LABEL        seals standard input into FILE (the key made when missing)
//   speaker-vault open FILE LABEL        prints the plaintext
//   speaker-vault list                   prints the saved speakers, one "id<TAB>name" a line
//   speaker-vault add NAME ORIGIN        adds a speaker with a voiceprint, from the recording ORIGIN
//   speaker-vault voiceprints FOLDER     seals the `Kept` JSON of standard input as the meeting's
//                                        "voiceprints.sealed" (the meeting id is the folder's name)
// A failure prints its one-line report on standard error and exits 1.

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app_paths/app_paths.hpp"
#include "meeting/roster/voiceprints.hpp"
#include "speaker_id/library.hpp"
#include "speaker_id/vault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;

std::string all_of_stdin() { return std::string(std::istreambuf_iterator<char>(std::cin), {}); }

int fail(const base::Report& report) {
  std::cerr << report.alternate() << "\n";
  return 1;
}

int run(const std::vector<std::string>& args) {
  auto data = app_paths::app_data_dir();
  if (!data) return fail(data.error());
  const std::string command = args.empty() ? "" : args[0];
  if (command == "seal" && args.size() == 3) {
    auto key = speaker_id::vault::key_or_create(*data);
    if (!key) return fail(key.error());
    auto sealed = speaker_id::vault::seal(args[1], **key, args[2], all_of_stdin());
    return sealed ? 0 : fail(sealed.error());
  }
  if (command == "open" && args.size() == 3) {
    auto key = speaker_id::vault::existing_key(*data);
    if (!key) return fail(key.error());
    if (!*key) return fail(base::Report(speaker_id::vault::missing_key_message()));
    auto opened = speaker_id::vault::open(args[1], ***key, args[2]);
    if (!opened) return fail(opened.error());
    if (!*opened) return fail(base::Report("no such file"));
    std::cout << (*opened)->view();
    return 0;
  }
  if (command == "list" && args.size() == 1) {
    auto rows = speaker_id::library::list(*data);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) std::cout << row.id << "\t" << row.name << "\n";
    return 0;
  }
  if (command == "add" && args.size() == 3) {
    speaker_id::library::NewSpeaker request;
    request.origin = speaker_id::library::FileOrigin{args[2]};
    request.name = args[1];
    request.voiceprint = speaker_id::library::Voiceprint{"redimnet2-b6-vb2-vox2-lm", {{1.0f, 0.0f, 0.0f}, 0.9f, 12.6f}};
    request.created_at_ms = 1;
    auto added = speaker_id::library::add(*data, request);
    if (!added) return fail(added.error());
    std::cout << added->id << "\n";
    return 0;
  }
  if (command == "voiceprints" && args.size() == 2) {
    auto kept = meeting::roster::parse_kept(all_of_stdin());
    if (!kept) return fail(kept.error());
    const fs::path folder = args[1];
    auto written = meeting::roster::write_kept_voiceprints(folder, folder.filename().string(), *data, *kept);
    return written ? 0 : fail(written.error());
  }
  std::cerr << "usage: speaker-vault seal FILE LABEL | open FILE LABEL | list | add NAME ORIGIN | voiceprints FOLDER\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
