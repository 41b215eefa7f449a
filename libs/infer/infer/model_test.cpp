#include "infer/model.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/fd.hpp"
#include "infer/test_graph.hpp"

namespace infer {
namespace {

using testing::GraphBuilder;
using testing::set_attr;

// y = relu(x · w + b) with x float32 [batch, 3].
GraphBuilder small_model() {
  GraphBuilder g;
  g.input("x", DType::f32, {Dim::symbol("batch"), 3});
  g.initializer("w", Tensor::from<float>({3, 2}, {1, -1, 0.5f, 2, -2, 0}));
  g.initializer("b", Tensor::from<float>({2}, {0.25f, -0.5f}));
  g.node("MatMul", {"x", "w"}, {"xw"});
  g.node("Add", {"xw", "b"}, {"pre"});
  g.node("Relu", {"pre"}, {"y"});
  g.output("y", DType::f32);
  return g;
}

std::string load_error(const std::string& bytes) {
  auto model = Model::from_bytes(bytes);
  if (model) return "(loaded)";
  return model.error().alternate();
}

TEST(ModelLoad, RefusesWhatItCannotRunWithAClearMessage) {
  std::string good = small_model().bytes();
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;  // a part of the message
  };
  std::vector<Case> cases;
  cases.push_back({"truncated", good.substr(0, good.size() / 2), "not an ONNX model"});
  cases.push_back({"empty", "", "not an ONNX model"});
  cases.push_back({"foreign", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "not an ONNX model"});
  cases.push_back({"text", "hello, this is not a model", "not an ONNX model"});
  {
    GraphBuilder g = small_model();
    g.node("NonMaxSuppression", {"x"}, {"boxes"});
    cases.push_back({"unsupported operator", g.bytes(), "unsupported operator `NonMaxSuppression`"});
  }
  {
    GraphBuilder g = small_model();
    g.node("Custom", {"x"}, {"z"}).set_domain("com.example");
    cases.push_back({"foreign domain", g.bytes(), "unsupported operator `com.example.Custom`"});
  }
  {
    GraphBuilder g = small_model();
    auto* init = g.proto().mutable_graph()->add_initializer();
    init->set_name("d");
    init->set_data_type(onnx::TensorProto::DOUBLE);
    init->add_dims(1);
    init->add_double_data(1.0);
    cases.push_back({"unsupported data type", g.bytes(), "unsupported data type DOUBLE of initializer `d`"});
  }
  {
    GraphBuilder g;
    g.input("x", DType::f32, {2});
    g.proto().mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT16);
    g.node("Relu", {"x"}, {"y"});
    g.output("y", DType::f32);
    cases.push_back({"unsupported input type", g.bytes(), "unsupported data type FLOAT16 of input `x`"});
  }
  {
    GraphBuilder g = small_model();
    g.proto().mutable_graph()->mutable_initializer()->RemoveLast();
    cases.push_back({"missing initializer", g.bytes(), "reads `b`, which no initializer, input or node provides"});
  }
  {
    GraphBuilder g = small_model();
    auto* init = g.proto().mutable_graph()->mutable_initializer(1);
    init->mutable_raw_data()->resize(4);
    cases.push_back({"short initializer", g.bytes(), "initializer `b` holds 4 bytes, expected 8"});
  }
  {
    GraphBuilder g = small_model();
    auto* init = g.proto().mutable_graph()->mutable_initializer(1);
    init->clear_raw_data();
    init->set_data_location(onnx::TensorProto::EXTERNAL);
    cases.push_back({"external data", g.bytes(), "external tensor data is not supported"});
  }
  {
    GraphBuilder g = small_model();
    g.proto().mutable_opset_import(0)->set_version(18);
    cases.push_back({"opset too new", g.bytes(), "opset 18 is not supported (supported: 9 to 17)"});
  }
  {
    GraphBuilder g = small_model();
    g.proto().mutable_opset_import(0)->set_version(8);
    cases.push_back({"opset too old", g.bytes(), "opset 8 is not supported"});
  }
  {
    GraphBuilder g = small_model();
    g.proto().clear_opset_import();
    cases.push_back({"no opset", g.bytes(), "declares no opset"});
  }
  {
    GraphBuilder g = small_model();
    g.output("nowhere", DType::f32);
    cases.push_back({"dangling output", g.bytes(), "output `nowhere` is not produced"});
  }
  {
    GraphBuilder g;
    g.input("x", DType::f32, {2});
    g.node("Add", {"x", "b"}, {"a"});
    g.node("Relu", {"a"}, {"b"});
    g.output("a", DType::f32);
    cases.push_back({"cycle", g.bytes(), "cycle"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(load_error(c.bytes).find(c.expected), std::string::npos) << load_error(c.bytes);
  }
}

TEST(ModelLoad, ReadsFilesAndNamesTheFileOnFailure) {
  char path[] = "/tmp/infer_model_XXXXXX";
  ASSERT_TRUE(base::Fd(::mkstemp(path)).valid());
  {
    std::ofstream(path, std::ios::binary) << small_model().bytes();
  }
  auto model = Model::from_file(path);
  ASSERT_TRUE(model) << model.error().alternate();
  EXPECT_EQ(model->inputs()[0].fact.text(), "float32[batch,3]");
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "garbage";
  }
  auto broken = Model::from_file(path);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().alternate().find(std::string("could not load ") + path), std::string::npos);
  ::unlink(path);
  auto missing = Model::from_file(path);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().alternate().find("No such file"), std::string::npos);
}

// Exporters write a dynamic dimension as -1, as 0 or as a name; each is taken as any size, fixed
// by the input the caller gives, in inputs and in declared outputs alike.
TEST(ModelInputs, DynamicDimensionsInEveryExportedForm) {
  struct Case {
    const char* name;
    std::function<void(onnx::TensorShapeProto_Dimension&)> write;
  };
  const Case cases[] = {
      {"-1", [](auto& d) { d.set_dim_value(-1); }},
      {"0", [](auto& d) { d.set_dim_value(0); }},
      {"named", [](auto& d) { d.set_dim_param("N"); }},
      {"empty", [](auto& d) { d.clear_dim_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphBuilder g = small_model();
    auto* graph = g.proto().mutable_graph();
    c.write(*graph->mutable_input(0)->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim(0));
    auto* out_shape = graph->mutable_output(0)->mutable_type()->mutable_tensor_type()->mutable_shape();
    out_shape->clear_dim();
    out_shape->add_dim()->set_dim_value(-1);
    out_shape->add_dim()->set_dim_value(2);
    auto model = Model::from_bytes(g.bytes());
    ASSERT_TRUE(model) << model.error().alternate();
    ASSERT_TRUE(model->set_input(0, {DType::f32, std::vector<Dim>{4, 3}}));
    auto plan = model->plan();
    ASSERT_TRUE(plan) << plan.error().alternate();
    std::vector<Tensor> in{Tensor(DType::f32, {4, 3})};
    auto out = plan->run(in);
    ASSERT_TRUE(out) << out.error().alternate();
    EXPECT_EQ(out->front().shape(), (Shape{4, 2}));
  }
}

TEST(ModelInputs, FixingChecksAgainstTheDeclaration) {
  auto model = Model::from_bytes(small_model().bytes());
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->set_input(0, {DType::i64, std::vector<Dim>{Dim::symbol("batch"), 3}}));
  EXPECT_FALSE(model->set_input(0, {DType::f32, std::vector<Dim>{4}}));
  auto fixed = model->set_input(0, {DType::f32, std::vector<Dim>{4, 5}});
  ASSERT_FALSE(fixed);
  EXPECT_NE(fixed.error().alternate().find("dimension 1 is fixed"), std::string::npos);
  EXPECT_FALSE(model->set_input(1, {DType::f32, std::nullopt}));
  EXPECT_FALSE(model->set_input("nope", {DType::f32, std::nullopt}));
  EXPECT_TRUE(model->set_input("x", {DType::f32, std::vector<Dim>{Dim::symbol("n"), 3}}));
  EXPECT_FALSE(model->bind("batch", 2));  // no longer used
  EXPECT_TRUE(model->bind("n", 2));
  EXPECT_EQ(model->inputs()[0].fact.text(), "float32[2,3]");
  ASSERT_TRUE(model->optimise());
  EXPECT_FALSE(model->set_input(0, {DType::f32, std::vector<Dim>{2, 3}}));
  EXPECT_EQ(model->outputs()[0].fact.text(), "float32[2,2]");
}

// Inputs of the plan's declared types, symbols and unknown sizes taken as 2; none when the
// shapes would be large.
std::optional<std::vector<Tensor>> inputs_for(const Plan& plan) {
  std::vector<Tensor> inputs;
  for (const auto& input : plan.inputs()) {
    Shape shape;
    std::int64_t count = 1;
    for (const Dim& d : input.fact.shape.value_or(std::vector<Dim>{})) {
      const std::int64_t size = d.is_fixed() ? d.value() : 2;
      if (size > 4096 || (count *= std::max<std::int64_t>(size, 1)) > 65536) return std::nullopt;
      shape.push_back(size);
    }
    inputs.emplace_back(input.fact.dtype, shape);
  }
  return inputs;
}

// Every prefix of a model and every byte of it changed: each is refused with a message or loads,
// plans and runs (or fails to run) with a message; none crashes.
TEST(ModelLoad, DamagedBytesAreRefusedOrRunNeverCrash) {
  GraphBuilder g = small_model();
  g.initializer("shape", Tensor::from<std::int64_t>({2}, {-1, 1}));
  g.initializer("axes", Tensor::from<std::int64_t>({1}, {0}));
  g.node("Reshape", {"y", "shape"}, {"column"});
  set_attr(g.node("Transpose", {"column"}, {"row"}), "perm", std::vector<std::int64_t>{1, 0});
  g.node("ReduceSum", {"row", "axes"}, {"total"});
  g.output("total", DType::f32);
  const std::string good = g.bytes();
  std::vector<std::string> variants;
  for (std::size_t n = 0; n < good.size(); ++n) variants.push_back(good.substr(0, n));
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned char change : {0x01, 0x80, 0xff}) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ change);
      variants.push_back(std::move(bytes));
    }
  }
  std::size_t refused = 0, ran = 0;
  for (const auto& bytes : variants) {
    auto model = Model::from_bytes(bytes);
    if (!model) {
      EXPECT_FALSE(model.error().alternate().empty());
      ++refused;
      continue;
    }
    auto plan = model->plan();
    if (!plan) {
      EXPECT_FALSE(plan.error().alternate().empty());
      continue;
    }
    auto inputs = inputs_for(*plan);
    if (!inputs) continue;
    auto out = plan->run(*inputs);
    if (out) ++ran;
    else EXPECT_FALSE(out.error().alternate().empty());
  }
  EXPECT_GT(refused, good.size() / 2);
  EXPECT_GT(ran, 0u);
}

// Shapes are the model's own: a tensor beyond the memory is an error, when planning folds it and
// when a run makes it.
TEST(ModelLoad, TensorsBeyondTheLimitAreErrors) {
  GraphBuilder folded;
  folded.input("x", DType::f32, {1});
  folded.initializer("shape", Tensor::from<std::int64_t>({3}, {1 << 20, 1 << 20, 1 << 30}));
  folded.node("ConstantOfShape", {"shape"}, {"big"});
  folded.node("Add", {"x", "big"}, {"y"});
  folded.output("y", DType::f32);
  // A constant computed from constants alone is folded, and refused, when the model loads.
  auto loaded = Model::from_bytes(folded.bytes());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().alternate().find("is too large"), std::string::npos) << loaded.error().alternate();

  GraphBuilder at_run;
  at_run.input("shape", DType::i64, {2});
  at_run.node("ConstantOfShape", {"shape"}, {"y"});
  at_run.output("y", DType::f32);
  auto plan = Model::from_bytes(at_run.bytes())->plan();
  ASSERT_TRUE(plan) << plan.error().alternate();
  std::vector<Tensor> small{Tensor::from<std::int64_t>({2}, {2, 3})};
  ASSERT_TRUE(plan->run(small));
  std::vector<Tensor> huge{Tensor::from<std::int64_t>({2}, {std::int64_t{1} << 40, std::int64_t{1} << 40})};
  auto out = plan->run(huge);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().alternate().find("is too large"), std::string::npos) << out.error().alternate();
}

}  // namespace
}  // namespace infer
