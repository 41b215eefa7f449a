#include <gtest/gtest.h>

#include <map>

#include "marvex_capture/ax.hpp"

namespace marvex_capture::ax {
namespace {

using namespace std::chrono_literals;

// A scripted element tree: each element has a process, its text attributes, a parent, a window
// and a frame; the deepest element holding a point is the one there.
struct Node {
  std::int32_t pid = 0;
  std::map<std::string, std::string, std::less<>> texts;
  int parent = -1;
  int window = -1;
  double x = 0, y = 0, width = 0, height = 0;
};

class Tree final : public Accessibility {
 public:
  std::vector<Node> nodes;
  // Where the system-wide element answers for a point; none: the deepest element of any process.
  std::optional<int> system_answer;
  std::shared_ptr<Element> system_wide() override { return std::make_shared<Scripted>(this, -1); }
  std::shared_ptr<Element> application(std::int32_t pid) override {
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].pid == pid && nodes[i].parent < 0) return std::make_shared<Scripted>(this, static_cast<int>(i));
    return nullptr;
  }

  int depth(int id) const {
    int d = 0;
    for (int at = nodes[static_cast<std::size_t>(id)].parent; at >= 0; at = nodes[static_cast<std::size_t>(at)].parent) ++d;
    return d;
  }
  bool below(int id, int root) const {
    for (int at = id; at >= 0; at = nodes[static_cast<std::size_t>(at)].parent)
      if (at == root) return true;
    return root < 0;
  }

  class Scripted final : public Element {
   public:
    Scripted(Tree* tree, int id) : tree_(tree), id_(id) {}
    std::optional<std::int32_t> pid() override {
      if (id_ < 0) return std::nullopt;
      return node().pid;
    }
    std::optional<std::string> text(std::string_view attribute) override {
      if (id_ < 0) return std::nullopt;
      const auto it = node().texts.find(attribute);
      if (it == node().texts.end()) return std::nullopt;
      return it->second;
    }
    std::shared_ptr<Element> element(std::string_view attribute) override {
      if (id_ < 0) return nullptr;
      const int to = attribute == "AXParent" ? node().parent : attribute == "AXWindow" ? node().window : -1;
      return to >= 0 ? std::make_shared<Scripted>(tree_, to) : nullptr;
    }
    std::shared_ptr<Element> element_at(double x, double y) override {
      if (id_ < 0 && tree_->system_answer) return std::make_shared<Scripted>(tree_, *tree_->system_answer);
      int best = -1;
      for (std::size_t i = 0; i < tree_->nodes.size(); ++i) {
        const Node& n = tree_->nodes[i];
        const int id = static_cast<int>(i);
        if (x < n.x || x > n.x + n.width || y < n.y || y > n.y + n.height || !tree_->below(id, id_)) continue;
        if (best < 0 || tree_->depth(id) > tree_->depth(best)) best = id;
      }
      return best >= 0 ? std::make_shared<Scripted>(tree_, best) : nullptr;
    }

   private:
    const Node& node() const { return tree_->nodes[static_cast<std::size_t>(id_)]; }
    Tree* tree_;
    int id_;
  };
};

constexpr std::int32_t kOwn = 1;
constexpr std::int32_t kOther = 42;

// Another application's window at (0, 0, 400, 300) holding a button "Save" with an icon inside,
// a link around a group around an image, and a search field; the app's own overlay lies over
// the button.
class HitTest : public ::testing::Test {
 protected:
  HitTest() {
    tree_.nodes = {
        {kOther, {{"AXRole", "AXApplication"}}, -1, -1, 0, 0, 400, 300},                                    // 0
        {kOther, {{"AXRole", "AXWindow"}, {"AXDocument", "file:///Users/a/My%20Report.pdf"}}, 0, 1, 0, 0, 400, 300},  // 1
        {kOther, {{"AXRole", "AXButton"}, {"AXRoleDescription", "button"}, {"AXTitle", "Save"},
                  {"AXIdentifier", "save-button"}}, 1, 1, 10, 10, 100, 40},                                  // 2
        {kOther, {{"AXRole", "AXStaticText"}, {"AXValue", "Save"}}, 2, 1, 20, 20, 40, 20},                   // 3
        {kOther, {{"AXRole", "AXLink"}, {"AXRoleDescription", "link"}, {"AXTitle", "Home"}}, 1, 1, 200, 10, 100, 100},  // 4
        {kOther, {{"AXRole", "AXGroup"}}, 4, 1, 210, 20, 80, 80},                                            // 5
        {kOther, {{"AXRole", "AXImage"}, {"AXDescription", "logo"}}, 5, 1, 220, 30, 40, 40},                  // 6
        {kOther, {{"AXRole", "AXTextField"}, {"AXRoleDescription", "text field"}, {"AXValue", "my secret"},
                  {"AXPlaceholderValue", "Search"}}, 1, 1, 10, 200, 200, 30},                                // 7
        {kOwn, {{"AXRole", "AXApplication"}}, -1, -1, 0, 0, 1000, 1000},                                     // 8
        {kOwn, {{"AXRole", "AXButton"}, {"AXTitle", "Paste"}}, 8, -1, 0, 0, 1000, 1000},                     // 9
    };
    windows_ = {
        {"Tavrin", "overlay", 0, 0, 150, 100, 1.0, 9, kOwn, 101},
        {"Editor", "Report", 0, 0, 400, 300, 1.0, 5, kOther, 0},
    };
  }
  std::optional<Hit> at(double x, double y) {
    HitContext context{&tree_, [this] { return windows_; }, kOwn};
    if (clock_) context.now = [this] { return clock_(); };
    return hit_test_with(context, x, y);
  }
  Tree tree_;
  std::vector<window_log::RawWindow> windows_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
};

TEST_F(HitTest, TheAppsOwnWindowsAndWhatLiesUnderThem) {
  // The own overlay (layer 101) is looked through to the other application's button.
  tree_.system_answer = 9;
  auto hit = at(50, 30);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, "button");
  EXPECT_EQ(hit->label, "Save");
  EXPECT_EQ(hit->identifier, "save-button");
  EXPECT_EQ(hit->document, "My Report.pdf");
  EXPECT_EQ(hit->on_text(), "button “Save” #save-button in My Report.pdf");

  // An own normal window (layer 0) in front keeps the app's own element.
  windows_[0].layer = 0;
  hit = at(50, 30);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, "button");  // from "AXButton", no role description
  EXPECT_EQ(hit->label, "Paste");

  // No window holds the point, or only invisible ones: no hit.
  EXPECT_FALSE(at(900, 900));
  windows_[0].alpha = 0.01;
  windows_[1].alpha = 0.0;
  EXPECT_FALSE(at(50, 30));
}

TEST_F(HitTest, TextAndPicturesNameTheirControlAndInputsTheirPlaceholder) {
  struct Case {
    double x, y;
    std::string kind;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {30, 25, "button", "Save"},      // static text inside the button
      {230, 40, "link", "Home"},       // an image two levels below a link
      {50, 210, "text field", "Search"},  // the placeholder, never what was typed
  };
  for (const auto& c : cases) {
    const auto hit = at(c.x, c.y);
    ASSERT_TRUE(hit) << c.kind;
    EXPECT_EQ(hit->kind, c.kind);
    EXPECT_EQ(hit->label, c.label) << c.kind;
  }
  // Three levels are too far to climb: the image stays an image.
  tree_.nodes[5].texts["AXRole"] = "AXGroup";
  tree_.nodes.push_back({kOther, {{"AXRole", "AXGroup"}}, 6, 1, 225, 35, 20, 20});
  tree_.nodes.push_back({kOther, {{"AXRole", "AXImage"}}, 10, 1, 228, 38, 5, 5});
  EXPECT_EQ(at(230, 40)->kind, "image");
}

TEST_F(HitTest, LabelsAreClippedAndBlankOnesPassedOver) {
  auto& title = tree_.nodes[2].texts["AXTitle"];
  title = std::string(60, 'a');
  EXPECT_EQ(at(50, 50)->label, std::string(60, 'a'));
  title = std::string(61, 'a');
  EXPECT_EQ(at(50, 50)->label, std::string(59, 'a') + "…");
  title = "  \t ";
  tree_.nodes[2].texts["AXDescription"] = "Saves the file";
  EXPECT_EQ(at(50, 50)->label, "Saves the file");
}

// Once 250 ms are spent no optional read starts: the kind is there, the label is not.
TEST_F(HitTest, ASpentBudgetLeavesTheOptionalReadsOut) {
  auto now = std::chrono::steady_clock::now();
  int calls = 0;
  clock_ = [&] { return now + (++calls > 1 ? 300ms : 0ms); };
  const auto hit = at(50, 50);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, "button");
  EXPECT_FALSE(hit->label);
  EXPECT_FALSE(hit->identifier);
  EXPECT_FALSE(hit->document);
}

TEST(DocumentName, TheFileNameOfAnAddress) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///Users/a/My%20Report.pdf", "My Report.pdf"},
      {"file:///Users/a/Reports/", "Reports"},
      {"file:///Users/a/100%zz.txt", "100%zz.txt"},
      {"https://example.com/a/b%2Bc", "b+c"},
      {"a%+9b", "a b"},  // a tab, which the clip makes one space
      {"x%4", "x%4"},
      {"file:///", std::nullopt},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(document_name(url), name) << url;
}

TEST(AtspiRoles, RolesTheHitTestKnowsAndTheRestByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"push button", "AXButton"},      {"label", "AXStaticText"},  {"image", "AXImage"},
      {"panel", "AXGroup"},             {"entry", "AXTextField"},   {"password text", "AXSecureTextField"},
      {"page tab list", "AXPageTabList"}, {"frame", "AXFrame"},
  };
  for (const auto& [atspi, role] : cases) EXPECT_EQ(role_of_atspi(atspi), role) << atspi;
}

}  // namespace
}  // namespace marvex_capture::ax
