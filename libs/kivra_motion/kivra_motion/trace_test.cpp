#include "kivra_motion/trace.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "kivra_motion/scene.hpp"
#include "support/temp_dir.hpp"

namespace kivra_motion::trace {
namespace {

using props::PropId;
using scene::Presented;

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::istringstream in(*base::file::read_file(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

Presented at(std::uint64_t id, float x, float opacity = 1.0F) {
  Presented p;
  p.id = NodeId{id};
  p.rect = {x, 0, 10, 10};
  p.opacity = opacity;
  return p;
}

struct Traced {
  support::TempDir dir;
  std::filesystem::path path = dir.path() / "motion.jsonl";
  std::optional<MotionTrace> trace;
  Traced() { trace.emplace(*MotionTrace::create(path, Launch{"demo", 640, 480, 120, 2})); }
  // The line the frame writes.
  std::string frame(std::vector<Presented> presented, double now, std::vector<NodeId> removed = {},
                    std::vector<store::MotionEvent> events = {}) {
    trace->frame(presented, removed, events, {}, now);
    trace->flush();
    return lines_of(path).back();
  }
};

TEST(MotionTrace, HeaderAndFrameCounts) {
  Traced t;
  EXPECT_EQ(lines_of(t.path).at(0),
            R"({"type":"header","launch":"demo","width":640,"height":480,"hz":120,"scale":2,"platform":"kivra","units":"pt","clock":"virtual"})");
  EXPECT_EQ(*base::file::read_file(t.path), lines_of(t.path)[0] + "\n") << "one line feed";
  EXPECT_EQ(t.frame({}, 1.0), R"({"t":1000,"n":1,"sc":1})");
  EXPECT_EQ(t.frame({}, 1.025), R"({"t":1025,"n":3,"sc":1})");
}

TEST(MotionTrace, NodesAreDeclaredAndSampledOnlyWhenTheyChange) {
  Traced t;
  EXPECT_EQ(t.frame({at(42, 1.5F)}, 0.0), R"({"t":0,"n":1,"sc":1,"m":[{"id":1,"cls":"kivra","nm":"42","host":"scene"}],"e":[[1,1.5,0,10,10,1,0,0]]})");
  EXPECT_EQ(t.frame({at(42, 1.504F)}, 0.01), R"({"t":10,"n":1,"sc":1})") << "under half a hundredth";
  EXPECT_EQ(t.frame({at(42, 1.506F, 0.994F)}, 0.02), R"({"t":20,"n":1,"sc":1,"e":[[1,1.51,0,10,10,0.994,0,0]]})");
  EXPECT_TRUE(t.trace->set_name(NodeId{42}, "card \"a\""));
  EXPECT_FALSE(t.trace->set_name(NodeId{42}, "card \"a\""));
  EXPECT_EQ(t.frame({at(42, 1.506F, 0.994F)}, 0.03), R"({"t":30,"n":1,"sc":1,"m":[{"id":1,"cls":"kivra","nm":"card \"a\"","host":"scene"}]})");
  EXPECT_EQ(t.frame({}, 0.04, {NodeId{42}}), R"({"t":40,"n":1,"sc":1,"g":[1]})");
  EXPECT_EQ(t.frame({at(42, 1.506F, 0.994F)}, 0.05), R"({"t":50,"n":1,"sc":1,"e":[[1,1.51,0,10,10,0.994,0,0]]})")
      << "back with its trace id, written in full";
  const std::vector<store::MotionEvent> events{store::Completed{false, PropId{0}, 7, NodeId{1}},
                                               store::Settled{PropId{1}, {}, NodeId{42}}};
  t.trace->notes.push_back("file-dialog:busy");
  EXPECT_EQ(t.frame({}, 0.06, {}, events), R"x({"t":60,"n":1,"sc":1,"ev":["completed #7 (replaced)","settled 42:1","file-dialog:busy"]})x");
}

TEST(MotionTrace, ChannelsWriteChangesOnly) {
  Traced t;
  t.trace->channel("level", "level", 0.123456F);
  t.trace->channels.owner("level", 3, "ratio");
  EXPECT_EQ(t.frame({}, 0.0), R"({"t":0,"n":1,"sc":1,"cm":[{"id":1,"name":"level","kind":"level", "owner":3,"unit":"ratio"}],"c":[[1,0.1235]]})");
  t.trace->channel("level", "level", 0.123456F);
  EXPECT_EQ(t.frame({}, 0.01), R"({"t":10,"n":1,"sc":1})");
  t.trace->channels.remove("level");
  EXPECT_EQ(t.frame({}, 0.02), R"({"t":20,"n":1,"sc":1,"cg":[1]})");
  EXPECT_EQ(t.frame({}, 0.03), R"({"t":30,"n":1,"sc":1})") << "gone once";
  EXPECT_DEATH(t.trace->channel("x", "size", 1.0F), "unknown trace channel kind");
}

TEST(MotionTrace, JsonStringsEscapeAndMendBadBytes) {
  EXPECT_EQ(json_str("a\"b\\c\td\ne"), R"("a\"b\\c\u0009d\ne")");
  EXPECT_EQ(json_str("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
}

TEST(MotionTrace, TheSceneHandsItEveryFrameWithIntents) {
  const support::TempDir dir;
  scene::Scene s;
  s.set_trace(*MotionTrace::create(dir.path() / "t.jsonl", Launch{"road", 100, 100, 60, 1}));
  scene::InsertSpec spec;
  spec.frame = {0, 0, 10, 10};
  spec.transition.enter_pose.opacity = 0.0F;
  s.insert(NodeId{5}, spec, true);
  s.frame();
  s.trace->flush();
  const auto lines = lines_of(dir.path() / "t.jsonl");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1], R"({"t":0,"n":1,"sc":1,"ai":[[1,0,0,10,10,20,350]],"m":[{"id":1,"cls":"kivra","nm":"5","host":"scene"}],"e":[[1,0,0,10,10,0,0,5121]]})") << "changed, with the presence bits 4 and 16 running";
  for (const std::string& line : lines) EXPECT_TRUE(base::json::parse_tree(line).has_value()) << line;
}

}  // namespace
}  // namespace kivra_motion::trace
