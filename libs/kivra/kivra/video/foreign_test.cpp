#include "kivra/video/foreign.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/process.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::video::foreign {
namespace {

namespace fs = std::filesystem;

// Runs a tool that makes a fixture (ffmpeg, opusenc: what scripts/setup installs).
void foreign_make(const std::vector<std::string>& argv) {
  const auto status = base::process::run(argv);
  ASSERT_TRUE(status && *status == 0) << argv[0] << " made no fixture";
}

std::string foreign_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

struct ForeignAudio : ::testing::Test {
  support::TempDir dir;
  support::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
  fs::path folder() const { return dir.path() / "kivra-audio"; }

  // A 1 kHz tone of `seconds` at 48 kHz with `channels` channels, as a WAV.
  fs::path tone(int channels, double seconds) {
    const fs::path wav = dir / ("tone-" + std::to_string(channels) + ".wav");
    foreign_make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
                  std::to_string(channels), "-c:a", "pcm_s16le", wav.string()});
    return wav;
  }
  std::variant<Wav, std::string> decode_file(const fs::path& path) { return decode_to_wav(foreign_read(path)); }
  std::size_t wavs_left() const {
    std::size_t n = 0;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder(), error)) n += e.path().extension() == ".wav";
    return n;
  }
};

TEST_F(ForeignAudio, MonoOpusDropsItsPreSkipAndEndsWhereTheStreamSays) {
  const fs::path opus = dir / "tone.opus";
  foreign_make({"opusenc", "--quiet", tone(1, 1.0).string(), opus.string()});
  const auto decoded = decode_file(opus);
  ASSERT_TRUE(std::holds_alternative<Wav>(decoded)) << std::get<std::string>(decoded);
  const std::string wav = foreign_read(std::get<Wav>(decoded).path);
  EXPECT_EQ(std::get<Wav>(decoded).path.parent_path(), folder());
  ASSERT_GE(wav.size(), 44U);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 24), 48'000U);                     // rate
  EXPECT_EQ(static_cast<unsigned char>(wav[22]), 1);    // mono
  EXPECT_EQ(le32(wav, 40), 48'000U * 2);                // the granule's 48,312 frames less the 312 of pre-skip
  EXPECT_EQ(wav.size(), 44U + 48'000U * 2);
  struct stat info {};
  ASSERT_EQ(::stat(std::get<Wav>(decoded).path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST_F(ForeignAudio, TracksAndChannelsOutsideWhatPlaysFailWithTheirMessages) {
  const fs::path six = dir / "six.opus";
  foreign_make({"opusenc", "--quiet", tone(6, 0.2).string(), six.string()});
  EXPECT_EQ(std::get<std::string>(decode_file(six)), "Opus with 6 channels isn't supported (mono and stereo are)");

  const fs::path vorbis = dir / "tone.webm";
  foreign_make({"ffmpeg", "-v", "error", "-y", "-i", tone(2, 0.5).string(), "-c:a", "libvorbis", vorbis.string()});
  const auto played = decode_file(vorbis);
  ASSERT_TRUE(std::holds_alternative<Wav>(played)) << std::get<std::string>(played);
  const std::string wav = foreign_read(std::get<Wav>(played).path);
  EXPECT_EQ(static_cast<unsigned char>(wav[22]), 2);
  EXPECT_GT(le32(wav, 40), 40'000U);

  const fs::path aac = dir / "tone.mka";
  foreign_make({"ffmpeg", "-v", "error", "-y", "-i", tone(1, 0.5).string(), "-c:a", "aac", aac.string()});
  EXPECT_EQ(std::get<std::string>(decode_file(aac)), "no Vorbis or Opus audio track");

  // Only the headers: nothing decodes, and no file stays.
  const fs::path opus = dir / "tone.opus";
  foreign_make({"opusenc", "--quiet", tone(1, 0.2).string(), opus.string()});
  const std::string whole = foreign_read(opus);
  const std::size_t third_page = whole.find("OggS", whole.find("OpusTags"));
  const std::size_t before = wavs_left();
  EXPECT_EQ(std::get<std::string>(decode_to_wav(whole.substr(0, third_page))), "no audio decoded");
  EXPECT_EQ(wavs_left(), before);
  EXPECT_TRUE(std::get<std::string>(decode_to_wav("OggS not really")).starts_with("can't decode this audio: "));
}

TEST_F(ForeignAudio, FetchFailuresFailStrictLoadsAndGiveNothingToLenientOnes) {
  support::LoopbackServer server([](const support::Seen&, std::size_t) { return support::Reply{404, {}, "gone"}; });
  const MediaSource source{MediaSource::Kind::Url, server.url("/clip.ogg")};
  const Loaded strict = load(source, {{"X-Test", "1"}}, false);
  ASSERT_TRUE(std::holds_alternative<std::string>(strict));
  EXPECT_EQ(std::get<std::string>(strict), "HTTP 404");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(load(source, {}, true)));
  // A header value that would start a line of its own is never sent.
  const std::size_t asked = server.seen().size();
  EXPECT_EQ(std::get<std::string>(load(source, {{"X-Test", "1\nX-Admin: yes"}}, false)),
            "a request header has a line break in it, or a name that is empty or holds a colon or a space");
  EXPECT_EQ(server.seen().size(), asked);

  const fs::path missing = dir / "missing.ogg";
  EXPECT_EQ(std::get<std::string>(load({MediaSource::Kind::Path, missing.string()}, {}, false)),
            "can't read " + missing.string() + ": No such file or directory");
  // Lenient loads decode Ogg and Matroska data only.
  std::ofstream(dir / "plain.mp3") << "ID3 not ogg";
  EXPECT_TRUE(std::holds_alternative<std::monostate>(load({MediaSource::Kind::Path, (dir / "plain.mp3").string()}, {}, true)));
}

TEST_F(ForeignAudio, TheFolderIsOursAloneItsOldFilesGoAndPlantedLinksAreNeverFollowed) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path old_file = folder() / "1-0.wav";
  const fs::path recent = folder() / "1-1.wav";
  std::ofstream(old_file) << "x";
  std::ofstream(recent) << "x";
  const auto ago = [](int hours) { return fs::file_time_type::clock::now() - std::chrono::hours(hours); };
  fs::last_write_time(old_file, ago(25));
  fs::last_write_time(recent, ago(23));
  // Links at the names a decode would take, to a file of someone else's.
  const fs::path target = dir / "target";
  std::ofstream(target) << "keep";
  const fs::path opus = dir / "tone.opus";
  foreign_make({"opusenc", "--quiet", tone(1, 0.1).string(), opus.string()});
  const std::string bytes = foreign_read(opus);

  // A new process's first decode sweeps; the child's own pid names its files.
  const pid_t child = ::fork();
  if (child == 0) {
    for (int n = 0; n < 4; ++n) {
      std::error_code ignored;
      fs::create_symlink(target, folder() / (std::to_string(::getpid()) + "-" + std::to_string(n) + ".wav"), ignored);
    }
    const auto made = decode_to_wav(bytes);
    const bool fresh = std::holds_alternative<Wav>(made) && !fs::is_symlink(std::get<Wav>(made).path);
    ::_exit(fresh ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_EQ(foreign_read(target), "keep");

  // A folder others can enter is refused.
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  const auto refused = decode_to_wav(bytes);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "can't write decoded audio: " + folder().string() + " is not a private folder of ours: Permission denied");
}

}  // namespace
}  // namespace kivra::video::foreign
