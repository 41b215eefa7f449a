// `tavrin meetings import` of a call recording's gallery, with the fixture models served: a
// 1280 × 720 window of (30, 30, 30) with four 560 × 315 test-pattern tiles, 4 s with a tone,
// made by ffmpeg at test time: two frames a second are analysed (tiles, the fixture detector's
// face and its print), sealed, and fused with the speakers at the meeting's end.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "served_vision_models.hpp"
#include "support/cloud_standin.hpp"
#include "support/keyring_session.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

TEST(VisionImport, AGalleryVideosFramesAreAnalysedAndSealed) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
    GTEST_SKIP() << "ffmpeg and ffprobe come with scripts/setup";
  }
  if (!support::KeyringSession::available()) GTEST_SKIP() << "the keyring comes with scripts/setup";
  support::KeyringSession keyring;
  support::TempDir scratch;
  const fs::path data = scratch.path() / "data";
  const fs::path media = scratch.path() / "media";
  fs::create_directories(data);
  fs::create_directories(media / "tmp");
  fs::create_directories(scratch.path() / "home" / "Documents");
  write_signed_in_account(data);
  write_settings_without_language_detection(data);

  const fs::path video = media / "gallery.mp4";
  support::Launch make;
  make.program = "/usr/bin/ffmpeg";
  make.args = {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=0x1e1e1e:s=1280x720:d=4",
               "-f", "lavfi", "-i", "testsrc2=s=560x315:d=4", "-f", "lavfi", "-i", "sine=d=4",
               "-filter_complex",
               "[1]split=4[a][b][c][d];[0][a]overlay=72:37[p];[p][b]overlay=648:37[q];[q][c]overlay=72:368[r];"
               "[r][d]overlay=648:368[v]",
               "-map", "[v]", "-map", "2", "-pix_fmt", "yuv420p", "-shortest", "file:" + video.string()};
  make.timeout = std::chrono::seconds(120);
  ASSERT_EQ(support::run(make).status, 0);

  ServedVisionModels served(media / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(media / "vision-models.json");
  support::CloudStandIn standin;
  support::Launch launch = tavrin_launch(data, {"meetings", "import", video.string(), "--json"});
  launch.env["TAVRIN_TEST_VISION_MODELS"] = (media / "vision-models.json").string();
  launch.env["TAVRIN_URL"] = standin.url();
  launch.env["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  launch.env["HOME"] = (scratch.path() / "home").string();
  launch.env["XDG_DOCUMENTS_DIR"] = (scratch.path() / "home" / "Documents").string();
  launch.env["TMPDIR"] = (media / "tmp").string();
  launch.unset_env = {"HTTP_PROXY", "http_proxy"};
  launch.timeout = std::chrono::seconds(120);
  const auto run = support::run(launch);
  ASSERT_TRUE(exited_cleanly(run));
  const json reply = json::parse(run.out);
  EXPECT_TRUE(reply["vision_warning"].is_null()) << reply.dump();
  EXPECT_EQ(reply["vision_frames"], 8) << reply.dump();

  // Every frame of the gallery went through the analyzer (a failed frame would have ended the
  // analysis with a warning), was sealed, and was taken by the meeting's end, which reads the
  // file once.
  EXPECT_FALSE(fs::exists(data / "meetings" / reply["id"].get<std::string>() / "vision.sealed"));
}

}  // namespace
