// The order of the desktop's top-level windows, front first, across every program: the top-most
// band in front of the other windows, and each window's place on the screen.
#pragma once
#include <hostlink/protocol.h>

#include <cstdint>
#include <map>
#include <vector>

struct DesktopPlacement {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Visible = false, TopMost = false;
};

class DesktopOrder {
 public:
  // A new window comes in front of the windows that are not top-most.
  void Add(uint64_t Window);
  void Remove(uint64_t Window);
  // Sets the window's place and moves it in the order as Where says (After names a window of
  // its band, else the window goes in front of its band). False for a window not in the order.
  bool Place(uint64_t Window, const DesktopPlacement& Placement, hostlink::DesktopPlace Where, uint64_t After);
  // The front visible window whose rectangle holds the point; 0 for none.
  uint64_t FromPoint(int32_t X, int32_t Y) const;
  const std::vector<uint64_t>& FrontFirst() const { return Order_; }

 private:
  bool TopMost(uint64_t Window) const;
  // Where the window's band begins and ends in the order (the window itself left out).
  std::vector<uint64_t>::iterator BandStart(bool TopMost);
  std::vector<uint64_t>::iterator BandEnd(bool TopMost);

  std::vector<uint64_t> Order_;
  std::map<uint64_t, DesktopPlacement> Placements_;
};
