#include "infer/plan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "infer/model.hpp"
#include "infer/test_graph.hpp"

namespace infer {
namespace {

using testing::GraphBuilder;
using testing::set_attr;

Plan plan_of(const GraphBuilder& g, std::vector<std::pair<std::size_t, Fact>> facts = {}) {
  auto model = Model::from_bytes(g.bytes());
  EXPECT_TRUE(model) << model.error().alternate();
  for (auto& [i, fact] : facts) EXPECT_TRUE(model->set_input(i, fact));
  auto plan = model->plan();
  EXPECT_TRUE(plan) << plan.error().alternate();
  return *plan;
}

// Flattens each row of x [batch, 2, 3] with a shape computed from the input itself, as exported
// models do: Reshape(x, Concat(Gather(Shape(x), 0), [-1])).
GraphBuilder dynamic_reshape() {
  GraphBuilder g;
  g.input("x", DType::f32, {Dim::symbol("batch"), 2, 3});
  g.initializer("zero", Tensor::scalar<std::int64_t>(0));
  g.initializer("rest", Tensor::from<std::int64_t>({1}, {-1}));
  g.node("Shape", {"x"}, {"shape"});
  set_attr(g.node("Gather", {"shape", "zero"}, {"batch"}), "axis", std::int64_t{0});
  g.node("Unsqueeze", {"batch", "zero"}, {"batch1"});
  set_attr(g.node("Concat", {"batch1", "rest"}, {"target"}), "axis", std::int64_t{0});
  g.node("Reshape", {"x", "target"}, {"flat"});
  g.node("Identity", {"flat"}, {"y"});
  g.output("y", DType::f32);
  return g;
}

TEST(Plan, OneSymbolicPlanServesEveryBatchSize) {
  Plan plan = plan_of(dynamic_reshape());
  EXPECT_EQ(plan.outputs()[0].fact.text(), "float32[batch,6]");
  RunState state(plan);
  for (std::int64_t batch : {1, 3, 5}) {
    SCOPED_TRACE(batch);
    std::vector<float> values(static_cast<std::size_t>(batch * 6));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    Tensor x = Tensor::from<float>({batch, 2, 3}, values);
    auto out = state.run(std::span(&x, 1));
    ASSERT_TRUE(out) << out.error().alternate();
    EXPECT_EQ((*out)[0].shape(), (Shape{batch, 6}));
    EXPECT_EQ(std::vector<float>((*out)[0].values<float>().begin(), (*out)[0].values<float>().end()), values);
  }
}

TEST(Plan, BindingTheSymbolFoldsTheShapeComputation) {
  auto model = Model::from_bytes(dynamic_reshape().bytes());
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->bind("batch", 4));
  auto plan = model->plan();
  ASSERT_TRUE(plan);
  // Shape, Gather, Unsqueeze and Concat fold to a constant and the Identity goes: one Reshape.
  EXPECT_EQ(plan->step_count(), 1u);
  EXPECT_EQ(plan->outputs()[0].fact.text(), "float32[4,6]");
}

TEST(Plan, FoldsWhatDependsOnlyOnConstantsAndDropsUnusedNodes) {
  GraphBuilder g;
  g.input("x", DType::f32, {2});
  g.initializer("a", Tensor::from<float>({2}, {1, 2}));
  g.initializer("b", Tensor::from<float>({2}, {3, 4}));
  g.node("Mul", {"a", "b"}, {"ab"});    // folds to [3, 8]
  g.node("Sqrt", {"ab"}, {"root"});     // folds too
  g.node("Add", {"x", "root"}, {"y"});  // stays
  g.node("Exp", {"x"}, {"unused"});     // nobody reads it
  g.output("y", DType::f32);
  auto model = Model::from_bytes(g.bytes());
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->optimise());
  EXPECT_EQ(model->node_count(), 1u);
  auto plan = model->plan();
  ASSERT_TRUE(plan);
  Tensor x = Tensor::from<float>({2}, {10, 20});
  auto out = plan->run(std::span(&x, 1));
  ASSERT_TRUE(out);
  EXPECT_FLOAT_EQ((*out)[0].values<float>()[0], 10 + std::sqrt(3.0f));
  EXPECT_FLOAT_EQ((*out)[0].values<float>()[1], 20 + std::sqrt(8.0f));
}

TEST(Plan, OutputsThatAreInputsOrConstantsComeBackAsCopies) {
  GraphBuilder g;
  g.input("x", DType::f32, {2});
  g.initializer("c", Tensor::from<float>({1}, {7}));
  g.node("Identity", {"x"}, {"same"});
  g.node("Identity", {"c"}, {"seven"});
  g.output("same", DType::f32);
  g.output("seven", DType::f32);
  g.output("same", DType::f32);
  Plan plan = plan_of(g);
  EXPECT_EQ(plan.step_count(), 0u);
  Tensor x = Tensor::from<float>({2}, {1, 2});
  auto out = plan.run(std::span(&x, 1));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0].values<float>()[1], 2);
  EXPECT_EQ((*out)[1].values<float>()[0], 7);
  EXPECT_EQ((*out)[2].values<float>()[0], 1);
}

TEST(Plan, RefusesInputsThatBreakTheirFacts) {
  GraphBuilder g;
  g.input("a", DType::f32, {Dim::symbol("n"), 2});
  g.input("b", DType::f32, {Dim::symbol("n"), 2});
  g.node("Add", {"a", "b"}, {"y"});
  g.output("y", DType::f32);
  Plan plan = plan_of(g);
  struct Case {
    const char* name;
    std::vector<Tensor> inputs;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"too few", {Tensor(DType::f32, {1, 2})}, "the plan takes 2 inputs, 1 given"});
  cases.push_back({"wrong type", {Tensor(DType::i64, {1, 2}), Tensor(DType::f32, {1, 2})},
                   "input `a` is int64[1,2], expected float32[n,2]"});
  cases.push_back({"wrong fixed size", {Tensor(DType::f32, {1, 3}), Tensor(DType::f32, {1, 3})}, "input `a` is float32[1,3]"});
  cases.push_back({"wrong rank", {Tensor(DType::f32, {2}), Tensor(DType::f32, {1, 2})}, "expected float32[n,2]"});
  cases.push_back({"symbol disagrees", {Tensor(DType::f32, {1, 2}), Tensor(DType::f32, {3, 2})},
                   "symbol `n` is 1 in input `a` but 3 in input `b`"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = plan.run(c.inputs);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().alternate().find(c.expected), std::string::npos) << out.error().alternate();
  }
}

TEST(Plan, KernelFailuresNameTheNode) {
  GraphBuilder g;
  g.input("x", DType::f32, {Dim::unknown()});
  g.input("shape", DType::i64, {1});
  g.node("Reshape", {"x", "shape"}, {"y"}).set_name("flatten");
  g.output("y", DType::f32);
  Plan plan = plan_of(g);
  std::vector<Tensor> inputs{Tensor(DType::f32, {6}), Tensor::from<std::int64_t>({1}, {4})};
  auto out = plan.run(inputs);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().alternate(), "node `flatten` (Reshape): cannot reshape [6] to [4]");
}

// Shapes that cannot meet are refused when the model loads, naming the node and the opset.
TEST(Plan, ShapeErrorsAreRefusedAtLoadNamingTheNode) {
  GraphBuilder g;
  g.input("x", DType::f32, {2, 3});
  g.initializer("w", Tensor(DType::f32, {4, 5}));
  g.node("MatMul", {"x", "w"}, {"y"}).set_name("project");
  g.output("y", DType::f32);
  auto model = Model::from_bytes(g.bytes());
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().alternate().find("node `project` (MatMul) at opset 15"), std::string::npos) << model.error().alternate();
}

TEST(Plan, RunsByNameAndOnAPoolLikeOnOneThread) {
  GraphBuilder g;
  g.input("a", DType::f32, {Dim::symbol("m"), 64});
  g.input("b", DType::f32, {64, 80});
  g.node("MatMul", {"a", "b"}, {"ab"});
  g.node("Tanh", {"ab"}, {"y"});
  g.output("y", DType::f32);
  Plan plan = plan_of(g);
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  auto random = [&](Shape shape) {
    Tensor t(DType::f32, shape);
    for (auto& v : t.values<float>()) v = normal(rng);
    return t;
  };
  Tensor a = random({37, 64}), b = random({64, 80});
  auto pool = Executor::pool("infer-test-pool", 3);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->concurrency(), 4u);
  RunState state(plan);
  NamedTensor named[] = {{"b", b}, {"a", a}};
  auto alone = state.run_named(named);
  auto pooled = state.run_named(named, *pool);
  ASSERT_TRUE(alone && pooled);
  ASSERT_EQ((*alone)[0].shape(), (Shape{37, 80}));
  for (std::size_t i = 0; i < (*alone)[0].size(); ++i) {
    EXPECT_FLOAT_EQ((*alone)[0].values<float>()[i], (*pooled)[0].values<float>()[i]);
  }
  NamedTensor missing[] = {{"a", a}};
  EXPECT_FALSE(state.run_named(missing));
  NamedTensor twice[] = {{"a", a}, {"a", a}};
  EXPECT_FALSE(state.run_named(twice));
  EXPECT_EQ(plan.output_index("y"), 0u);
  EXPECT_EQ(plan.input_index("b"), 1u);
  EXPECT_FALSE(plan.input_index("c"));
}

TEST(Executor, CoversTheRangeOnceFromManyThreadsAtOnce) {
  auto pool = Executor::pool("infer-test-pool", 4);
  ASSERT_TRUE(pool);
  std::vector<std::jthread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> hits(1000);
        pool->parallel_for(hits.size(), 7, [&](std::size_t lo, std::size_t hi) {
          for (std::size_t i = lo; i < hi; ++i) hits[i]++;
        });
        for (auto& h : hits) {
          if (h != 1) failures++;
        }
      }
    });
  }
  callers.clear();
  EXPECT_EQ(failures, 0);
}

// A range's body may share its own part out on the same pool (a convolution's bands, each a
// product spread over the threads), with fewer ranges than threads at both levels.
TEST(Executor, CoversNestedRangesOnTheSamePool) {
  auto pool = Executor::pool("infer-test-pool", 4);
  ASSERT_TRUE(pool);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::atomic<int>> hits(3 * 2);
    pool->parallel_for(3, 1, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t outer = lo; outer < hi; ++outer) {
        pool->parallel_for(2, 1, [&](std::size_t a, std::size_t b) {
          for (std::size_t i = a; i < b; ++i) hits[outer * 2 + i]++;
        });
      }
    });
    for (auto& h : hits) ASSERT_EQ(h, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace infer
