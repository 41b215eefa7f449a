#pragma once
// Small synthetic recordings for the check tests: tracks by name, snaps by frame.
//   RecordingBuilder rec;
//   rec.track("app/list/row").snap(10, {0, 100, 200, 40}).snap(11, {0, 110, 200, 40});
//   rec.frames(20);
//   const auto found = check::check(rec.get());

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate::check::testing {

inline constexpr std::uint8_t kShown = kShows;

class RecordingBuilder {
 public:
  class TrackRef {
   public:
    TrackRef(Recording& rec, std::size_t index) : rec_(&rec), index_(index) {}
    // A snap whose visible box is its rect.
    TrackRef& snap(std::uint64_t f, Rect rect, float opacity = 1.0F, std::uint8_t flags = kShown) {
      Snap s;
      s.rect = rect;
      s.visible = rect;
      s.opacity = opacity;
      s.flags = flags;
      return put(f, s);
    }
    TrackRef& put(std::uint64_t f, const Snap& s) {
      track().snaps.emplace_back(f, s);
      if (f + 1 > rec_->frames) rec_->frames = f + 1;
      return *this;
    }
    // The last snap's visible box.
    TrackRef& visible(Rect v) {
      track().snaps.back().second.visible = v;
      return *this;
    }
    TrackRef& scroll(float x, float y) {
      track().snaps.back().second.scroll = {x, y};
      return *this;
    }
    TrackRef& scale(float s) {
      track().snaps.back().second.scale = s;
      return *this;
    }
    TrackRef& text(std::uint64_t f, std::string t) {
      if (!track().first_text) track().first_text = t;
      track().texts.emplace_back(f, std::move(t));
      return *this;
    }
    // The paint of the snap at frame f.
    TrackRef& paint(std::uint64_t f, const paint::Paint& p) {
      Track& t = track();
      const auto i = sample_index(t, f);
      if (t.paints.size() < t.snaps.size()) t.paints.resize(t.snaps.size());
      t.paints.set(*i, p);
      return *this;
    }
    // A run of snaps at frames from, from + 1, … with y taking the given values.
    TrackRef& ys(std::uint64_t from, std::initializer_list<float> values, Rect base = {0, 0, 100, 40}) {
      for (const float y : values) {
        Rect r = base;
        r[1] = y;
        snap(from++, r);
      }
      return *this;
    }
    std::size_t index() const { return index_; }
    Track& track() { return rec_->tracks[index_]; }

   private:
    Recording* rec_;
    std::size_t index_;
  };

  explicit RecordingBuilder(float w = 800, float h = 600, double hz = 60) : rec_(w, h, hz) {}

  // The track of that name, made on first use, under the track `parent` names when there is one.
  TrackRef track(const std::string& name, const std::string& parent = {}) {
    auto found = rec_.track_index.find(name);
    if (found == rec_.track_index.end()) {
      Track t;
      t.name = name;
      if (const auto up = rec_.track_index.find(parent); up != rec_.track_index.end()) t.parent = up->second;
      rec_.tracks.push_back(std::move(t));
      found = rec_.track_index.emplace(name, rec_.tracks.size() - 1).first;
    }
    return TrackRef(rec_, found->second);
  }
  RecordingBuilder& frames(std::uint64_t n) {
    rec_.frames = n;
    return *this;
  }
  RecordingBuilder& input(std::uint64_t f, std::string source = "script") {
    rec_.inputs.emplace_back(f, std::move(source));
    return *this;
  }
  RecordingBuilder& load(std::uint64_t f) {
    rec_.loads.push_back(f);
    return *this;
  }
  Recording& get() { return rec_; }

 private:
  Recording rec_;
};

// The findings as their text lines, the same on a second run.
inline std::vector<std::string> lines(const Recording& rec) {
  std::vector<std::string> out;
  for (const Finding& f : check(rec)) out.push_back(f.text());
  return out;
}

// The findings of one kind as "kind element @frame detail" without the padding.
inline std::vector<std::string> brief(const Recording& rec) {
  std::vector<std::string> out;
  for (const Finding& f : check(rec)) out.push_back(std::string(f.kind) + " " + f.element + " @" + std::to_string(f.frame) + " " + f.detail);
  return out;
}

// One case of a table: a recording built, and the findings expected of it.
struct Case {
  const char* what;
  std::function<void(RecordingBuilder&)> build;
  std::vector<std::string> found;
};

struct RunOptions {
  std::uint64_t frames = 0;  // the recording's frame count when set
  std::uint64_t warmup = 0;
  std::string_view kind;  // only findings of this kind, when set
};

// Each case's findings as "kind element @frame detail", the same on a second run.
inline void run(const std::vector<Case>& cases, RunOptions how = {}) {
  for (const Case& c : cases) {
    RecordingBuilder rec;
    c.build(rec);
    if (how.frames != 0) rec.frames(how.frames);
    rec.get().warmup = how.warmup;
    std::vector<std::string> found;
    const std::vector<Finding> first = check(rec.get());
    for (const Finding& f : first) {
      if (how.kind.empty() || f.kind == how.kind) found.push_back(std::string(f.kind) + " " + f.element + " @" + std::to_string(f.frame) + " " + f.detail);
    }
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(check(rec.get()), first) << c.what << ": a second run";
  }
}

}  // namespace kivra::motion_gate::check::testing
