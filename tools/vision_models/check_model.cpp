// Loads an ONNX model into the inference engine with input 0 fixed to float32 [1, 3, H, W], plans
// it and runs it once on zeros, printing the outputs' shapes or the first error: how to see
// whether the engine covers a published model's operators.
//
// Usage: check_model <model.onnx> <height> <width>

#include <chrono>
#include <iostream>
#include <string>

#include "infer/model.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: check_model <model.onnx> <height> <width>\n";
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
  auto start = std::chrono::steady_clock::now();
  auto out = plan->run(std::span<const infer::Tensor>(&input, 1));
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!out) {
    std::cerr << out.error().alternate() << "\n";
    return 1;
  }
  std::cout << plan->step_count() << " steps, " << ms << " ms on one thread\n";
  for (std::size_t i = 0; i < out->size(); ++i) std::cout << plan->outputs()[i].name << " " << (*out)[i].describe() << "\n";
  return 0;
}
