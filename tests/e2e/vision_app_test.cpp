// The desktop app and the vision models: `tavrin app --hidden` under an X server and a sound
// server of the test's own fetches the seven model files at start-up while speakers are to be
// recognised by sight, from a model host of the test's own, and only what is missing or broken.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "app_with_sound.hpp"
#include "served_vision_models.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class VisionModelsInTheApp : public AppWithSound {
 protected:
  void write_settings(bool visual, bool camera) {
    support::write_file(data / "settings.json",
                        std::string(R"({"language_detection": false, "meetings": {"speaker_recognition": true, )") +
                            R"("visual_speaker_id": )" + (visual ? "true" : "false") + R"(, "webcam_speaker_id": )" +
                            (camera ? "true" : "false") + "}}");
  }
  support::Launch app_launch() {
    auto l = launch({"app", "--hidden"});
    l.env["TAVRIN_TEST_VISION_MODELS"] = (data / "models.json").string();
    return l;
  }
  std::string log() const { return support::read_file(data / "logs" / "process.log"); }
  fs::path models() const { return data / "models" / "vision"; }
  bool all_in_place(const ServedVisionModels& served) const {
    for (const auto& [name, size] : served.sizes()) {
      std::error_code error;
      if (fs::file_size(models() / name, error) != size || error) return false;
    }
    return true;
  }
  // Starts the app, waits until it runs and `done` holds, and quits it.
  void run_app_until(const std::function<bool()>& done, const char* what) {
    support::Child app(app_launch());
    ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
    EXPECT_TRUE(support::eventually(done, 30s)) << what << "\n" << log();
    app.signal(SIGTERM);
    app.wait(30s);
  }
};

TEST_F(VisionModelsInTheApp, StartUpFetchesWhatIsMissingWhileVisualIdentificationIsOn) {
  ServedVisionModels served(data / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(data / "models.json");
  write_settings(true, false);
  run_app_until([&] { return all_in_place(served) && log().find("downloaded local vision speaker ID models") != std::string::npos; },
                "the seven files and the log line");

  // Both switches off: a missing file stays missing.
  fs::remove(models() / "sface.onnx");
  write_settings(false, false);
  run_app_until([&] { return log().find("desktop event loop running") != std::string::npos; }, "the app's start");
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(models() / "sface.onnx"));

  // The camera switch alone is reason enough: the missing file comes, the others stay as they were.
  const auto before = fs::last_write_time(models() / "yunet.onnx");
  write_settings(false, true);
  run_app_until([&] { return all_in_place(served); }, "the missing file");
  EXPECT_EQ(fs::last_write_time(models() / "yunet.onnx"), before);
}

TEST_F(VisionModelsInTheApp, AHostThatIsDownIsOnlyLogged) {
  ServedVisionModels served(data / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(data / "models.json");
  served.stop();
  write_settings(true, false);
  run_app_until([&] { return log().find("could not download local vision models") != std::string::npos; },
                "the warning");
  EXPECT_FALSE(fs::exists(models() / "yunet.onnx"));
}

}  // namespace
