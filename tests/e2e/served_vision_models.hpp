#pragma once
// The vision models as the app fetches them, from a model host of the test's own: the seven
// fixture models of the build (small models with the published ones' inputs and outputs) with
// their sizes and digests, served over HTTPS by tests/support/file_server.py, and the
// file TAVRIN_TEST_VISION_MODELS names to point a developer build at them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/cloud_standin.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

// The seven vision model files, small ones of this test's own, served over HTTPS from
// "/{repository}/resolve/{revision}/{file}" as the model host serves them.
class ServedVisionModels {
 public:
  explicit ServedVisionModels(const std::filesystem::path& folder) : folder_(folder) {
    const std::pair<const char*, const char*> files[] = {
        {"yunet.onnx", "opencv/face_detection_yunet/resolve/3cc26e7f1014a5ee5d74a42acee58bafc9d0a310/face_detection_yunet_2023mar.onnx"},
        {"sface.onnx", "opencv/face_recognition_sface/resolve/3d7082438a6e4551e840c9b2bb60b71e8da4b524/face_recognition_sface_2021dec.onnx"},
        {"ocr_det_v3.onnx", "monkt/paddleocr-onnx/resolve/7b02d0a30a07ba2b92ad1ff5a8941ae2c633de65/detection/v3/det.onnx"},
        {"ocr_rec_latin.onnx", "monkt/paddleocr-onnx/resolve/7b02d0a30a07ba2b92ad1ff5a8941ae2c633de65/languages/latin/rec.onnx"},
        {"ocr_rec_latin_dict.txt", "monkt/paddleocr-onnx/resolve/7b02d0a30a07ba2b92ad1ff5a8941ae2c633de65/languages/latin/dict.txt"},
        {"ocr_rec_eslav.onnx", "monkt/paddleocr-onnx/resolve/7b02d0a30a07ba2b92ad1ff5a8941ae2c633de65/languages/eslav/rec.onnx"},
        {"ocr_rec_eslav_dict.txt", "monkt/paddleocr-onnx/resolve/7b02d0a30a07ba2b92ad1ff5a8941ae2c633de65/languages/eslav/dict.txt"},
    };
    nlohmann::json models = nlohmann::json::object();
    for (const auto& [name, upstream] : files) {
      const std::filesystem::path file = folder / "root" / upstream;
      std::filesystem::create_directories(file.parent_path());
      // The build's fixture models, which the app's analyzer loads and runs; stand-in bytes when
      // the build made none.
      const std::filesystem::path fixture = support::built("fixtures/vision") / name;
      const std::string bytes = std::filesystem::exists(fixture)
                                    ? support::read_file(fixture)
                                    : std::string("model ") + name + std::string(2000 + 100 * models.size(), 'x');
      support::write_file(file, bytes);
      support::Launch digest;
      digest.program = "/usr/bin/sha256sum";
      digest.args = {file.string()};
      const auto summed = support::run(digest);
      sizes_[name] = bytes.size();
      models[name] = {{"size", bytes.size()}, {"sha256", summed.out.substr(0, 64)}};
    }
    ok_ = support::make_test_certificate(folder / "cert.pem", folder / "key.pem");
    support::Launch launch;
    launch.program = "/usr/bin/python3";
    launch.args = {support::in_tree("tests/support/file_server.py").string(), "--root", (folder / "root").string(),
                   "--tls-cert", (folder / "cert.pem").string(), "--tls-key", (folder / "key.pem").string()};
    server_.emplace(launch);
    ok_ = ok_ && support::eventually([&] { return server_->out_so_far().find("READY\n") != std::string::npos; });
    const std::string out = server_->out_so_far();
    const auto at = out.find("PORT ");
    port_ = at == std::string::npos ? 0 : std::stoi(out.substr(at + 5));
    config_ = {{"host", "https://127.0.0.1:" + std::to_string(port_)},
               {"certificate", (folder / "cert.pem").string()},
               {"models", models}};
  }
  bool ok() const { return ok_ && port_ != 0; }
  void write_config(const std::filesystem::path& path) const { support::write_file(path, config_.dump()); }
  void stop() { server_.reset(); }
  const std::map<std::string, std::size_t>& sizes() const { return sizes_; }

 private:
  std::filesystem::path folder_;
  std::optional<support::Child> server_;
  nlohmann::json config_;
  std::map<std::string, std::size_t> sizes_;
  int port_ = 0;
  bool ok_ = false;
};

