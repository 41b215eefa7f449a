// The geometry of Kivra's glyph rasteriser: slant, square-brush emboldening, the vertical hinting
// map and flattening, on f64 paths with y up.

#include "kivra/text/smoothing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

namespace kivra::text::macos::smoothing {

namespace {

// One segment of a contour with its start point: degree 1 (line), 2 or 3.
struct Segment {
  int degree = 1;
  std::array<Point, 4> p{};
  Point end() const { return p[static_cast<std::size_t>(degree)]; }
};
struct Contour {
  std::vector<Segment> segments;
};

int points_of(Verb v) {
  switch (v) {
    case Verb::Move:
    case Verb::Line:
      return 1;
    case Verb::Quad:
      return 2;
    case Verb::Cubic:
      return 3;
    case Verb::Close:
      return 0;
  }
  return 0;
}

// Contours with their closing line made explicit, written over `out` so that its contours keep
// their storage from glyph to glyph; answers how many of them this path has.
std::size_t contours_into(const Path& path, std::vector<Contour>& out) {
  std::size_t used = 0;
  const auto open_next = [&] {
    if (used == out.size()) out.emplace_back();
    out[used].segments.clear();
    ++used;
  };
  Point start{};
  Point at{};
  bool open = false;
  auto finish = [&] {
    if (!open) return;
    std::vector<Segment>& last = out[used - 1].segments;
    if (!last.empty() && !(at == start)) last.push_back({1, {at, start}});
    if (last.empty()) --used;
    open = false;
    at = start;
  };
  for (const Command& c : path) {
    if (c.verb == Verb::Move) {
      finish();
      open_next();
      start = at = c.p[0];
      open = true;
      continue;
    }
    if (c.verb == Verb::Close) {
      finish();
      continue;
    }
    if (!open) {  // drawing without a move starts at the last point
      open_next();
      start = at;
      open = true;
    }
    Segment s;
    s.degree = points_of(c.verb);
    s.p[0] = at;
    for (int i = 0; i < s.degree; ++i) s.p[static_cast<std::size_t>(i) + 1] = c.p[i];
    out[used - 1].segments.push_back(s);
    at = s.end();
  }
  finish();
  return used;
}

// The contours of one path at a time, in storage each thread keeps.
std::span<Contour> contours_of(const Path& path) {
  thread_local std::vector<Contour> scratch;
  return std::span(scratch.data(), contours_into(path, scratch));
}

// Commands are written in place: a command built on the stack and copied in would be read back
// whole right after its one-byte verb was stored, which stalls.
void line_to(Path& out, Point p) {
  Command& c = out.emplace_back();
  c.verb = Verb::Line;
  c.p[0] = p;
}

void append(Path& out, const Segment& s) {
  Command& c = out.emplace_back();
  c.verb = s.degree == 1 ? Verb::Line : s.degree == 2 ? Verb::Quad : Verb::Cubic;
  for (int i = 0; i < s.degree; ++i) c.p[i] = s.p[static_cast<std::size_t>(i) + 1];
}

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// De Casteljau at t: the piece before and the piece after.
std::pair<Segment, Segment> split(const Segment& s, double t) {
  std::array<Point, 4> work = s.p;
  Segment before{s.degree, {}};
  Segment after{s.degree, {}};
  const auto n = static_cast<std::size_t>(s.degree);
  for (std::size_t level = 0; level <= n; ++level) {
    before.p[level] = work[0];
    after.p[n - level] = work[n - level];
    for (std::size_t i = 0; i + level < n; ++i) work[i] = lerp(work[i], work[i + 1], t);
  }
  return {before, after};
}

// At most two roots for each of the two coordinates.
struct Roots {
  std::array<double, 4> t{};
  std::size_t n = 0;
};

// Roots in (0, 1) of the derivative of one coordinate.
void extrema(const Segment& s, double Point::*axis, Roots& out) {
  auto in = [&](double t) {
    if (t > 1e-9 && t < 1.0 - 1e-9) out.t[out.n++] = t;
  };
  const double p0 = s.p[0].*axis, p1 = s.p[1].*axis, p2 = s.p[2].*axis;
  if (s.degree == 2) {
    const double d = p0 - 2 * p1 + p2;
    if (d != 0) in((p0 - p1) / d);
  } else if (s.degree == 3) {
    const double p3 = s.p[3].*axis;
    const double a = p1 - p0, b = p2 - p1, c = p3 - p2;
    const double qa = a - 2 * b + c, qb = 2 * (b - a), qc = a;
    if (std::abs(qa) < 1e-12) {
      if (qb != 0) in(-qc / qb);
    } else {
      const double disc = qb * qb - 4 * qa * qc;
      if (disc >= 0) {
        const double r = std::sqrt(disc);
        in((-qb + r) / (2 * qa));
        in((-qb - r) / (2 * qa));
      }
    }
  }
}

// Curves cut at their extrema in x, then in y, into monotone pieces.
void monotone(const Segment& s, std::vector<Segment>& out) {
  if (s.degree == 1) {
    out.push_back(s);
    return;
  }
  Roots ts;
  extrema(s, &Point::x, ts);
  extrema(s, &Point::y, ts);
  std::sort(ts.t.begin(), ts.t.begin() + ts.n);
  Segment rest = s;
  double done = 0;
  for (std::size_t k = 0; k < ts.n; ++k) {
    const double t = ts.t[k];
    if (t <= done) continue;
    auto [before, after] = split(rest, (t - done) / (1 - done));
    out.push_back(before);
    rest = after;
    done = t;
  }
  out.push_back(rest);
}

float sign_of(float v) {
  if (std::abs(static_cast<double>(v)) < 0x1p-150) return 0.0F;
  return v > 0 ? 1.0F : -1.0F;
}

Point single(Point p) { return {static_cast<double>(static_cast<float>(p.x)), static_cast<double>(static_cast<float>(p.y))}; }

double min_defined(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

void flatten_into(Path& out, const Segment& s, int depth) {
  auto within = [](double v, double limit) { return v * v <= limit; };
  bool flat = depth >= 23;
  if (!flat && s.degree == 2) {
    flat = within(s.p[0].x + s.p[2].x - 2 * s.p[1].x, 0.64) && within(s.p[0].y + s.p[2].y - 2 * s.p[1].y, 0.64);
  } else if (!flat && s.degree == 3) {
    constexpr double kLimit = 0.07111111111111111;
    flat = within(s.p[0].x - 2 * s.p[1].x + s.p[2].x, kLimit) && within(s.p[0].y - 2 * s.p[1].y + s.p[2].y, kLimit) &&
           within(s.p[1].x - 2 * s.p[2].x + s.p[3].x, kLimit) && within(s.p[1].y - 2 * s.p[2].y + s.p[3].y, kLimit);
  }
  if (flat || s.degree == 1) {
    line_to(out, s.end());
    return;
  }
  auto [before, after] = split(s, 0.5);
  flatten_into(out, before, depth + 1);
  flatten_into(out, after, depth + 1);
}

}  // namespace

void translate(Path& path, double dx, double dy) {
  for (Command& c : path) {
    for (int i = 0; i < points_of(c.verb); ++i) {
      c.p[i].x += dx;
      c.p[i].y += dy;
    }
  }
}

void slant(Path& path, std::uint8_t degrees) {
  if (degrees == 0) return;
  const double t = std::tan(static_cast<double>(degrees) * std::numbers::pi / 180.0);
  for (Command& c : path) {
    for (int i = 0; i < points_of(c.verb); ++i) c.p[i].x += t * c.p[i].y;
  }
}

namespace {

double area_of(std::span<const Contour> contours) {
  // x·y' − y·x' of a cubic is of degree 5, which three Gauss–Legendre points integrate exactly.
  static constexpr double kT[3] = {0.5 - 0.3872983346207417, 0.5, 0.5 + 0.3872983346207417};
  static constexpr double kW[3] = {5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0};
  double twice = 0;
  for (const Contour& contour : contours) {
    for (const Segment& s : contour.segments) {
      if (s.degree == 1) {
        twice += s.p[0].x * s.p[1].y - s.p[1].x * s.p[0].y;
        continue;
      }
      for (int i = 0; i < 3; ++i) {
        const double t = kT[i], m = 1 - t;
        const auto& p = s.p;
        Point at{};
        Point d{};
        if (s.degree == 2) {
          at = {m * m * p[0].x + 2 * m * t * p[1].x + t * t * p[2].x, m * m * p[0].y + 2 * m * t * p[1].y + t * t * p[2].y};
          d = {2 * (m * (p[1].x - p[0].x) + t * (p[2].x - p[1].x)), 2 * (m * (p[1].y - p[0].y) + t * (p[2].y - p[1].y))};
        } else {
          const double b0 = m * m * m, b1 = 3 * m * m * t, b2 = 3 * m * t * t, b3 = t * t * t;
          at = {b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x, b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y};
          d = {3 * (m * m * (p[1].x - p[0].x) + 2 * m * t * (p[2].x - p[1].x) + t * t * (p[3].x - p[2].x)),
               3 * (m * m * (p[1].y - p[0].y) + 2 * m * t * (p[2].y - p[1].y) + t * t * (p[3].y - p[2].y))};
        }
        twice += kW[i] * (at.x * d.y - at.y * d.x);
      }
    }
  }
  return twice / 2.0;
}

}  // namespace

double signed_area(const Path& path) { return area_of(contours_of(path)); }

Path embolden(const Path& path, double w) {
  const std::span<Contour> contours = contours_of(path);
  if (area_of(contours) < 0) {
    for (Contour& c : contours) {
      std::ranges::reverse(c.segments);
      for (Segment& segment : c.segments) std::reverse(segment.p.begin(), segment.p.begin() + segment.degree + 1);
    }
  }
  const auto wf = static_cast<float>(w);
  Path out;
  out.reserve(path.size() * 3);
  thread_local std::vector<Segment> pieces;
  for (const Contour& c : contours) {
    pieces.clear();
    for (const Segment& s : c.segments) monotone(s, pieces);
    bool first = true;
    Point at{};
    Point begin{};
    for (Segment piece : pieces) {
      for (int i = 0; i <= piece.degree; ++i) piece.p[static_cast<std::size_t>(i)] = single(piece.p[static_cast<std::size_t>(i)]);
      const auto dx = static_cast<float>(piece.end().x - piece.p[0].x);
      const auto dy = static_cast<float>(piece.end().y - piece.p[0].y);
      const float mx = wf * sign_of(dy);
      const float my = wf - wf * sign_of(dx);
      for (int i = 0; i <= piece.degree; ++i) {
        Point& p = piece.p[static_cast<std::size_t>(i)];
        p = {static_cast<double>(static_cast<float>(p.x) + mx), static_cast<double>(static_cast<float>(p.y) + my)};
      }
      if (first) {
        out.push_back({Verb::Move, {piece.p[0]}});
        begin = piece.p[0];
        first = false;
      } else if (!(piece.p[0] == at)) {
        line_to(out, piece.p[0]);
      }
      append(out, piece);
      at = piece.end();
    }
    if (!first) {
      if (!(at == begin)) line_to(out, begin);
      out.push_back({Verb::Close, {}});
    }
  }
  return out;
}

Path flatten(const Path& path) {
  // One walk over the commands, with the contours' closing lines made explicit as `contours_of`
  // makes them; a contour without segments leaves nothing.
  Path out;
  out.reserve(path.size() * 4);
  Point start{};
  Point at{};
  bool open = false;
  bool begun = false;
  const auto segment = [&](Segment s) {
    for (int i = 0; i <= s.degree; ++i) s.p[static_cast<std::size_t>(i)] = single(s.p[static_cast<std::size_t>(i)]);
    if (!begun) out.push_back({Verb::Move, {s.p[0]}});
    begun = true;
    flatten_into(out, s, 0);
  };
  const auto finish = [&] {
    if (!open) return;
    if (begun && !(at == start)) segment({1, {at, start}});
    if (begun) out.push_back({Verb::Close, {}});
    open = false;
    begun = false;
    at = start;
  };
  for (const Command& c : path) {
    if (c.verb == Verb::Move) {
      finish();
      start = at = c.p[0];
      open = true;
      continue;
    }
    if (c.verb == Verb::Close) {
      finish();
      continue;
    }
    if (!open) {  // drawing without a move starts at the last point
      start = at;
      open = true;
    }
    Segment s;
    s.degree = points_of(c.verb);
    s.p[0] = at;
    for (int i = 0; i < s.degree; ++i) s.p[static_cast<std::size_t>(i) + 1] = c.p[i];
    at = s.end();
    segment(s);
  }
  finish();
  return out;
}

namespace hint {

double stem_for(std::string_view name) {
  if (name.starts_with(".SFNS")) return 79;
  if (name == "Helvetica") return 85;
  return 0;
}

double Map::operator()(double y) const {
  if (y < z0) return y;
  if (y <= z1) return z0 + (y - z0) * s1;
  if (y <= z2) return t1 + (y - z1) * s2;
  if (y <= z3) return y + (t2 - z2);
  return t3 + (y - z3) * s3;
}

bool hinted_size(float size_px) { return size_px >= 7.0F && size_px <= 18.0F && std::floor(size_px) == size_px; }

std::optional<Map> plan(const HintMetrics& m, float size_px, double w) {
  if (!hinted_size(size_px) || m.x_top == m.o_top || !(m.units_per_em > 0)) return std::nullopt;
  const double size = size_px;
  const double k = size / m.units_per_em;
  const double X = m.o_top * k, C = m.x_top * k, Y = m.y_max * k;
  const double e = std::min(0.015125 * size, 0.3);
  const double S = m.stem == 0 ? m.x_top : m.stem;
  const double s = k * min_defined(min_defined(S, 0.333 * m.o_top), 0.5 * (m.x_top - m.o_top));

  const double xa = std::trunc(X + 2 * e + 0.5), ca = std::trunc(C + 2 * e + 0.5);
  const double xb = std::trunc(X + 0.5), cb = std::trunc(C + 0.5);
  double xt = xa, ct = ca;
  if (xa != xb) {
    auto cost = [&](double x, double c) {
      double total = 0;
      for (double g : {e, 0.0}) {
        const double s1 = X == s ? 0 : (x - 2 * g - s) / (X - s);
        const double d = C - s - X - 2 * g;
        double s2 = d == 0 ? 0 : (c - s - 2 * g - x) / d;
        if (s2 < 0.75 || s2 - s1 > 0.3) s2 = d == 0 ? 0 : (C - s - x) / d;
        total += std::abs(s1 - 1) + std::abs(s2 - 1);
      }
      return total;
    };
    if (cost(xb, cb) < cost(xa, ca)) {
      xt = xb;
      ct = cb;
    }
  }
  Map map;
  map.z0 = w + s;
  map.z1 = X + w;
  map.z2 = C - s - w;
  map.z3 = C + w;
  const double T = Y + w;
  map.t1 = xt - w;
  map.t2 = ct - s - 3 * w;
  map.t3 = ct - w;
  auto ratio = [](double num, double den) { return den == 0 ? 0.0 : num / den; };
  map.s1 = ratio(map.t1 - map.z0, map.z1 - map.z0);
  map.s2 = ratio(map.t2 - map.t1, map.z2 - map.z1);
  map.s3 = ratio(T - map.t3, T - map.z3);
  if (map.s2 < 0.75 || map.s2 - map.s1 > 0.3) {
    map.t2 = map.z2;
    map.t3 = map.z3;
    map.s3 = 1;
    map.s2 = ratio(map.z2 - map.t1, map.z2 - map.z1);
  }
  if (m.o_top / m.x_top > 0.85 && map.s2 < 0.33) return std::nullopt;
  return map;
}

void apply(Path& path, const Map& map) {
  for (Command& c : path) {
    for (int i = 0; i < points_of(c.verb); ++i) c.p[i].y = map(c.p[i].y);
  }
}

std::size_t Cache::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = k.blob_id * 0x9E3779B97F4A7C15ULL;
  h ^= (std::uint64_t{k.face_index} + 0x632BE59BD9B4E019ULL) * 0xBF58476D1CE4E5B9ULL;
  h ^= k.coords_hash * 0x94D049BB133111EBULL;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace hint

Path shape(Path outline, const Request& request, Switches switches, const std::optional<hint::HintMetrics>& metrics) {
  slant(outline, request.oblique);
  translate(outline, static_cast<double>(request.x_shift), 0);
  const double w = switches.ink_embolden ? request.embolden : 0.0;
  if (switches.ink_embolden && w > 0) outline = embolden(outline, w);
  if (request.oblique == 0 && switches.hint_small_sizes && metrics) {
    if (const auto map = hint::plan(*metrics, request.size_px, w)) hint::apply(outline, *map);
  }
  if (switches.flatten_curves) outline = flatten(outline);
  if (request.y_shift != 0) translate(outline, 0, -static_cast<double>(request.y_shift));
  return outline;
}

}  // namespace kivra::text::macos::smoothing
