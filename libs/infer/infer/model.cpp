#include "infer/model.hpp"

#include <algorithm>
#include <map>

#include "base/file.hpp"
#include "infer/graph.hpp"
#include "infer/plan_data.hpp"

namespace infer {

using base::Report;
using base::Result;
using detail::Graph;
using detail::ValueFact;

namespace {

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

// Facts of a node's inputs, with nullptr for absent ones.
std::vector<const ValueFact*> input_facts(const Graph& graph, const detail::Node& node) {
  std::vector<const ValueFact*> facts;
  for (int in : node.inputs) facts.push_back(in < 0 ? nullptr : &graph.values[in].fact);
  return facts;
}

// A sizes tensor whose every element planning knows becomes a constant, so that shape
// computations on fixed inputs fold away.
void settle_dims_value(ValueFact& fact) {
  if (fact.constant || !fact.dims_value || !fact.shape || fact.shape->size() > 1) return;
  Shape shape;
  if (fact.shape->size() == 1) shape.push_back(static_cast<std::int64_t>(fact.dims_value->size()));
  else if (fact.dims_value->size() != 1) return;
  std::vector<std::int64_t> values;
  for (const Dim& d : *fact.dims_value) {
    if (!d.is_fixed()) return;
    values.push_back(d.value());
  }
  fact = detail::fact_of(std::make_shared<const Tensor>(Tensor::from<std::int64_t>(shape, values)));
}

Result<detail::Built> build_node(const Graph& graph, const detail::Node& node) {
  auto facts = input_facts(graph, node);
  detail::OpContext context{node, facts, graph.opset};
  auto built = detail::find_op(node.op)(context);
  if (!built) {
    return std::unexpected(std::move(built).error().context("node " + node.label() + " at opset " + std::to_string(graph.opset)));
  }
  if (built->outputs.size() < node.outputs.size()) {
    return std::unexpected(Report("node " + node.label() + " has more outputs than the operator gives"));
  }
  return built;
}

}  // namespace

Model::Model(std::unique_ptr<detail::Graph> graph) : graph_(std::move(graph)) {}
Model::Model(const Model& other) : graph_(std::make_unique<Graph>(*other.graph_)) {}
Model::Model(Model&& other) noexcept = default;
Model& Model::operator=(const Model& other) {
  if (this != &other) graph_ = std::make_unique<Graph>(*other.graph_);
  return *this;
}
Model& Model::operator=(Model&& other) noexcept = default;
Model::~Model() = default;

Result<Model> Model::from_bytes(std::span<const std::byte> bytes) {
  Model model(BASE_TRY(detail::read_onnx(bytes)));
  // Every node is built once on the declared inputs, so that an operator, attribute or form the
  // engine lacks is refused here, with the node that uses it, and never in the middle of a run.
  Model probe(model);
  BASE_TRY(probe.optimise());
  return model;
}

Result<Model> Model::from_bytes(std::string_view bytes) {
  return from_bytes(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Result<Model> Model::from_file(const std::filesystem::path& path) {
  auto bytes = base::file::read_file(path);
  if (!bytes) return std::unexpected(base::Report(bytes.error()));
  return from_bytes(*bytes).context("could not load " + path.string());
}

std::span<const ValueInfo> Model::inputs() const { return graph_->input_infos; }
std::span<const ValueInfo> Model::outputs() const { return graph_->output_infos; }
std::int64_t Model::opset() const { return graph_->opset; }
std::size_t Model::node_count() const { return graph_->nodes.size(); }

Result<void> Model::set_input(std::size_t index, Fact fact) {
  if (graph_->optimised) return std::unexpected(Report("inputs cannot be changed once the model is optimised"));
  if (index >= graph_->inputs.size()) {
    return std::unexpected(Report("the model has no input " + std::to_string(index) + " (it has " +
                                  std::to_string(graph_->inputs.size()) + ")"));
  }
  ValueInfo& info = graph_->input_infos[index];
  auto refuse = [&](std::string why) {
    return std::unexpected(Report("input " + ticked(info.name) + " declared " + info.fact.text() + " cannot be " +
                                  fact.text() + ": " + why));
  };
  if (fact.dtype != info.fact.dtype) return refuse("another type");
  if (fact.shape) {
    for (const Dim& d : *fact.shape) {
      if (d.is_fixed() && d.value() < 0) return refuse("a negative size");
    }
  }
  if (info.fact.shape && fact.shape) {
    if (info.fact.shape->size() != fact.shape->size()) return refuse("another rank");
    for (std::size_t i = 0; i < fact.shape->size(); ++i) {
      const Dim& declared = (*info.fact.shape)[i];
      const Dim& wanted = (*fact.shape)[i];
      if (declared.is_fixed() && !(wanted.is_fixed() && wanted.value() == declared.value())) {
        return refuse("dimension " + std::to_string(i) + " is fixed");
      }
    }
  }
  info.fact = fact;
  graph_->values[graph_->inputs[index]].fact = detail::fact_of(fact.dtype, fact.shape);
  return {};
}

Result<void> Model::set_input(std::string_view name, Fact fact) {
  for (std::size_t i = 0; i < graph_->input_infos.size(); ++i) {
    if (graph_->input_infos[i].name == name) return set_input(i, std::move(fact));
  }
  return std::unexpected(Report("the model has no input " + ticked(name)));
}

Result<void> Model::bind(std::string_view symbol, std::int64_t value) {
  if (graph_->optimised) return std::unexpected(Report("symbols cannot be bound once the model is optimised"));
  if (value < 0) return std::unexpected(Report("symbol " + ticked(symbol) + " cannot be negative"));
  if (symbol.empty()) return std::unexpected(Report("a symbol needs a name"));
  bool used = false;
  for (std::size_t i = 0; i < graph_->inputs.size(); ++i) {
    Fact& fact = graph_->input_infos[i].fact;
    if (!fact.shape) continue;
    for (Dim& d : *fact.shape) {
      if (!d.is_fixed() && d.symbol_name() == symbol) {
        d = Dim(value);
        used = true;
      }
    }
    graph_->values[graph_->inputs[i]].fact = detail::fact_of(fact.dtype, fact.shape);
  }
  if (!used) return std::unexpected(Report("no input uses the symbol " + ticked(symbol)));
  return {};
}

Result<void> Model::optimise() {
  if (graph_->optimised) return {};
  Graph& g = *graph_;
  std::vector<int> alias(g.values.size());
  for (std::size_t i = 0; i < alias.size(); ++i) alias[i] = static_cast<int>(i);
  std::vector<detail::Node> kept;
  const Executor here;
  for (detail::Node& node : g.nodes) {
    for (int& in : node.inputs) {
      if (in >= 0) in = alias[in];
    }
    detail::Built built = BASE_TRY(build_node(g, node));
    for (std::size_t i = 0; i < node.outputs.size(); ++i) {
      g.values[node.outputs[i]].fact = built.outputs[i];
      settle_dims_value(g.values[node.outputs[i]].fact);
    }

    bool inputs_constant = std::all_of(node.inputs.begin(), node.inputs.end(),
                                       [&](int in) { return in < 0 || g.values[in].fact.constant; });
    if (inputs_constant) {
      // Everything this node reads is known: run it now and keep its results as constants.
      std::vector<const Tensor*> ins;
      for (int in : node.inputs) ins.push_back(in < 0 ? nullptr : g.values[in].fact.constant.get());
      std::vector<Tensor> outs(node.outputs.size());
      detail::RunContext context{here};
      auto ran = detail::run_kernel(built.kernel, context, ins, outs);
      if (!ran) return std::unexpected(std::move(ran).error().context("node " + node.label()));
      for (std::size_t i = 0; i < node.outputs.size(); ++i) {
        g.values[node.outputs[i]].fact = detail::fact_of(std::make_shared<const Tensor>(std::move(outs[i])));
      }
      continue;
    }
    bool outputs_constant = std::all_of(node.outputs.begin(), node.outputs.end(),
                                        [&](int out) { return g.values[out].fact.constant != nullptr; });
    if (outputs_constant) continue;  // e.g. the Shape of a fully known input
    if (detail::is_passthrough(node) && node.inputs.size() >= 1 && node.inputs[0] >= 0) {
      alias[node.outputs[0]] = node.inputs[0];
      continue;
    }
    kept.push_back(std::move(node));
  }
  for (int& out : g.outputs) out = alias[out];

  // Drop nodes whose results no output needs.
  std::vector<bool> needed(g.values.size(), false);
  for (int out : g.outputs) needed[out] = true;
  std::vector<detail::Node> live;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (std::none_of(it->outputs.begin(), it->outputs.end(), [&](int out) { return needed[out]; })) continue;
    for (int in : it->inputs) {
      if (in >= 0) needed[in] = true;
    }
    live.push_back(std::move(*it));
  }
  std::reverse(live.begin(), live.end());
  g.nodes = std::move(live);
  detail::fuse_convolutions(g);

  for (std::size_t i = 0; i < g.outputs.size(); ++i) {
    const ValueFact& fact = g.values[g.outputs[i]].fact;
    ValueInfo& info = g.output_infos[i];
    if (fact.dtype && *fact.dtype != info.fact.dtype) {
      return std::unexpected(Report("output " + ticked(info.name) + " is declared " +
                                    std::string(dtype_name(info.fact.dtype)) + " but the graph computes " +
                                    std::string(dtype_name(*fact.dtype))));
    }
    info.fact.shape = fact.shape;
  }
  g.optimised = true;
  return {};
}

Result<Plan> Model::plan() {
  BASE_TRY(optimise());
  const Graph& g = *graph_;
  auto data = std::make_shared<detail::PlanData>();
  data->inputs = g.input_infos;
  data->outputs = g.output_infos;

  std::map<int, int> slot_of;
  auto slot_for = [&](int value) {
    auto found = slot_of.find(value);
    if (found != slot_of.end()) return found->second;
    int slot = static_cast<int>(data->slots.size());
    detail::Slot s;
    const ValueFact& fact = g.values[value].fact;
    if (fact.constant) {
      s.kind = detail::SlotKind::constant;
      s.constant = fact.constant;
    } else if (auto shape = fact.fixed_shape(); shape && fact.dtype) {
      std::size_t bytes = 0;
      // Beyond the limit nothing is laid out ahead; the run refuses the tensor.
      if (!__builtin_mul_overflow(static_cast<std::size_t>(element_count(*shape)), dtype_size(*fact.dtype), &bytes) &&
          bytes <= max_tensor_bytes) {
        s.bytes = bytes;
      }
    }
    data->slots.push_back(std::move(s));
    slot_of[value] = slot;
    return slot;
  };
  for (std::size_t i = 0; i < g.inputs.size(); ++i) {
    int slot = slot_for(g.inputs[i]);
    data->slots[slot].kind = detail::SlotKind::input;
    data->slots[slot].input = i;
  }
  for (const detail::Node& node : g.nodes) {
    detail::Built built = BASE_TRY(build_node(g, node));
    detail::Step step;
    step.kernel = std::move(built.kernel);
    step.label = "node " + node.label();
    for (int in : node.inputs) step.inputs.push_back(in < 0 ? -1 : slot_for(in));
    for (int out : node.outputs) step.outputs.push_back(slot_for(out));
    data->steps.push_back(std::move(step));
  }
  for (int out : g.outputs) data->output_slots.push_back(slot_for(out));

  // Each computed slot gives its storage back after its last reader, unless it is an output.
  std::vector<int> last_use(data->slots.size(), -1);
  for (std::size_t s = 0; s < data->steps.size(); ++s) {
    for (int in : data->steps[s].inputs) {
      if (in >= 0) last_use[in] = static_cast<int>(s);
    }
    for (int out : data->steps[s].outputs) last_use[out] = std::max(last_use[out], static_cast<int>(s));
  }
  for (int out : data->output_slots) last_use[out] = -1;
  for (std::size_t slot = 0; slot < last_use.size(); ++slot) {
    if (last_use[slot] >= 0 && data->slots[slot].kind == detail::SlotKind::computed) {
      data->steps[last_use[slot]].release.push_back(static_cast<int>(slot));
    }
  }
  return Plan(std::move(data));
}

}  // namespace infer
