// Loads an ONNX model into the inference engine with input 0 fixed to float32 [1, 3, H, W], plans
// it and runs it once on a fixed pattern (element i is 2 sin(0.37 i)), printing the outputs'
// shapes or the first error: how to see whether the engine covers a published model's operators.
// With an output file, the first output's floats are written to it (raw, native order), to be
// compared with another runtime's on the same pattern.
//
// With an input file as well, its raw floats (3 × H × W, native order) are the input instead.
//
// Usage: check_model <model.onnx> <height> <width> [first-output.raw [input.raw]]

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <string>

#include "infer/model.hpp"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::cerr << "usage: check_model <model.onnx> <height> <width> [first-output.raw]\n";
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
