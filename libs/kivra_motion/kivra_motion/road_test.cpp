// A road through the scene: five nodes enter staggered, one travels, one's exit is turned around,
// one comes back at once, and reduced motion is switched on half way. What the scene presented
// and what its trace wrote must equal their golden files; KIVRA_MOTION_WRITE_GOLDEN=1 rewrites
// them after a deliberate change.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "kivra_motion/scene.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace kivra_motion::scene {
namespace {

std::string record_line(int frame, const Presented& p) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%d %llu %.6g %.6g %.6g %.6g %.4f %u\n", frame, static_cast<unsigned long long>(p.id.value),
                p.rect.x, p.rect.y, p.rect.width, p.rect.height, p.opacity, p.flags);
  return buf;
}

void expect_golden(const std::string& text, const char* name) {
  const auto path = support::in_tree(std::string("tests/kivra_motion/") + name);
  const char* write = std::getenv("KIVRA_MOTION_WRITE_GOLDEN");
  if (write != nullptr && std::string_view(write) == "1") {
    ASSERT_TRUE(base::file::write_all(base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)->get(), text));
  }
  const auto golden = base::file::read_file(path);
  ASSERT_TRUE(golden) << path;
  std::istringstream want(*golden);
  std::istringstream got(text);
  std::string a;
  std::string b;
  int line = 0;
  while (true) {
    const bool more_want = static_cast<bool>(std::getline(want, a));
    const bool more_got = static_cast<bool>(std::getline(got, b));
    ++line;
    ASSERT_EQ(more_want, more_got) << name << " ends at a different line, " << line;
    if (!more_want) break;
    ASSERT_EQ(b, a) << name << " line " << line;
  }
}

TEST(SceneRoad, FiveNodesMatchTheirGoldenRecordsAndTrace) {
  const support::TempDir dir;
  const auto trace_path = dir.path() / "road.jsonl";
  Scene s;
  s.set_trace(*trace::MotionTrace::create(trace_path, trace::Launch{"road", 320, 200, 60, 2}));
  transition::Transition t;
  t.enter = {0.3F, 0.0F};
  t.exit = {0.25F, 0.0F};
  t.enter_pose.opacity = 0.0F;
  t.enter_pose.offset = {0.0F, 12.0F};
  t.exit_pose.scale = 0.9F;
  InsertSpec root;
  root.frame = {0, 0, 320, 200};
  s.insert(NodeId{1}, root, false);
  const auto child = [&](int i) {
    InsertSpec c;
    c.parent = NodeId{1};
    c.frame = {10.0F + 70.0F * static_cast<float>(i), 20, 60, 40};
    c.transition = t;
    return c;
  };
  for (int i = 0; i < 4; ++i) s.insert_delayed(NodeId{2 + static_cast<std::uint64_t>(i)}, child(i), true, 0.05F * static_cast<float>(i));
  s.trace_name(NodeId{3}, "travelling card");

  LayoutAnim travel;
  travel.horizontal = travel.vertical = spring_spec(0.35F, 0.0F);
  travel.travel = true;
  std::string records;
  for (int frame = 0; frame <= 96; ++frame) {
    const double now = frame / 60.0;
    if (frame == 30) s.set_frame_drawn(NodeId{3}, {150, 120, 80, 50}, travel, {});
    if (frame == 42) s.remove(NodeId{4});
    if (frame == 48) s.insert(NodeId{4}, child(2), true);
    if (frame == 60) s.remove(NodeId{5});
    if (frame == 63) {
      InsertSpec back = child(3);
      back.frame.y = 100;
      s.insert(NodeId{5}, back, false);
    }
    if (frame == 72) s.set_reduced_motion(true);
    s.set_time(now);
    const FrameOutput out = s.frame();
    for (const Presented& p : out.presented) records += record_line(frame, p);
    for (const NodeId id : out.removed) records += std::to_string(frame) + " removed " + std::to_string(id.value) + "\n";
  }
  s.set_trace(std::nullopt);
  expect_golden(records, "road_presented.txt");
  const auto trace_text = base::file::read_file(trace_path);
  ASSERT_TRUE(trace_text);
  std::istringstream lines(*trace_text);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(base::json::parse_tree(line).has_value()) << line;
  expect_golden(*trace_text, "road_trace.jsonl");
}

}  // namespace
}  // namespace kivra_motion::scene
