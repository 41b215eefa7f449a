// Writes the vision fixture models (see vision_graphs.hpp) and their dictionaries into a folder,
// under the names of the model folder, with "models.json": each file's name, size and SHA-256 in
// the order of the model table, for the tests that serve or verify them.
//
// Usage: make_vision_models <folder>

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "vision_graphs.hpp"

namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex;
  char pair[3];
  for (unsigned char b : digest) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_vision_models <folder>\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  using namespace vision_models;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"yunet.onnx", face_detector()},
      {"sface.onnx", face_embedder()},
      {"ocr_det_v3.onnx", text_detector()},
      {"ocr_rec_latin.onnx", latin_recognizer()},
      {"ocr_rec_latin_dict.txt", dictionary_text(latin_entries())},
      {"ocr_rec_eslav.onnx", eslav_recognizer()},
      {"ocr_rec_eslav_dict.txt", dictionary_text(eslav_entries())},
  };
  std::string table = "{\"models\": [\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, bytes] = files[i];
    if (!write_file(folder / name, bytes)) {
      std::cerr << "make_vision_models: cannot write " << (folder / name).string() << "\n";
      return 1;
    }
    table += "  {\"name\": \"" + name + "\", \"size\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" +
             sha256_hex(bytes) + "\"}" + (i + 1 < files.size() ? ",\n" : "\n");
  }
  table += "]}\n";
  if (!write_file(folder / "models.json", table)) {
    std::cerr << "make_vision_models: cannot write models.json\n";
    return 1;
  }
  return 0;
}
