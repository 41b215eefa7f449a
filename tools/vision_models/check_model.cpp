// Loads an ONNX model into the inference engine with input 0 fixed to float32 [1, 3, H, W], plans
// it and runs it once on a fixed pattern (element i is 2 sin(0.37 i)), printing the outputs'
// shapes or the first error: how to see whether the engine covers a published model's operators.
// With an output file, the first output's floats are written to it (raw, native order), to be
// compared with another runtime's on the same pattern.
//
// With an input file as well, its raw floats (3 × H × W, native order) are the input instead.
//
// With --table and a folder holding the seven files of the vision model table (as the app
// downloads them into "models/vision"), it loads every model at the shapes the app uses, checks
// each output against what the app's decoder reads and prints the time per inference.
//
// Usage: check_model <model.onnx> <height> <width> [first-output.raw [input.raw]]
//        check_model --table <folder> [runs]

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "infer/model.hpp"

namespace {

// What the decoder reads of one output: its element count, or with `shape` its exact shape.
struct Expect {
  std::int64_t count = 0;
  std::vector<std::int64_t> shape;
};

struct Row {
  std::string file;
  std::int64_t height, width;
  std::vector<Expect> outputs;  // the first outputs, in order
};

infer::Tensor pattern(std::int64_t h, std::int64_t w) {
  infer::Tensor input(infer::DType::f32, {1, 3, h, w});
  auto values = input.values<float>();
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 2.0f * std::sin(0.37f * static_cast<float>(i));
  return input;
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// The entries of a recognizer's dictionary as the app counts them: one per line, then the space.
std::int64_t dictionary_classes(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return -1;
  std::int64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines + 2;  // the blank, the entries and the appended space
}

// Checks one row; prints a line per model and plan, returns whether everything matched.
bool check_row(const std::filesystem::path& folder, const Row& row, int runs) {
  const std::string where = row.file + " at 1 x 3 x " + std::to_string(row.height) + " x " + std::to_string(row.width);
  auto fail = [&](const base::Report& report) {
    std::cout << "FAIL " << where << ": " << report.alternate() << "\n";
    return false;
  };
  auto model = infer::Model::from_file(folder / row.file);
  if (!model) return fail(model.error());
  if (auto set = model->set_input(0, {infer::DType::f32, std::vector<infer::Dim>{1, 3, row.height, row.width}}); !set) {
    return fail(set.error());
  }
  auto plan = model->plan();
  if (!plan) return fail(plan.error());
  infer::Tensor input = pattern(row.height, row.width);
  double total = 0;
  std::vector<infer::Tensor> outputs;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto out = plan->run(std::span<const infer::Tensor>(&input, 1));
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!out) return fail(out.error());
    outputs = std::move(*out);
  }
  bool ok = outputs.size() >= row.outputs.size();
  std::string problems = ok ? "" : " (" + std::to_string(outputs.size()) + " outputs, the decoder reads " +
                                       std::to_string(row.outputs.size()) + ")";
  for (std::size_t i = 0; ok && i < row.outputs.size(); ++i) {
    const Expect& want = row.outputs[i];
    const infer::Shape& have = outputs[i].shape();
    const bool matches = want.shape.empty() ? static_cast<std::int64_t>(outputs[i].size()) == want.count
                                            : std::vector<std::int64_t>(have.begin(), have.end()) == want.shape;
    if (!matches) {
      ok = false;
      problems += " (output " + plan->outputs()[i].name + " is " + outputs[i].describe() + ", the decoder reads " +
                  (want.shape.empty() ? std::to_string(want.count) + " values" : shape_text(want.shape)) + ")";
    }
  }
  std::cout << (ok ? "ok   " : "FAIL ") << where << ": " << total / runs << " ms per inference on one thread" << problems
            << "\n";
  return ok;
}

int check_table(const std::filesystem::path& folder, int runs) {
  std::vector<Row> rows;
  // The face detector: all scores, all objectness, all boxes, all landmarks, each for strides 8,
  // 16 and 32.
  Row yunet{"yunet.onnx", 640, 640, {}};
  for (int k : {1, 1, 4, 10}) {
    for (std::int64_t s : {8, 16, 32}) yunet.outputs.push_back({(640 / s) * (640 / s) * k, {}});
  }
  rows.push_back(yunet);
  rows.push_back({"sface.onnx", 112, 112, {{128, {}}}});
  rows.push_back({"ocr_det_v3.onnx", 128, 320, {{128 * 320, {}}}});
  for (const auto& [model, dictionary] : {std::pair{"ocr_rec_latin.onnx", "ocr_rec_latin_dict.txt"},
                                          std::pair{"ocr_rec_eslav.onnx", "ocr_rec_eslav_dict.txt"}}) {
    const std::int64_t classes = dictionary_classes(folder / dictionary);
    if (classes < 0) {
      std::cout << "FAIL " << dictionary << ": cannot be read\n";
      return 1;
    }
    for (std::int64_t w : {192, 384, 640}) rows.push_back({model, 48, w, {{0, {1, w / 8, classes}}}});
  }
  bool ok = true;
  for (const Row& row : rows) ok = check_row(folder, row, runs) && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 4 && std::string(argv[1]) == "--table") {
    const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
    return check_table(argv[2], runs);
  }
  if (argc < 4 || argc > 6) {
    std::cerr << "usage: check_model <model.onnx> <height> <width> [first-output.raw [input.raw]]\n"
                 "       check_model --table <folder> [runs]\n";
    return 2;
  }
  const std::int64_t h = std::stoll(argv[2]), w = std::stoll(argv[3]);
  auto model = infer::Model::from_file(argv[1]);
  if (!model) {
    std::cerr << model.error().alternate() << "\n";
    return 1;
  }
  if (auto set = model->set_input(0, {infer::DType::f32, std::vector<infer::Dim>{1, 3, h, w}}); !set) {
    std::cerr << set.error().alternate() << "\n";
    return 1;
  }
  auto plan = model->plan();
  if (!plan) {
    std::cerr << plan.error().alternate() << "\n";
    return 1;
  }
  infer::Tensor input(infer::DType::f32, {1, 3, h, w});
  auto values = input.values<float>();
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 2.0f * std::sin(0.37f * static_cast<float>(i));
  if (argc == 6) {
    std::ifstream raw(argv[5], std::ios::binary);
    raw.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (raw.gcount() != static_cast<std::streamsize>(values.size() * sizeof(float))) {
      std::cerr << "the input file holds fewer than " << values.size() << " floats\n";
      return 1;
    }
  }
  auto start = std::chrono::steady_clock::now();
  auto out = plan->run(std::span<const infer::Tensor>(&input, 1));
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!out) {
    std::cerr << out.error().alternate() << "\n";
    return 1;
  }
  std::cout << plan->step_count() << " steps, " << ms << " ms on one thread\n";
  for (std::size_t i = 0; i < out->size(); ++i) std::cout << plan->outputs()[i].name << " " << (*out)[i].describe() << "\n";
  if (argc >= 5) {
    std::ofstream raw(argv[4], std::ios::binary);
    auto bytes = out->front().bytes();
    raw.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
