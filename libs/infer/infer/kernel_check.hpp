#pragma once
// Test support: runs one operator on given inputs in three ways (inputs with symbolic leading
// dimensions, inputs with fixed shapes, and everything constant so that planning folds it) and
// compares each result with a reference.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "infer/model.hpp"
#include "infer/test_graph.hpp"

namespace infer::testing {

struct OpCase {
  std::string name;
  std::string op;
  std::vector<std::optional<Tensor>> inputs;  // none: an absent optional input
  std::vector<std::pair<std::string, AttrValue>> attributes;
  std::vector<Tensor> expected;
  std::int64_t opset = 15;
  float tolerance = 1e-5f;
};

inline Tensor random_tensor(Shape shape, float lo = -1, float hi = 1, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  Tensor t(DType::f32, std::move(shape));
  for (auto& v : t.values<float>()) v = dist(rng);
  return t;
}

inline double element(const Tensor& t, std::size_t i) {
  switch (t.dtype()) {
    case DType::f32: return t.values<float>()[i];
    case DType::i64: return static_cast<double>(t.values<std::int64_t>()[i]);
    case DType::boolean: return t.values<bool>()[i] ? 1 : 0;
  }
  return 0;
}

inline void expect_close(const Tensor& got, const Tensor& want, float tolerance) {
  ASSERT_EQ(got.dtype(), want.dtype());
  ASSERT_EQ(got.shape(), want.shape());
  for (std::size_t i = 0; i < want.size(); ++i) {
    double g = element(got, i), w = element(want, i);
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(g)) << "at " << i;
    } else if (want.dtype() == DType::f32) {
      EXPECT_NEAR(g, w, tolerance * (1 + std::fabs(w))) << "at " << i;
    } else {
      EXPECT_EQ(g, w) << "at " << i;
    }
  }
}

enum class Mode { symbolic, fixed, folded };

inline void check_op(const OpCase& c) {
  for (Mode mode : {Mode::symbolic, Mode::fixed, Mode::folded}) {
    SCOPED_TRACE(c.name + (mode == Mode::symbolic ? " (symbolic)" : mode == Mode::fixed ? " (fixed)" : " (folded)"));
    GraphBuilder g(c.opset);
    std::vector<std::string> names;
    std::vector<Tensor> fed;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
      if (!c.inputs[i]) {
        names.emplace_back();
        continue;
      }
      std::string name = "in" + std::to_string(i);
      names.push_back(name);
      const Tensor& t = *c.inputs[i];
      if (mode == Mode::folded) {
        g.initializer(name, t);
        continue;
      }
      std::vector<Dim> dims(t.shape().begin(), t.shape().end());
      if (mode == Mode::symbolic && !dims.empty()) dims[0] = Dim::symbol("n" + std::to_string(i));
      g.input(name, t.dtype(), dims);
      fed.push_back(t);
    }
    std::vector<std::string> outs;
    for (std::size_t i = 0; i < c.expected.size(); ++i) outs.push_back("out" + std::to_string(i));
    auto& node = g.node(c.op, names, outs);
    for (const auto& [key, value] : c.attributes) set_attr(node, key, value);
    for (std::size_t i = 0; i < c.expected.size(); ++i) g.output(outs[i], c.expected[i].dtype());

    auto model = Model::from_bytes(g.bytes());
    ASSERT_TRUE(model) << model.error().alternate();
    auto plan = model->plan();
    ASSERT_TRUE(plan) << plan.error().alternate();
    if (mode == Mode::folded) {
      EXPECT_EQ(plan->step_count(), 0u);
    }
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The plan's facts must agree with what the run gives wherever they are fixed.
      const auto& shape = plan->outputs()[i].fact.shape;
      if (!shape) continue;
      ASSERT_EQ(shape->size(), c.expected[i].rank()) << plan->outputs()[i].fact.text();
      for (std::size_t d = 0; d < shape->size(); ++d) {
        if ((*shape)[d].is_fixed()) {
          EXPECT_EQ((*shape)[d].value(), c.expected[i].shape()[d]) << plan->outputs()[i].fact.text();
        }
      }
    }
    auto out = plan->run(fed);
    ASSERT_TRUE(out) << out.error().alternate();
    ASSERT_EQ(out->size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) expect_close((*out)[i], c.expected[i], c.tolerance);
  }
}

}  // namespace infer::testing
