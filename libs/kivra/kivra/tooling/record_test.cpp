#include "kivra/tooling/record.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/file.hpp"
#include "base/process.hpp"
#include "kivra/render/offscreen.hpp"
#include "support/temp_dir.hpp"

namespace kivra::tooling::record {
namespace {

// PATH for the test's duration.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

Frame frame_of(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  Frame f(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return f;
}

TEST(FrameWriter, FfmpegArgumentsByContainer) {
  const auto mp4 = ffmpeg_arguments("out.MP4", 101, 51, 29.97);
  ASSERT_TRUE(mp4);
  EXPECT_EQ(std::vector<std::string>(mp4->begin(), mp4->begin() + 16),
            (std::vector<std::string>{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo",
                                      "-pix_fmt", "rgba", "-s", "101x51", "-r", "29.97", "-i", "-"}));
  EXPECT_EQ((*mp4)[17], "libx264");
  EXPECT_EQ(mp4->back(), "out.MP4");
  EXPECT_EQ(ffmpeg_arguments("-x.mp4", 2, 2, 60)->back(), "./-x.mp4");
  EXPECT_EQ(ffmpeg_arguments("/tmp/-x.webm", 2, 2, 60)->back(), "/tmp/-x.webm");
  EXPECT_EQ((*ffmpeg_arguments("a.mov", 2, 2, 60))[17], "prores_ks");
  for (const char* bad : {"out.mkv", "out"}) {
    EXPECT_EQ(ffmpeg_arguments(bad, 2, 2, 60).error().message(), std::string("--video ") + bad + ": use a .mp4, .mov or .webm file");
  }
  EXPECT_EQ(fps_text(60), "60");
}

TEST(FrameWriter, PngFilesMatchOneByOneWritesAndReportTheirFailures) {
  support::TempDir dir;
  {
    Writer writer(7, 5);
    for (int i = 0; i < 12; ++i) {
      ASSERT_TRUE(writer.png(dir.path() / "d" / ("frame_" + std::to_string(i) + ".png"), frame_of(7, 5, i)));
    }
    ASSERT_TRUE(writer.finish());
    EXPECT_TRUE(writer.finish()) << "finishing twice does nothing";
  }
  for (int i = 0; i < 12; ++i) {
    const auto alone = dir.path() / ("alone_" + std::to_string(i) + ".png");
    ASSERT_TRUE(render::write_png(alone, 7, 5, frame_of(7, 5, i)));
    EXPECT_EQ(base::file::read_file(alone).value(),
              base::file::read_file(dir.path() / "d" / ("frame_" + std::to_string(i) + ".png")).value())
        << i;
  }
  Writer failing(2, 2);
  std::ofstream(dir.path() / "file") << "x";
  const auto blocked = dir.path() / "file" / "f.png";
  ASSERT_TRUE(failing.png(blocked, frame_of(2, 2, 0)));
  const auto finished = failing.finish();
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().message().starts_with(blocked.string() + ": ")) << finished.error().message();

  Writer checked(2, 2);
  EXPECT_EQ(checked.png(dir.path() / "short.png", Frame(15)).error().message(),
            (dir.path() / "short.png").string() + ": frame is 15 bytes, expected 16");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "short.png"));
  EXPECT_TRUE(checked.frame(Frame(3))) << "a frame with no video started is dropped";

  ::testing::internal::CaptureStderr();
  {
    Writer dropped(2, 2);
    ASSERT_TRUE(dropped.png(blocked, frame_of(2, 2, 0)));
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("kivra: " + blocked.string() + ": ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
}

TEST(FrameWriter, FfmpegOnPath) {
  support::TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  {
    ScopedPath empty(bin.string());
    Writer writer(2, 2);
    EXPECT_EQ(writer.video(dir.path() / "v.mp4", 60).error().message(),
              "--video needs ffmpeg on PATH (macOS: brew install ffmpeg; Debian/Ubuntu: apt install ffmpeg)");
  }
  // A fake ffmpeg records its arguments and exits at once.
  const auto fake = bin / "ffmpeg";
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir.path() / "argv").string() << "\"\nexit 1\n";
  ::chmod(fake.c_str(), 0755);
  ScopedPath only_fake(bin.string() + ":/usr/bin:/bin");
  Writer writer(64, 64);
  ASSERT_TRUE(writer.video(dir.path() / "new" / "dir" / "out.webm", 30));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new" / "dir"));
  std::expected<void, Error> sent;
  for (int i = 0; i < 1000 && sent; ++i) sent = writer.frame(frame_of(64, 64, 1));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().message().starts_with("ffmpeg stopped reading frames (")) << sent.error().message();
  EXPECT_TRUE(sent.error().message().ends_with("; exit status 1); see its message above")) << sent.error().message();
  const auto argv = base::file::read_file(dir.path() / "argv").value_or("");
  EXPECT_NE(argv.find("libvpx-vp9\n"), std::string::npos) << argv;
  EXPECT_TRUE(argv.ends_with((dir.path() / "new" / "dir" / "out.webm").string() + "\n")) << argv;
  // A container ffmpeg is not asked for starts no ffmpeg at all.
  std::filesystem::remove(dir.path() / "argv");
  for (const char* bad : {"out.mkv", "out"}) {
    Writer refused(2, 2);
    EXPECT_EQ(refused.video(dir.path() / bad, 60).error().message(),
              "--video " + (dir.path() / bad).string() + ": use a .mp4, .mov or .webm file");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "argv")) << "no child started";
  // A relative path that starts with "-" reaches ffmpeg as a path, not as an option.
  Writer dashed(2, 2);
  ASSERT_TRUE(dashed.video("-x.mp4", 60));
  (void)dashed.finish();
  EXPECT_TRUE(base::file::read_file(dir.path() / "argv").value_or("").ends_with("\n./-x.mp4\n"));
}

// Frames go into the pipe by reference and are freed once ffmpeg must have read them; a reader
// that starts late, while new frames take the freed memory, still gets every byte as it was sent.
TEST(FrameWriter, EveryFrameReachesFfmpegAsItWasSent) {
  support::TempDir dir;
  const auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  // A fake ffmpeg that waits a little, then copies its input to the output path (the last argument).
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nfor last; do :; done\nsleep 0.3\nexec cat > \"$last\"\n";
  ::chmod((bin / "ffmpeg").c_str(), 0755);
  ScopedPath only_fake(bin.string() + ":/usr/bin:/bin");
  for (const auto& [w, h] : {std::pair{101U, 51U}, std::pair{300U, 200U}}) {
    const auto out = dir.path() / ("v" + std::to_string(w) + ".mp4");
    std::string sent;
    {
      Writer writer(w, h);
      ASSERT_TRUE(writer.video(out, 60));
      for (int i = 0; i < 40; ++i) {
        Frame frame = frame_of(w, h, static_cast<std::uint8_t>(i * 13));
        sent.append(reinterpret_cast<const char*>(frame.data()), frame.size());
        ASSERT_TRUE(writer.frame(std::move(frame)));
      }
      const auto finished = writer.finish();
      ASSERT_TRUE(finished) << finished.error().message();
    }
    const auto received = base::file::read_file(out);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size(), sent.size()) << w << " x " << h;
    EXPECT_TRUE(*received == sent) << w << " x " << h << ": a frame changed on its way";
  }
}

std::string probe(const std::filesystem::path& path) {
  auto piped = base::process::start_piped({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                           "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                           "csv=p=0", path.string()});
  if (!piped) return "?";
  auto out = base::file::read_all(piped->out.get());
  (void)piped->child.wait();
  return out.value_or("?");
}

// This process's children named ffmpeg, zombies among them.
int ffmpeg_children() {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto stat = base::file::read_file(entry.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, so read after its closing bracket.
    const auto close = stat->rfind(')');
    if (close == std::string::npos || stat->compare(stat->find('(') + 1, close - stat->find('(') - 1, "ffmpeg") != 0) continue;
    int ppid = 0;
    if (std::sscanf(stat->c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == ::getpid()) ++found;
  }
  return found;
}

TEST(FrameWriter, VideosThroughTheRealFfmpeg) {
  support::TempDir dir;
  for (const auto& [name, expected] : {std::pair{"v.mp4", "h264,102,52,3\n"}, std::pair{"v.mov", "prores,101,51,3\n"}}) {
    Writer writer(101, 51);
    ASSERT_TRUE(writer.video(dir.path() / name, 60));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.frame(frame_of(101, 51, i)));
    const auto finished = writer.finish();
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(probe(dir.path() / name), expected) << name;
  }
  // A writer dropped in the middle of its stream ends its ffmpeg and reaps it.
  {
    Writer dropped(101, 51);
    ASSERT_TRUE(dropped.video(dir.path() / "dropped.mp4", 60));
    ASSERT_TRUE(dropped.frame(frame_of(101, 51, 0)));
    EXPECT_EQ(ffmpeg_children(), 1) << "the stream's ffmpeg runs";
    // A short frame never reaches the pipe: the video's path and the two lengths.
    EXPECT_EQ(dropped.frame(Frame(10)).error().message(),
              (dir.path() / "dropped.mp4").string() + ": frame is 10 bytes, expected 20604");
  }
  EXPECT_EQ(ffmpeg_children(), 0) << "no ffmpeg is left, running or unreaped";
}

}  // namespace
}  // namespace kivra::tooling::record
