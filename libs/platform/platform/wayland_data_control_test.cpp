// The data-control clipboard against a real headless sway: what one connection sets, another
// connection and wl-clipboard's tools read back type by type and byte for byte, each send is seen,
// and a read keeps to its caps.

#include "platform/wayland_data_control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/sway_test.hpp"
#include "support/wayland_desktop.hpp"

namespace platform::wayland_data_control {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A PNG's signature and a few bytes that are not text: NUL, high bytes, a lone CR.
const std::vector<std::uint8_t> kPicture = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0x00, 0xff, 0xfe, 0x00, '\r', 0x80};

class WaylandDataControl : public waylandtest::OnSway {
 protected:

  // wl-paste inside the desktop, as another application reads the clipboard.
  support::Outcome wl_paste(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"wl-paste"};
    argv.insert(argv.end(), args.begin(), args.end());
    return desktop_->run(argv);
  }

};

TEST_F(WaylandDataControl, WhatOneConnectionSetsAnotherReadsInEveryTypeAndWlPasteToo) {
  std::atomic<int> sends{0};
  auto owner = Clipboard::open([&](const std::string&) { ++sends; });
  ASSERT_TRUE(owner) << owner.error().alternate();
  auto reader = Clipboard::open();
  ASSERT_TRUE(reader) << reader.error().alternate();

  const auto before = (*reader)->change_count();
  ASSERT_TRUE(before) << before.error().alternate();
  const std::vector<Format> formats = {{"text/plain;charset=utf-8", bytes("Tere, maailm: привет")},
                                       {"text/html", bytes("<b>Tere</b>")},
                                       {"image/png", kPicture},
                                       {"application/x-empty", {}}};
  ASSERT_TRUE((*owner)->own(formats));
  // The owner's own count has moved once it returns; the other connection's once it asks.
  EXPECT_GT(*(*owner)->change_count(), 0);
  EXPECT_GT(*(*reader)->change_count(), *before);

  auto read = (*reader)->read();
  ASSERT_TRUE(read) << read.error().alternate();
  EXPECT_TRUE(read->owned);
  EXPECT_TRUE(read->refused.empty());
  ASSERT_EQ(read->formats.size(), formats.size());
  for (std::size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(read->formats[i].mime_type, formats[i].mime_type);
    EXPECT_EQ(read->formats[i].data, formats[i].data) << formats[i].mime_type;
  }
  EXPECT_EQ(sends.load(), static_cast<int>(formats.size()));

  // The owner reads its own selection too: it serves the reads while it waits for them.
  auto own_read = (*owner)->read();
  ASSERT_TRUE(own_read) << own_read.error().alternate();
  EXPECT_EQ(own_read->formats.size(), formats.size());

  const auto types = wl_paste({"--list-types"});
  EXPECT_EQ(types.out, "text/plain;charset=utf-8\ntext/html\nimage/png\napplication/x-empty\n") << types.err;
  const auto picture = wl_paste({"--type", "image/png"});
  EXPECT_EQ(picture.out, std::string(kPicture.begin(), kPicture.end())) << picture.err;
}

TEST_F(WaylandDataControl, ASelectionOfAnotherClientIsReadAndAnEmptyOneClears) {
  auto clipboard = Clipboard::open();
  ASSERT_TRUE(clipboard) << clipboard.error().alternate();
  // wl-copy's server keeps its output open: it is sent away, so that the run ends with wl-copy.
  ASSERT_EQ(desktop_->run({"sh", "-c", "printf 'P\\0\\377' | wl-copy --type image/png >/dev/null 2>&1"}).status, 0);
  Selection read;
  ASSERT_TRUE(support::eventually([&] {
    auto now = (*clipboard)->read();
    if (now) read = std::move(*now);
    return now && read.owned;
  }, 30s));
  ASSERT_EQ(read.formats.size(), 1u);
  EXPECT_EQ(read.formats[0].mime_type, "image/png");
  EXPECT_EQ(read.formats[0].data, (std::vector<std::uint8_t>{'P', 0, 0xff}));

  // wl-copy's server ends once its selection is replaced; nothing set, nothing left.
  ASSERT_TRUE((*clipboard)->own({}));
  auto cleared = (*clipboard)->read();
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->owned);
  EXPECT_NE(wl_paste({"--list-types"}).status, 0);
}

TEST_F(WaylandDataControl, ATypePastItsCapIsLeftOutAndTheRestRead) {
  auto owner = Clipboard::open();
  auto reader = Clipboard::open();
  ASSERT_TRUE(owner && reader);
  ASSERT_TRUE((*owner)->own({{"text/plain", bytes("short")}, {"image/png", std::vector<std::uint8_t>(300000, 7)}}));
  ReadLimits limits;
  limits.max_bytes = 100000;
  auto read = (*reader)->read(limits);
  ASSERT_TRUE(read) << read.error().alternate();
  ASSERT_EQ(read->formats.size(), 1u);
  EXPECT_EQ(read->formats[0].mime_type, "text/plain");
  EXPECT_EQ(read->refused, std::vector<std::string>{"image/png"});
}

TEST(WaylandDataControlOpen, OutsideAWaylandSessionSaysWhy) {
  support::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  support::ScopedEnv x11("XDG_SESSION_TYPE", "x11");
  auto clipboard = Clipboard::open();
  ASSERT_FALSE(clipboard);
  EXPECT_EQ(clipboard.error().alternate(), "could not reach the Wayland clipboard: this is not a Wayland session");
}

}  // namespace
}  // namespace platform::wayland_data_control
