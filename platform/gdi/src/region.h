// A set of pixels on pixman's banded rectangles, with the algebra regions and clipping need.
#pragma once
#include <pixman.h>
#include <vector>
#include "gdi/gdi_types.h"

namespace gdi {

class Region {
 public:
  Region() { pixman_region32_init(&r_); }
  Region(int left, int top, int right, int bottom);
  Region(const Region& other);
  Region& operator=(const Region& other);
  ~Region() { pixman_region32_fini(&r_); }
  // Boxes in any order, overlapping or empty.
  static Region FromBoxes(const std::vector<pixman_box32_t>& boxes);

  bool Empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&r_)); }
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int Type() const;
  RECT Box() const;
  bool Contains(int x, int y) const;
  bool Overlaps(const RECT& rect) const;
  bool operator==(const Region& other) const;
  std::vector<pixman_box32_t> Boxes() const;

  void Intersect(const Region& other);
  void Unite(const Region& other);
  void Subtract(const Region& other);
  void Exclusive(const Region& other);
  void Offset(int dx, int dy) { pixman_region32_translate(&r_, dx, dy); }
  // The pixels whose four neighbours are all in the region.
  Region Eroded() const;

 private:
  pixman_region32_t r_;
};

// Collects one-pixel-high runs, then makes them a region at once.
class SpanCollector {
 public:
  void Add(int y, int x0, int x1) {
    if (x1 > x0) boxes_.push_back({x0, y, x1, y + 1});
  }
  Region Build() const { return Region::FromBoxes(boxes_); }

 private:
  std::vector<pixman_box32_t> boxes_;
};

}  // namespace gdi
