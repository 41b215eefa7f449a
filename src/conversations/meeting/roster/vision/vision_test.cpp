#include "meeting/roster/vision/vision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.hpp"
#include "base/log.hpp"
#include "speaker_id/vault.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::roster::vision {
namespace {

namespace fs = std::filesystem;

FrameObservation frame(std::uint64_t t_ms) {
  FrameObservation f;
  f.t_ms = t_ms;
  f.tiles.push_back(TileObservation{3, Rect{0, 0, 640, 360}, OcrName{"Ilo Varm", 0.9f}, 0.75f, true});
  f.tiles.push_back(TileObservation{4, Rect{640, 0, 640, 360}, std::nullopt, 0.0f, false});
  f.faces.push_back(FaceObservation{Rect{10, 20, 30, 40}, 3, {0.5f, -0.25f}, 0.125f});
  f.faces.push_back(FaceObservation{Rect{1, 2, 3, 4}, std::nullopt, {}, 0.0f});
  return f;
}

TEST(FrameRecords, WrittenCompactAndReadBack) {
  const std::vector<FrameObservation> frames = {frame(500)};
  const std::string text = write_frames(frames).value();
  EXPECT_EQ(text,
            R"([{"t_ms":500,"tiles":[{"tile_id":3,"bbox":{"x":0.0,"y":0.0,"w":640.0,"h":360.0},)"
            R"("ocr_name":{"text":"Ilo Varm","confidence":0.9},"active_score":0.75,"camera_on":true},)"
            R"({"tile_id":4,"bbox":{"x":640.0,"y":0.0,"w":640.0,"h":360.0},"ocr_name":null,"active_score":0.0,"camera_on":false}],)"
            R"("faces":[{"bbox":{"x":10.0,"y":20.0,"w":30.0,"h":40.0},"tile_id":3,"embedding":[0.5,-0.25],"lip_motion":0.125},)"
            R"({"bbox":{"x":1.0,"y":2.0,"w":3.0,"h":4.0},"tile_id":null,"embedding":[],"lip_motion":0.0}]}])");
  EXPECT_EQ(parse_frames(text).value(), frames);
}

TEST(FrameRecords, ReadingRules) {
  const std::string face_box = R"("bbox":[1,2,3,4])";
  struct Row {
    std::string json;
    std::string error;  // start of the message; "" reads
  } rows[] = {
      {R"([{"t_ms":1,"tiles":[],"faces":[{)" + face_box + R"(,"embedding":[1],"lip_motion":0}]}])", ""},
      {R"([{"t_ms":1,"tiles":[],"faces":[{)" + face_box + R"(,"tile_id":null,"embedding":[1],"lip_motion":0}]}])", ""},
      {R"([{"t_ms":1,"tiles":[{"tile_id":1,)" + face_box + R"(,"active_score":1,"camera_on":false,"new":1}],"faces":[]}])", ""},
      {R"([{"t_ms":1,"tiles":[{"tile_id":1,)" + face_box + R"(,"camera_on":false}],"faces":[]}])", "missing field `active_score`"},
      {R"([{"t_ms":1,"tiles":[{)" + face_box + R"(,"active_score":1,"camera_on":false}],"faces":[]}])", "missing field `tile_id`"},
      {R"([{"t_ms":1,"tiles":[{"tile_id":4294967296,)" + face_box + R"(,"active_score":1,"camera_on":false}],"faces":[]}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"t_ms":1,"tiles":[],"faces":[{)" + face_box + R"(,"embedding":[1]}]}])", "missing field `lip_motion`"},
      {R"([{"t_ms":1,"faces":[]}])", "missing field `tiles`"},
      {R"([{"at_ms":1,"tiles":[],"faces":[]}])", "missing field `t_ms`"},
      {R"([{"t_ms":1,"t_ms":2,"tiles":[],"faces":[]}])", "duplicate field `t_ms`"},
      {R"([] [])", "trailing characters"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const Row& row : rows) {
    auto got = parse_frames(row.json);
    if (row.error.empty()) {
      EXPECT_TRUE(got) << row.json << ": " << got.error().message();
      if (got && !got->front().faces.empty()) EXPECT_FALSE(got->front().faces[0].tile_id) << row.json;
    } else {
      ASSERT_FALSE(got) << row.json;
      EXPECT_EQ(got.error().message().rfind(row.error, 0), 0u) << row.json << ": " << got.error().message();
    }
  }
}

TEST(KeptFaceRecords, ClustersByTrackAndSpeaker) {
  KeptFaces faces;
  faces.speakers[kept_face_key("system", "SPEAKER_01")] = {"sface-2021dec", {0.5f}, 4};
  faces.speakers[kept_face_key("microphone", "A")] = {"sface-2021dec", {std::numeric_limits<float>::infinity()}, 1};
  const std::string text = write_kept_faces(faces).value();
  EXPECT_EQ(text, R"({"speakers":{"microphone:A":{"model_version":"sface-2021dec","embedding":[null],"observations":1},)"
                  R"("system:SPEAKER_01":{"model_version":"sface-2021dec","embedding":[0.5],"observations":4}}})");
  EXPECT_EQ(parse_kept_faces(R"({"speakers":{"s:A":{"model_version":"m","embedding":[1]}}})").error().message(),
            "missing field `observations`");
  EXPECT_EQ(parse_kept_faces(R"({"speakers":{}})").value(), KeptFaces{});

  const speaker_id::library::Origin origin = speaker_id::library::MeetingOrigin{"m1", "system", "SPEAKER_01"};
  const auto candidate = face_candidate(faces.speakers.at("system:SPEAKER_01"), origin, 99);
  EXPECT_EQ(candidate, (speaker_id::library::FaceCandidate{"sface-2021dec", {0.5f}, 4, 99, origin}));
}

class VisionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    speaker_id::keystore::install_store_for_tests(store_);
    fs::create_directories(meeting_);
  }
  void TearDown() override { speaker_id::keystore::install_store_for_tests(nullptr); }

  std::shared_ptr<speaker_id::keystore::MemoryStore> store_ = std::make_shared<speaker_id::keystore::MemoryStore>();
  support::TempDir data_;
  fs::path meeting_ = data_ / "meetings" / "m1";
};

TEST_F(VisionFiles, ObservationsAreSealedAndTakenOnce) {
  EXPECT_TRUE(save_vision(meeting_, "m1", data_.path(), {}));  // nothing there, nothing to delete
  EXPECT_FALSE(take_vision(meeting_, "m1", data_.path()));
  EXPECT_EQ(store_->reads(), 0);

  const std::vector<FrameObservation> frames = {frame(0), frame(500)};
  ASSERT_TRUE(save_vision(meeting_, "m1", data_.path(), frames));
  EXPECT_EQ(support::read_file(meeting_ / "vision.sealed").substr(0, 4), "QSV1");
  EXPECT_EQ(take_vision(meeting_, "m1", data_.path()), frames);
  EXPECT_FALSE(fs::exists(meeting_ / "vision.sealed"));
  EXPECT_FALSE(take_vision(meeting_, "m1", data_.path()));

  ASSERT_TRUE(save_vision(meeting_, "m1", data_.path(), frames));
  ASSERT_TRUE(save_vision(meeting_, "m1", data_.path(), {}));
  EXPECT_FALSE(fs::exists(meeting_ / "vision.sealed"));
}

TEST_F(VisionFiles, AnotherMeetingsObservationsAreLoggedAndLeftAlone) {
  ASSERT_TRUE(save_vision(meeting_, "m1", data_.path(), {frame(1)}));
  const fs::path other = data_ / "meetings" / "m2";
  fs::create_directories(other);
  fs::copy_file(meeting_ / "vision.sealed", other / "vision.sealed");
  base::log::Capture log;
  EXPECT_FALSE(take_vision(other, "m2", data_.path()));
  auto warned = log.find("could not read a meeting's visual observations");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "tavrin::meeting::roster::vision");
  EXPECT_EQ(warned[0].field("meeting"), "m2");
  EXPECT_NE(warned[0].field("error").value_or("").find("sealed with another key"), std::string::npos);
  EXPECT_TRUE(fs::exists(other / "vision.sealed"));

  // One that opens but does not read stays too.
  auto key = speaker_id::vault::existing_key(data_.path()).value().value();
  ASSERT_TRUE(speaker_id::vault::seal(other / "vision.sealed", *key, "meeting-vision:m2", R"([{"t_ms":1}])"));
  EXPECT_FALSE(take_vision(other, "m2", data_.path()));
  EXPECT_EQ(log.find("could not read a meeting's visual observations").size(), 2u);
  EXPECT_TRUE(fs::exists(other / "vision.sealed"));
}

TEST_F(VisionFiles, LiveVisionSealsThroughItsInjectedSave) {
  support::ScopedEnv data_env("TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string());
  namespace live = ::tavrin::vision::live;
  live::StartServices services;
  services.enabled = [](bool) { return true; };
  services.data_folder = [this]() -> base::Result<fs::path> { return data_.path(); };
  services.watch_call = [](const live::Hints&, live::Clock::time_point, const std::atomic<bool>& stop) {
    std::vector<FrameObservation> out;
    while (!stop.load() || out.size() < 2) out.push_back(frame(out.size() * 500));
    return live::Watched{std::move(out), std::nullopt};
  };
  auto watcher = live::start_watcher(false, std::nullopt, std::nullopt, live::Clock::now(), services);
  ASSERT_TRUE(watcher);
  live::finish_watcher(std::move(*watcher), meeting_, "m1", live_save());
  auto taken = take_vision(meeting_, "m1", data_.path());
  ASSERT_TRUE(taken);
  EXPECT_GE(taken->size(), 2u);
  EXPECT_EQ((*taken)[1].t_ms, 500u);
}

TEST_F(VisionFiles, KeptFacesAreSealedAndLoaded) {
  EXPECT_EQ(load_kept_faces(meeting_, "m1", data_.path()).value(), KeptFaces{});
  KeptFaces faces;
  faces.speakers["system:A"] = {"sface-2021dec", {1.0f, 0.0f}, 7};
  ASSERT_TRUE(save_kept_faces(meeting_, "m1", data_.path(), faces));
  EXPECT_EQ(load_kept_faces(meeting_, "m1", data_.path()).value(), faces);
  auto other = load_kept_faces(meeting_, "m9", data_.path());
  ASSERT_FALSE(other);
  ASSERT_TRUE(save_kept_faces(meeting_, "m1", data_.path(), KeptFaces{}));
  EXPECT_FALSE(fs::exists(meeting_ / "faceprints.sealed"));

  ASSERT_TRUE(speaker_id::vault::seal(meeting_ / "faceprints.sealed", speaker_id::vault::Key(), "meeting-faces:m1", "{}"));
  const fs::path lost_data = data_ / "elsewhere";
  auto lost = load_kept_faces(meeting_, "m1", lost_data);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(), "Their key is missing from the system keyring");
}

}  // namespace
}  // namespace tavrin::meeting::roster::vision
