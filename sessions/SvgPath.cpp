#include "sessions/SvgPath.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <glib.h>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The extremes of one coordinate of a cubic curve from p0 to p3: the values at the roots of its
// derivative inside the curve.
void curveExtremes(double p0, double p1, double p2, double p3, double& low, double& high) {
  auto at = [&](double t) {
    double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  auto take = [&](double t) {
    if (t <= 0 || t >= 1) return;
    double value = at(t);
    low = std::min(low, value);
    high = std::max(high, value);
  };
  double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) take(-c / b);
    return;
  }
  double discriminant = b * b - 4 * a * c;
  if (discriminant < 0) return;
  double root = std::sqrt(discriminant);
  take((-b + root) / (2 * a));
  take((-b - root) / (2 * a));
}

} // namespace

std::vector<std::string> SvgPath::tokens(std::string_view data) {
  std::vector<std::string> tokens;
  std::string current;
  auto close = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (char c : data) {
    if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e') {
      close();
      tokens.emplace_back(1, c);
    } else if (c == '-') {
      if (!current.empty() && current.back() != 'e') close();
      current += c;
    } else if (c == ' ' || c == ',' || c == '\n') {
      close();
    } else if (c == '.') {
      if (current.find('.') != std::string::npos) close();
      current += c;
    } else {
      current += c;
    }
  }
  close();
  return tokens;
}

std::optional<double> SvgPath::number(std::string_view token) {
  // Sign, digits with at most one point (at least one digit), then an optional exponent with digits.
  size_t i = 0, digits = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  for (; i < token.size() && isDigit(token[i]); ++i) ++digits;
  if (i < token.size() && token[i] == '.')
    for (++i; i < token.size() && isDigit(token[i]); ++i) ++digits;
  if (digits == 0) return std::nullopt;
  if (i < token.size() && token[i] == 'e') {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    size_t exponentDigits = 0;
    for (; i < token.size() && isDigit(token[i]); ++i) ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != token.size()) return std::nullopt;
  // A value too small for a double reads as zero; one too large would poison every point of the drawing.
  std::string text(token);
  double value = g_ascii_strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<SvgPath::Outline> SvgPath::outline(std::string_view data) {
  auto tokens = SvgPath::tokens(data);
  Outline shape;
  std::string_view command; // a token, or "L" after a move
  Point current;
  bool started = false; // a move has set a current point
  size_t at = 0;
  // Reads `count` numbers from the following tokens.
  auto read = [&](size_t count) -> std::optional<std::array<double, 6>> {
    std::array<double, 6> values{};
    for (size_t k = 0; k < count; ++k, ++at) {
      if (at >= tokens.size()) return std::nullopt;
      auto value = number(tokens[at]);
      if (!value) return std::nullopt;
      values[k] = *value;
    }
    return values;
  };
  auto draw = [&](Segment::Kind kind, Point to, Point c1 = {}, Point c2 = {}) {
    shape.push_back({kind, to, c1, c2});
    current = to;
  };
  while (at < tokens.size()) {
    if (!number(tokens[at])) command = tokens[at++];
    if (command.empty()) return std::nullopt; // a number before the first command
    // Lines, curves and closing need a point to start from: path data that draws before its first
    // move has no defined start.
    if (command != "M" && !started) return std::nullopt;
    if (command == "M") {
      auto v = read(2);
      if (!v) return std::nullopt;
      draw(Segment::Kind::Move, {(*v)[0], (*v)[1]});
      started = true;
      command = "L";
    } else if (command == "L") {
      auto v = read(2);
      if (!v) return std::nullopt;
      draw(Segment::Kind::Line, {(*v)[0], (*v)[1]});
    } else if (command == "H") {
      auto v = read(1);
      if (!v) return std::nullopt;
      draw(Segment::Kind::Line, {(*v)[0], current.y});
    } else if (command == "V") {
      auto v = read(1);
      if (!v) return std::nullopt;
      draw(Segment::Kind::Line, {current.x, (*v)[0]});
    } else if (command == "C") {
      auto v = read(6);
      if (!v) return std::nullopt;
      draw(Segment::Kind::Curve, {(*v)[4], (*v)[5]}, {(*v)[0], (*v)[1]}, {(*v)[2], (*v)[3]});
    } else if (command == "Z" || command == "z") {
      // The current point stays at the last drawn point: a following "H" or "V" starts from there.
      shape.push_back({Segment::Kind::Close, current, {}, {}});
      if (at < tokens.size() && number(tokens[at])) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return shape;
}

std::optional<SvgPath::Box> SvgPath::bounds(const Outline& shape) {
  if (shape.empty()) return std::nullopt;
  Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  auto add = [&](Point p) {
    box.minX = std::min(box.minX, p.x);
    box.maxX = std::max(box.maxX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.maxY = std::max(box.maxY, p.y);
  };
  Point pen, subpathStart; // where a drawn piece starts: closing returns the pen to its subpath's start
  for (const auto& segment : shape) {
    switch (segment.kind) {
    case Segment::Kind::Move:
      subpathStart = segment.to;
      [[fallthrough]];
    case Segment::Kind::Line:
      add(segment.to);
      pen = segment.to;
      break;
    case Segment::Kind::Curve:
      add(segment.to);
      curveExtremes(pen.x, segment.c1.x, segment.c2.x, segment.to.x, box.minX, box.maxX);
      curveExtremes(pen.y, segment.c1.y, segment.c2.y, segment.to.y, box.minY, box.maxY);
      pen = segment.to;
      break;
    case Segment::Kind::Close:
      pen = subpathStart;
      break;
    }
  }
  return box;
}
