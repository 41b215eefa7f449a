// SVG path data to commands; elliptical arcs become cubic curves of at most a quarter turn each.

#include "kivra/text/svg_path.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

namespace kivra::text::svg_path {

namespace {

using macos::smoothing::Command;
using macos::smoothing::Path;
using macos::smoothing::Point;
using macos::smoothing::Verb;

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

void skip_separators(std::string_view& s) {
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  if (!s.empty() && s.front() == ',') {
    s.remove_prefix(1);
    while (!s.empty() && white(s.front())) s.remove_prefix(1);
  }
}

std::optional<bool> parse_flag(std::string_view& s) {
  if (s.empty() || (s.front() != '0' && s.front() != '1')) return std::nullopt;
  const bool on = s.front() == '1';
  s.remove_prefix(1);
  skip_separators(s);
  return on;
}

// The arc from `from` to `to` (the endpoint form of SVG) as cubics appended to `out`.
void arc(Path& out, Point from, double rx, double ry, double angle, bool large, bool sweep, Point to) {
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    out.push_back({Verb::Line, {to}});
    return;
  }
  const double phi = angle * std::numbers::pi / 180.0;
  const double cs = std::cos(phi), sn = std::sin(phi);
  const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  const double x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
  // Radii too small to reach are scaled up until they just do.
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  double k = den == 0 ? 0 : std::sqrt(std::max(num / den, 0.0));
  if (large == sweep) k = -k;
  const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
  const double cx = cs * cx1 - sn * cy1 + (from.x + to.x) / 2;
  const double cy = sn * cx1 + cs * cy1 + (from.y + to.y) / 2;
  auto angle_of = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle_of(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle_of((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / pieces;
  const double t = 4.0 / 3.0 * std::tan(step / 4);
  auto on_ellipse = [&](double a) {
    const double ex = rx * std::cos(a), ey = ry * std::sin(a);
    return Point{cs * ex - sn * ey + cx, sn * ex + cs * ey + cy};
  };
  auto tangent = [&](double a) {
    const double ex = -rx * std::sin(a), ey = ry * std::cos(a);
    return Point{cs * ex - sn * ey, sn * ex + cs * ey};
  };
  double a = theta;
  Point p0 = from;
  for (int i = 0; i < pieces; ++i) {
    const double b = a + step;
    const Point d0 = tangent(a), d1 = tangent(b);
    Point p1 = i + 1 == pieces ? to : on_ellipse(b);
    out.push_back({Verb::Cubic, {{p0.x + t * d0.x, p0.y + t * d0.y}, {p1.x - t * d1.x, p1.y - t * d1.y}, p1}});
    p0 = p1;
    a = b;
  }
}

}  // namespace

std::optional<float> parse_number(std::string_view& scanner) {
  std::size_t i = 0;
  const std::string_view s = scanner;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < s.size() && digit(s[j])) ++j, ++exp_digits;
    if (exp_digits > 0) i = j;
  }
  // from_chars takes no leading plus.
  std::string_view text = s.substr(0, i);
  if (text.front() == '+') text.remove_prefix(1);
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} && error != std::errc::result_out_of_range) return std::nullopt;
  scanner.remove_prefix(i);
  return value;
}

Path parse(std::string_view s) {
  Path out;
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  if (s.empty() || (s.front() != 'M' && s.front() != 'm')) return out;
  Point at{};
  Point start{};
  Point last_cubic{};  // the previous cubic's second control point
  Point last_quad{};
  char previous = 0;  // the previous command, upper case
  char command = 0;
  auto number = [&](double& v) {
    const auto n = parse_number(s);
    if (!n) return false;
    v = *n;
    skip_separators(s);
    return true;
  };
  while (true) {
    skip_separators(s);
    if (s.empty()) break;
    const char c = s.front();
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      command = c;
      s.remove_prefix(1);
      skip_separators(s);
    } else if (command == 0 || command == 'Z' || command == 'z') {
      break;
    }
    const bool relative = command >= 'a';
    const char upper = static_cast<char>(relative ? command - 32 : command);
    const double ox = relative ? at.x : 0, oy = relative ? at.y : 0;
    double v[7]{};
    auto read = [&](int count) {
      for (int i = 0; i < count; ++i) {
        if (!number(v[i])) return false;
      }
      return true;
    };
    bool ok = true;
    switch (upper) {
      case 'M':
        if (!(ok = read(2))) break;
        at = {v[0] + ox, v[1] + oy};
        start = at;
        out.push_back({Verb::Move, {at}});
        command = relative ? 'l' : 'L';  // later pairs are lines
        break;
      case 'L':
        if (!(ok = read(2))) break;
        at = {v[0] + ox, v[1] + oy};
        out.push_back({Verb::Line, {at}});
        break;
      case 'H':
        if (!(ok = read(1))) break;
        at.x = v[0] + ox;
        out.push_back({Verb::Line, {at}});
        break;
      case 'V':
        if (!(ok = read(1))) break;
        at.y = v[0] + oy;
        out.push_back({Verb::Line, {at}});
        break;
      case 'C': {
        if (!(ok = read(6))) break;
        const Point c1{v[0] + ox, v[1] + oy}, c2{v[2] + ox, v[3] + oy};
        at = {v[4] + ox, v[5] + oy};
        out.push_back({Verb::Cubic, {c1, c2, at}});
        last_cubic = c2;
        break;
      }
      case 'S': {
        if (!(ok = read(4))) break;
        const Point c1 = previous == 'C' || previous == 'S' ? Point{2 * at.x - last_cubic.x, 2 * at.y - last_cubic.y} : at;
        const Point c2{v[0] + ox, v[1] + oy};
        at = {v[2] + ox, v[3] + oy};
        out.push_back({Verb::Cubic, {c1, c2, at}});
        last_cubic = c2;
        break;
      }
      case 'Q': {
        if (!(ok = read(4))) break;
        const Point c1{v[0] + ox, v[1] + oy};
        at = {v[2] + ox, v[3] + oy};
        out.push_back({Verb::Quad, {c1, at}});
        last_quad = c1;
        break;
      }
      case 'T': {
        if (!(ok = read(2))) break;
        const Point c1 = previous == 'Q' || previous == 'T' ? Point{2 * at.x - last_quad.x, 2 * at.y - last_quad.y} : at;
        at = {v[0] + ox, v[1] + oy};
        out.push_back({Verb::Quad, {c1, at}});
        last_quad = c1;
        break;
      }
      case 'A': {
        if (!(ok = read(3))) break;
        const auto large = parse_flag(s);
        const auto sweep = large ? parse_flag(s) : std::nullopt;
        if (!(ok = sweep.has_value() && number(v[3]) && number(v[4]))) break;
        const Point to{v[3] + ox, v[4] + oy};
        arc(out, at, v[0], v[1], v[2], *large, *sweep, to);
        at = to;
        break;
      }
      case 'Z':
        out.push_back({Verb::Close, {}});
        at = start;
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) break;
    previous = upper;
  }
  return out;
}

}  // namespace kivra::text::svg_path
