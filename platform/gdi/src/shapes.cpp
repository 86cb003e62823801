#include "shapes.h"
#include <algorithm>
#include <cmath>

namespace gdi {
namespace {

struct PointF {
  double x, y;
};

// Runs are cut this far beyond the bounds, so that a border found on a cut shape lies outside
// what can be drawn.
constexpr int kBoundsMargin = 64;
constexpr double kEpsilon = 1e-9;
// The widest border drawn: each pixel of width costs region operations.
constexpr int kMaxBorder = 256;

int ClampX(double x, const RECT& bounds) {
  double low = double(bounds.left) - kBoundsMargin, high = double(bounds.right) + kBoundsMargin;
  return int(std::clamp(x, low, high));
}

int FirstRow(double top, const RECT& bounds) {
  return int(std::max(std::ceil(top - 0.5 - kEpsilon), double(bounds.top) - kBoundsMargin));
}
int EndRow(double bottom, const RECT& bounds) {
  return int(std::min(std::ceil(bottom - 0.5 - kEpsilon), double(bounds.bottom) + kBoundsMargin));
}

Region FillPolygon(const std::vector<PointF>& points, int mode, const RECT& bounds) {
  if (points.size() < 3) return Region();
  double top = points[0].y, bottom = points[0].y;
  for (const PointF& p : points) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  struct Crossing {
    double x;
    int direction;
  };
  std::vector<Crossing> crossings;
  SpanCollector spans;
  for (int y = FirstRow(top, bounds), end = EndRow(bottom, bounds); y < end; ++y) {
    double yc = y + 0.5;
    crossings.clear();
    for (size_t i = 0; i < points.size(); ++i) {
      const PointF& from = points[i];
      const PointF& to = points[(i + 1) % points.size()];
      if (from.y == to.y) continue;
      bool down = to.y > from.y;
      // Worked out from the upper end whichever way the edge runs, so that two shapes sharing
      // an edge cut each row at the same place.
      const PointF& upper = down ? from : to;
      const PointF& lower = down ? to : from;
      if (yc < upper.y || yc >= lower.y) continue;
      crossings.push_back({upper.x + (yc - upper.y) * (lower.x - upper.x) / (lower.y - upper.y), down ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
    int winding = 0;
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].direction;
      bool inside = mode == WINDING ? winding != 0 : (i % 2) == 0;
      if (!inside) continue;
      int x0 = ClampX(std::ceil(crossings[i].x - 0.5), bounds);
      int x1 = ClampX(std::ceil(crossings[i + 1].x - 0.5), bounds);
      spans.Add(y, x0, x1);
    }
  }
  return spans.Build();
}

Region Eroded(const Region& shape, int width, int height) {
  Region result(shape);
  for (int step = 1; step < width; ++step)
    for (int dx : {-step, step}) {
      Region moved(shape);
      moved.Offset(dx, 0);
      result.Intersect(moved);
    }
  for (int step = 1; step < height; ++step)
    for (int dy : {-step, step}) {
      Region moved(shape);
      moved.Offset(0, dy);
      result.Intersect(moved);
    }
  return result;
}

}  // namespace

RECT Ordered(RECT rect) {
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
  return rect;
}

Region EllipseRegion(RECT rect, const RECT& bounds) {
  rect = Ordered(rect);
  double cx = (rect.left + double(rect.right)) / 2, cy = (rect.top + double(rect.bottom)) / 2;
  double a = (rect.right - double(rect.left)) / 2, b = (rect.bottom - double(rect.top)) / 2;
  SpanCollector spans;
  if (a <= 0 || b <= 0) return Region();
  for (int y = FirstRow(rect.top, bounds), end = EndRow(rect.bottom, bounds); y < end; ++y) {
    double dy = (y + 0.5 - cy) / b;
    double k = 1 - dy * dy;
    if (k < 0) continue;
    double half = a * std::sqrt(k);
    int x0 = ClampX(std::ceil(cx - half - 0.5 - kEpsilon), bounds);
    int x1 = ClampX(std::floor(cx + half - 0.5 + kEpsilon) + 1, bounds);
    spans.Add(y, std::max<int>(x0, rect.left), std::min<int>(x1, rect.right));
  }
  return spans.Build();
}

Region PolygonRegion(const std::vector<POINT>& points, int mode, const RECT& bounds) {
  std::vector<PointF> corners;
  corners.reserve(points.size());
  for (const POINT& p : points) corners.push_back({double(p.x), double(p.y)});
  return FillPolygon(corners, mode, bounds);
}

Region SectorRegion(RECT rect, POINT from, POINT to, const RECT& bounds) {
  rect = Ordered(rect);
  Region ellipse = EllipseRegion(rect, bounds);
  double cx = (rect.left + double(rect.right)) / 2, cy = (rect.top + double(rect.bottom)) / 2;
  // Angles as on paper: y grows upwards.
  double start = std::atan2(cy - from.y, from.x - cx);
  double sweep = std::atan2(cy - to.y, to.x - cx) - start;
  while (sweep <= kEpsilon) sweep += 2 * M_PI;
  if (sweep >= 2 * M_PI - kEpsilon) return ellipse;
  // A fan far beyond the ellipse, its outer edges short enough to stay outside it. Its first
  // and last spokes run along the radials themselves, worked out from the points alone, so that
  // slices that meet at a radial share its pixels without gap or overlap.
  double radius = 2.0 * std::max(rect.right - double(rect.left), rect.bottom - double(rect.top)) + 4;
  auto spoke = [&](POINT p) {
    double dx = p.x - cx, dy = p.y - cy, length = std::hypot(dx, dy);
    if (length == 0) return PointF{cx + radius, cy};
    return PointF{cx + radius * dx / length, cy + radius * dy / length};
  };
  int steps = int(std::ceil(sweep / (M_PI / 8)));
  std::vector<PointF> fan{{cx, cy}, spoke(from)};
  for (int i = 1; i < steps; ++i) {
    double angle = start + sweep * i / steps;
    fan.push_back({cx + radius * std::cos(angle), cy - radius * std::sin(angle)});
  }
  fan.push_back(spoke(to));
  ellipse.Intersect(FillPolygon(fan, ALTERNATE, bounds));
  return ellipse;
}

void AddLinePixels(std::vector<pixman_box32_t>& boxes, POINT from, POINT to, int width, const RECT& bounds) {
  int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
  int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
  if (steps == 0) return;
  // Only the steps near the bounds are walked.
  double first = 0, last = double(steps - 1);
  auto limit = [&](int64_t origin, int64_t delta, double low, double high) {
    if (delta == 0) {
      if (origin < low || origin > high) last = -1;
      return;
    }
    double t0 = (low - origin) * double(steps) / double(delta), t1 = (high - origin) * double(steps) / double(delta);
    if (t0 > t1) std::swap(t0, t1);
    first = std::max(first, std::floor(t0) - 1);
    last = std::min(last, std::ceil(t1) + 1);
  };
  int reach = width + kBoundsMargin;
  limit(from.x, dx, double(bounds.left) - reach, double(bounds.right) + reach);
  limit(from.y, dy, double(bounds.top) - reach, double(bounds.bottom) + reach);
  int before = (width - 1) / 2;
  for (int64_t i = int64_t(first); i <= int64_t(last); ++i) {
    // The nearest pixel to the exact line, halves rounded up.
    auto along = [&](int64_t origin, int64_t delta) {
      // Wider than 64 bits: a line may cross the whole coordinate range.
      __int128 numerator = __int128(2) * i * delta + steps, denominator = __int128(2) * steps;
      __int128 quotient = numerator / denominator;
      if ((numerator % denominator) < 0) --quotient;
      return int32_t(origin + quotient);
    };
    int32_t x = along(from.x, dx) - before, y = along(from.y, dy) - before;
    boxes.push_back({x, y, x + width, y + width});
  }
}

Region Border(const Region& shape, int width, int height) {
  width = std::clamp(width, 1, kMaxBorder);
  height = std::clamp(height, 1, kMaxBorder);
  Region border(shape);
  border.Subtract(Eroded(shape.Eroded(), width, height));
  return border;
}

}  // namespace gdi
