/*
 * Does set algebra on pixels through pixman regions, whose boxes leave out their right and bottom
 * edges. Each Region owns its pixman data: constructors set it up, the destructor releases it, and
 * copies are independent. The const casts are there because the pixman calls are given plain
 * pointers even where they only read.
 */
#include "region.h"

namespace gdi {

// Equal or reversed edges make an empty region; as unsigned sizes, negative differences would turn
// huge.
Region::Region(int left, int top, int right, int bottom) {
  if (left < right && top < bottom)
    pixman_region32_init_rect(&r_, left, top, unsigned(right - left), unsigned(bottom - top));
  else
    pixman_region32_init(&r_);
}

Region::Region(const Region& other) {
  // pixman copies into a region that is already valid, so it must be initialised first.
  pixman_region32_init(&r_);
  pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&other.r_));
}

Region& Region::operator=(const Region& other) {
  if (this != &other) pixman_region32_copy(&r_, const_cast<pixman_region32_t*>(&other.r_));
  return *this;
}

Region Region::FromBoxes(const std::vector<pixman_box32_t>& boxes) {
  Region region;
  if (!boxes.empty()) {
    // The default constructor has already set up r_, so that is released before init_rects writes
    // over it.
    pixman_region32_fini(&region.r_);
    pixman_region32_init_rects(&region.r_, boxes.data(), int(boxes.size()));
  }
  return region;
}

int Region::Type() const {
  int n = pixman_region32_n_rects(const_cast<pixman_region32_t*>(&r_));
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT Region::Box() const {
  if (Empty()) return RECT{0, 0, 0, 0};
  const pixman_box32_t* box = pixman_region32_extents(const_cast<pixman_region32_t*>(&r_));
  return RECT{box->x1, box->y1, box->x2, box->y2};
}

bool Region::Contains(int x, int y) const {
  return pixman_region32_contains_point(const_cast<pixman_region32_t*>(&r_), x, y, nullptr);
}

// A partial overlap is enough. Boxes that merely touch share no pixel and don't count.
bool Region::Overlaps(const RECT& rect) const {
  if (rect.left >= rect.right || rect.top >= rect.bottom) return false;
  pixman_box32_t box{rect.left, rect.top, rect.right, rect.bottom};
  return pixman_region32_contains_rectangle(const_cast<pixman_region32_t*>(&r_), &box) != PIXMAN_REGION_OUT;
}

bool Region::operator==(const Region& other) const {
  return pixman_region32_equal(const_cast<pixman_region32_t*>(&r_), const_cast<pixman_region32_t*>(&other.r_));
}

std::vector<pixman_box32_t> Region::Boxes() const {
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(const_cast<pixman_region32_t*>(&r_), &n);
  // Copied out because the array belongs to the region and may go when it changes.
  return std::vector<pixman_box32_t>(boxes, boxes + n);
}

void Region::Intersect(const Region& other) {
  pixman_region32_intersect(&r_, &r_, const_cast<pixman_region32_t*>(&other.r_));
}
void Region::Unite(const Region& other) {
  pixman_region32_union(&r_, &r_, const_cast<pixman_region32_t*>(&other.r_));
}
void Region::Subtract(const Region& other) {
  pixman_region32_subtract(&r_, &r_, const_cast<pixman_region32_t*>(&other.r_));
}
void Region::Exclusive(const Region& other) {
  // The shared part must be taken before Unite changes this region. With 0 to 10 and 5 to 15,
  // removing 5 to 10 from the union leaves 0 to 5 and 10 to 15.
  Region both(*this);
  both.Intersect(other);
  Unite(other);
  Subtract(both);
}

// A copy shifted by one pixel holds a pixel only if its neighbour on that side is in the region,
// so four intersections leave the inside. A 10 x 10 box becomes 8 x 8.
Region Region::Eroded() const {
  Region result(*this);
  const int shifts[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& shift : shifts) {
    Region moved(*this);
    moved.Offset(shift[0], shift[1]);
    result.Intersect(moved);
  }
  return result;
}

}  // namespace gdi
