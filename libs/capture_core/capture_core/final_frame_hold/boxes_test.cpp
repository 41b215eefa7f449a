#include "capture_core/final_frame_hold/boxes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture_core/final_frame_hold/hold_plan.hpp"
#include "capture_core/final_frame_hold/hold_test_support.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::final_frame_hold {
namespace {

using namespace testing;

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  support::write_file(path, std::string(bytes.begin(), bytes.end()));
}

TEST(Mp4TopLevel, FindsTheMovieBoxOrSaysWhatIsWrong) {
  const Bytes ftyp = box("ftyp", Bytes(8, 'x'));
  const Bytes moov = box("moov", box("mvhd", Bytes(20, 0)));
  Bytes open_moov = moov;
  put_be(open_moov, 0, 0, 4);
  Bytes cut = concat({ftyp, moov});
  cut.resize(cut.size() - 3);
  struct Row {
    const char* name;
    Bytes file;
    const char* error;
    bool moov_is_last;
  };
  const Row rows[] = {
      {"movie box last", concat({ftyp, moov}), nullptr, true},
      {"movie box before the media", concat({ftyp, moov, box("mdat", Bytes(5, 1))}), nullptr, false},
      {"a movie box of size 0 runs to the end", concat({ftyp, open_moov}), nullptr, true},
      {"another box of size 0", concat({ftyp, be(0, 4), be(fourcc("mdat"), 4), moov}), "unsupported MP4 layout: open-ended box", false},
      {"a fragment after the movie box", concat({ftyp, moov, box("moof", Bytes(4, 0))}), "unsupported MP4 layout: fragmented movie", false},
      {"two movie boxes", concat({moov, moov}), "malformed MP4 container: multiple movie headers", false},
      {"cut inside the movie box", cut, "malformed MP4 container: top-level box size", false},
      {"no movie box", ftyp, "malformed MP4 container: missing movie header", false},
      {"an empty file", Bytes{}, "malformed MP4 container: missing movie header", false},
  };
  support::TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_bytes(dir / "f.mp4", row.file);
    const auto scan = scan_top_level(dir / "f.mp4");
    if (row.error != nullptr) {
      ASSERT_FALSE(scan.has_value());
      EXPECT_EQ(scan.error().message(), row.error);
      continue;
    }
    ASSERT_TRUE(scan.has_value()) << scan.error().message();
    EXPECT_EQ(scan->moov_offset, ftyp.size());
    EXPECT_EQ(scan->moov.size(), moov.size());
    EXPECT_EQ(scan->moov_is_last, row.moov_is_last);
  }
}

TEST(Mp4TopLevel, AMovieBoxOfExactly256MiBIsReadAndOneByteMoreIsNot) {
  support::TempDir dir;
  for (std::uint64_t size : {kMaxHeldBytes, kMaxHeldBytes + 1}) {
    const auto path = dir / "sparse.mp4";
    const Bytes head = concat({be(size, 4), be(fourcc("moov"), 4)});
    write_bytes(path, head);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    const auto scan = scan_top_level(path);
    if (size == kMaxHeldBytes) {
      ASSERT_TRUE(scan.has_value()) << scan.error().message();
      EXPECT_EQ(scan->moov.size(), size);
    } else {
      ASSERT_FALSE(scan.has_value());
      EXPECT_EQ(scan.error().message(), "unsupported MP4 layout: oversized movie header");
    }
  }
}

TEST(Mp4BoxTree, AnUnchangedTreeIsWrittenBackByteForByte) {
  // A track read with the 16-byte header form, and user data whose children stay one payload.
  const Bytes tkhd = box("tkhd", Bytes(24, 7));
  const Bytes large_trak = concat({be(1, 4), be(fourcc("trak"), 4), be(tkhd.size() + 16, 8), tkhd});
  const Bytes udta = box("udta", box("meta", box("ilst", Bytes(6, 3))));
  const Bytes moov = box("moov", concat({box("mvhd", Bytes(20, 1)), large_trak, udta}));
  auto tree = parse_boxes(moov, false);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  EXPECT_TRUE((*tree)[0].children()->at(1).large_header);
  EXPECT_FALSE((*tree)[0].children()->at(2).is_container());
  EXPECT_EQ(serialize_boxes(*tree), moov);

  // A box read with size 0 gets its real size.
  Bytes open_child = box("moov", box("free", Bytes(3, 0)));
  put_be(open_child, 8, 0, 4);
  EXPECT_EQ(serialize_boxes(*parse_boxes(open_child, false)), box("moov", box("free", Bytes(3, 0))));

  EXPECT_EQ(parse_boxes(concat({moov, moov}), false).error().message(), "malformed MP4 container: movie header");
  EXPECT_EQ(parse_boxes(Bytes{0, 0, 0, 9, 'm', 'o', 'o', 'v'}, false).error().message(),
            "malformed MP4 container: box size");
}

TEST(Mp4BoxTree, NestingBeyondAnyRealFileIsRefusedWithoutRecursingThroughIt) {
  // A movie box with a million tracks each inside the one before: 8 bytes a level.
  constexpr std::size_t kLevels = 1'000'000;
  Bytes nested(8 * kLevels);
  for (std::size_t level = 0; level < kLevels; ++level) {
    put_be(nested, 8 * level, 8 * (kLevels - level), 4);
    put_be(nested, 8 * level + 4, level == 0 ? fourcc("moov") : fourcc("trak"), 4);
  }
  const auto deep = parse_boxes(nested, false);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind(), HoldErrorKind::Malformed);
  EXPECT_EQ(deep.error().message(), "malformed MP4 container: box nesting");

  // Nesting at the limit itself still parses.
  const std::size_t levels = kMaxBoxDepth;
  Bytes at_limit(8 * levels);
  for (std::size_t level = 0; level < levels; ++level) {
    put_be(at_limit, 8 * level, 8 * (levels - level), 4);
    put_be(at_limit, 8 * level + 4, level == 0 ? fourcc("moov") : fourcc("trak"), 4);
  }
  EXPECT_TRUE(parse_boxes(at_limit, false).has_value());
}

TEST(Mp4HeaderFields, DurationsAreReadAndWrittenInBothVersions) {
  Bytes mvhd0(20, 0);
  put_be(mvhd0, 12, 600, 4);
  EXPECT_EQ(write_duration(mvhd0, 1ULL << 32).error().kind(), HoldErrorKind::DurationOverflow);
  ASSERT_TRUE(write_duration(mvhd0, 6000).has_value());
  EXPECT_EQ(read_timescale_and_duration(mvhd0)->duration, 6000u);
  Bytes mdhd1(32, 0);
  mdhd1[0] = 1;
  ASSERT_TRUE(write_duration(mdhd1, 1ULL << 40).has_value());
  EXPECT_EQ(read_timescale_and_duration(mdhd1)->duration, 1ULL << 40);
  EXPECT_EQ(read_track_duration(Bytes(23, 0)).error().message(), "malformed MP4 container: truncated box field");

  Bytes empty_elst = concat({Bytes(4, 0), be(0, 4)});
  EXPECT_EQ(set_last_edit_duration(empty_elst, 5).error().message(), "malformed MP4 container: elst");
  Bytes elst = concat({Bytes(4, 0), be(2, 4), be(10, 4), be(-1, 4), be(kPlainPlayback, 4), be(20, 4), be(0, 4),
                       be(kPlainPlayback, 4)});
  ASSERT_TRUE(set_last_edit_duration(elst, 3000).has_value());
  const auto edits = parse_edit_list(elst);
  ASSERT_EQ(edits->size(), 2u);
  EXPECT_EQ((*edits)[0].media_time, -1);
  EXPECT_EQ((*edits)[1].segment_duration, 3000u);

  Bytes cslg(24, 0);
  put_be(cslg, 20, 0x7FFFFFF0, 4);
  EXPECT_EQ(extend_composition_end(cslg, 0x10).error().kind(), HoldErrorKind::DurationOverflow);
  ASSERT_TRUE(widen_composition_range(cslg, -5, 7).has_value());
  EXPECT_EQ(static_cast<std::int32_t>(get_u32(cslg, 8)), -5);
}

// A movie of timescale `movie_scale` with a video track and, optionally, an audio track.
Bytes movie(std::uint32_t movie_scale, std::uint32_t media_scale, std::uint32_t video_tkhd, std::uint32_t sample_delta,
            const Bytes& video_elst, std::optional<std::uint32_t> audio_tkhd) {
  auto header = [](std::uint32_t scale) { return concat({Bytes(12, 0), be(scale, 4), be(0, 4)}); };
  auto tkhd = [](std::uint32_t duration) { return box("tkhd", concat({Bytes(20, 0), be(duration, 4)})); };
  auto hdlr = [](const char (&code)[5]) { return box("hdlr", concat({Bytes(8, 0), be(fourcc(code), 4)})); };
  const Bytes stts = box("stts", concat({Bytes(4, 0), be(1, 4), be(1, 4), be(sample_delta, 4)}));
  const Bytes video = box("trak", concat({tkhd(video_tkhd), video_elst.empty() ? Bytes{} : box("edts", box("elst", video_elst)),
                                          box("mdia", concat({box("mdhd", header(media_scale)), hdlr("vide"),
                                                              box("minf", box("stbl", stts))}))}));
  Bytes tracks = video;
  if (audio_tkhd) {
    tracks = concat({tracks, box("trak", concat({tkhd(*audio_tkhd), box("mdia", hdlr("soun"))}))});
  }
  return box("moov", concat({box("mvhd", header(movie_scale)), tracks}));
}

TEST(HoldPlanning, TheWorkedPlans) {
  // Without an edit list: the last sample grows by 120.
  const auto plain = parse_boxes(movie(600, 600, 5880, 5880, {}, std::nullopt), false);
  const auto first = plan_hold(plain->front(), 10000, 1000);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const auto& a = std::get<HoldPlan>(*first);
  EXPECT_EQ(a.target_end, 6000u);
  EXPECT_EQ(a.video_end, 5880u);
  EXPECT_EQ(a.held_media_end, 6000);
  EXPECT_EQ(a.media_hold, 120);
  EXPECT_FALSE(a.edit_list);

  // With an edit list and audio: the audio's end is the target, whatever the held time says.
  const Bytes elst = concat({Bytes(4, 0), be(1, 4), be(5880, 4), be(1000, 4), be(kPlainPlayback, 4)});
  const auto edited = parse_boxes(movie(600, 6000, 5880, 59800, elst, 6000), false);
  const auto second = plan_hold(edited->front(), 1, 1);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  const auto& b = std::get<HoldPlan>(*second);
  EXPECT_EQ(b.video_end, 5880u);
  EXPECT_EQ(b.last_edit_duration, 6000u);
  EXPECT_EQ(b.held_media_end, 61000);
  EXPECT_EQ(b.media_hold, 1200);
  EXPECT_EQ(b.movie_duration, 6000u);

  // Held at or below the video's end, and a held time without a timescale.
  const auto enough = plan_hold(plain->front(), 5880, 600);
  EXPECT_EQ(std::get<LongEnough>(*enough).video_end, (ExactTime{49, 5}));
  EXPECT_EQ(plan_hold(plain->front(), 1000, 0).error().message(), "malformed MP4 container: timescale");
  const auto held = plan_hold(plain->front(), 1000, 600);
  EXPECT_TRUE(std::holds_alternative<LongEnough>(*held));
}

}  // namespace
}  // namespace capture_core::final_frame_hold
