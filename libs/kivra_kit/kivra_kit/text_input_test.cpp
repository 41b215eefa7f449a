#include "kivra_kit/text_input.hpp"

#include <gtest/gtest.h>

#include "kivra/el/input_spec.hpp"
#include "kivra_kit/widget_test.hpp"
#include "kivra_layout/style/style.hpp"

namespace kivra_kit::text_input {
namespace {

using kivra::edit::TextEdit;
using kivra::el::El;
using kit::Kit;
using testing::find;

kivra_layout::style::Style style_of(const El& e) { return e.style.to_style(); }
std::optional<std::string> help_of(const El& e) { return e.rare ? e.rare->help_text : std::nullopt; }

// A modifier that marks the element, to see whether it was applied.
kivra::el::Modifier marking(const char* name) {
  return [name](El e) { return std::move(e).help(name); };
}

TEST(KitTextInput, SizesButtonsAndStates) {
  const Kit kit = Kit::neutral(false);
  const float line = kit.field().input.resolved_line_height();
  const El plain = TextInput(TextEdit("hi")).build(kit);
  EXPECT_EQ(style_of(plain).width, kivra_layout::style::Length::points(280.0F));
  EXPECT_EQ(style_of(plain).height.value, std::max(line + 12.0F, 28.0F));
  TextInput tall(TextEdit("hi"));
  tall.tall = true;
  EXPECT_GE(style_of(std::move(tall).build(kit)).height.value, 32.0F);
  TextInput sized(TextEdit("hi"));
  sized.height = 4.0F;
  EXPECT_EQ(style_of(std::move(sized).build(kit)).height.value, line) << "never lower than a line";
  ASSERT_NE(find(plain, "input"), nullptr);
  EXPECT_TRUE(find(plain, "input")->input_record->single_line);
  EXPECT_EQ(find(plain, "action"), nullptr);

  TextEdit secret("pw");
  secret.set_secure(true);
  TextInput copy(secret);
  copy.copyable = true;
  EXPECT_EQ(find(std::move(copy).build(kit), "action"), nullptr) << "a secure field offers no Copy";
  TextInput clear(secret);
  clear.clearable = true;
  const El cleared = std::move(clear).build(kit);
  ASSERT_NE(find(cleared, "action"), nullptr);
  EXPECT_EQ(find(cleared, "action")->label_text, "Clear");
  TextInput copyable(TextEdit("x"));
  copyable.copyable = true;
  EXPECT_EQ(find(std::move(copyable).build(kit), "action")->label_text, "Copy");

  TextInput off(TextEdit("x"));
  off.state = kDisabled;
  off.modifiers.push_back(marking("modified"));
  off.handlers.push_back(marking("handled"));
  const El disabled = std::move(off).build(kit);
  const El* input = find(disabled, "input");
  EXPECT_TRUE(input->a11y.disabled);
  EXPECT_EQ(disabled.visual.opacity, 0.5F);
  TextInput on(TextEdit("x"));
  on.handlers.push_back(marking("handled"));
  EXPECT_EQ(help_of(*find(std::move(on).build(kit), "input")), "handled") << "an enabled field applies its handlers";
  EXPECT_EQ(help_of(*input), "modified") << "a disabled one its modifiers only";
}

TEST(KitTextInput, LabelsFallBackToThePlaceholder) {
  const Kit kit = Kit::neutral(false);
  struct Case {
    std::optional<std::string> label;
    std::string placeholder;
    std::optional<std::string> shown;
  };
  for (const Case& c : {Case{std::nullopt, "Search", "Search"}, Case{std::string(), "Search", "Search"},
                        Case{std::string("Name"), "Search", "Name"}, Case{std::nullopt, "", std::nullopt}}) {
    TextInput field(TextEdit(""));
    field.label = c.label;
    field.placeholder = c.placeholder;
    const El built = std::move(field).build(kit);
    const El* input = find(built, "input");
    EXPECT_EQ(input->label_text, c.shown) << c.placeholder;
    EXPECT_EQ(input->input_record->placeholder, c.placeholder);
  }
}

TEST(KitTextArea, RowsLimitsAndGrowth) {
  const Kit kit = Kit::neutral(false);
  const auto min_height = [](const El& e) { return style_of(e).min_height.value; };
  EXPECT_EQ(min_height(TextArea(TextEdit("")).build(kit)), 80.0F);
  TextArea six(TextEdit(""));
  six.rows = 6;
  EXPECT_EQ(min_height(std::move(six).build(kit)), 121.0F);

  TextArea limited(TextEdit(""));
  limited.max_height = 100.0F;
  const El scrolled = std::move(limited).build(kit);
  const El* scroll = find(scrolled, "scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(style_of(*scroll).max_height.value, 84.0F);
  EXPECT_EQ(style_of(*scroll).min_height.value, 64.0F);
  EXPECT_GE(min_height(scrolled), 80.0F);
  EXPECT_TRUE(find(scrolled, "input")->input_record->scrolled_by_parent);

  const TextArea grown = TextArea(TextEdit("")).auto_grow(0, 0);
  EXPECT_EQ(grown.grow_rows, (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(TextArea(TextEdit("")).auto_grow(2, 1).grow_rows, (std::pair<std::size_t, std::size_t>{2, 2}));
}

}  // namespace
}  // namespace kivra_kit::text_input
