// FFmpeg's libraries are loaded at the first call of one of their functions (tavrin_ffmpeg,
// cmake/tavrin_lazy_library.cmake), not at the program's start: each test runs in a process of its
// own, where nothing has called FFmpeg yet. The first call of a function passes every kind of
// argument on (registers, the stack, floating point, small structures) and returns what FFmpeg
// returns, from one thread or from several at once.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/rational.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace capture_core {
namespace {

bool mapped(const std::string& library) {
  return support::read_file("/proc/self/maps").find(library) != std::string::npos;
}

TEST(FfmpegBinding, TheLibrariesLoadAtTheFirstCallWithEveryArgumentPassedOn) {
  EXPECT_FALSE(mapped("libavutil.so")) << "FFmpeg was loaded at the start";
  EXPECT_FALSE(mapped("libavcodec.so"));

  // Structures in registers.
  EXPECT_EQ(av_rescale_q(90, AVRational{1, 90000}, AVRational{1, 1000}), 1);
  EXPECT_TRUE(mapped("libavutil.so"));
  // A double and an int in; a structure out.
  const AVRational half = av_d2q(0.5, 100);
  EXPECT_EQ(half.num, 1);
  EXPECT_EQ(half.den, 2);
  // Ten arguments, four of them on the stack, the last a pointer to doubles.
  const double params[2] = {0.0, 0.5};
  SwsContext* scale = sws_getContext(64, 48, AV_PIX_FMT_BGRA, 32, 24, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                     params);
  ASSERT_NE(scale, nullptr);
  sws_freeContext(scale);
  // Nine arguments, through a pointer to the context it makes.
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* resample = nullptr;
  ASSERT_EQ(swr_alloc_set_opts2(&resample, &mono, AV_SAMPLE_FMT_S16, 16000, &stereo, AV_SAMPLE_FMT_FLT, 48000, 0,
                                nullptr),
            0);
  ASSERT_NE(resample, nullptr);
  EXPECT_EQ(swr_init(resample), 0);
  swr_free(&resample);
  EXPECT_EQ(resample, nullptr);

  const AVCodec* encoder = avcodec_find_encoder_by_name("pcm_s16le");
  ASSERT_NE(encoder, nullptr);
  EXPECT_STREQ(encoder->name, "pcm_s16le");
  EXPECT_TRUE(mapped("libavcodec.so"));
}

TEST(FfmpegBinding, ThreadsThatCallAFunctionFirstAtOnceAllGetItsAnswer) {
  constexpr int kThreads = 8;
  std::vector<std::int64_t> rescaled(kThreads, -1);
  std::vector<const AVCodec*> found(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      rescaled[t] = av_rescale_q(1000 * (t + 1), AVRational{1, 1000}, AVRational{1, 48000});
      found[t] = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(rescaled[t], 48000 * (t + 1)) << "thread " << t;
    ASSERT_NE(found[t], nullptr) << "thread " << t;
    EXPECT_EQ(found[t], found[0]) << "thread " << t;
  }
}

}  // namespace
}  // namespace capture_core
