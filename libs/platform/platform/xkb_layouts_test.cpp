#include "platform/xkb_layouts.hpp"

#include <gtest/gtest.h>

namespace platform::xkb {
namespace {

TEST(XkbLayouts, DescriptionsOfLayoutsAndVariantsNameTheirLayout) {
  const std::string catalogue = R"(<xkbConfigRegistry version="1.1">
  <modelList><model><configItem><name>pc105</name><description>Generic 105-key PC</description></configItem></model></modelList>
  <layoutList>
    <layout>
      <configItem>
        <name>de</name>
        <shortDescription>de</shortDescription>
        <description>German</description>
      </configItem>
      <variantList>
        <variant><configItem><name>neo</name><description>German (Neo 2)</description></configItem></variant>
      </variantList>
    </layout>
    <layout>
      <configItem><name>gb</name><description>English (UK, Macintosh &amp; Dvorak)</description></configItem>
    </layout>
    <layout>
      <configItem><name>de2</name><description>German</description></configItem>
    </layout>
  </layoutList>
  <optionList><group><configItem><name>grp</name><description>Switching to another layout</description></configItem></group></optionList>
</xkbConfigRegistry>)";
  EXPECT_EQ(layout_names_by_description(catalogue), (std::map<std::string, std::string>{
                                                         {"English (UK, Macintosh & Dvorak)", "gb"},
                                                         {"German", "de"},
                                                         {"German (Neo 2)", "de"},
                                                     }));
}

}  // namespace
}  // namespace platform::xkb
