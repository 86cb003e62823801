#include "requests/desktop_order.h"

#include <algorithm>

bool DesktopOrder::TopMost(uint64_t Window) const {
  auto it = Placements_.find(Window);
  return it != Placements_.end() && it->second.TopMost;
}

std::vector<uint64_t>::iterator DesktopOrder::BandStart(bool TopMost) {
  return TopMost ? Order_.begin() : BandEnd(true);
}

std::vector<uint64_t>::iterator DesktopOrder::BandEnd(bool TopMost) {
  if (!TopMost) return Order_.end();
  return std::find_if(Order_.begin(), Order_.end(), [this](uint64_t w) { return !this->TopMost(w); });
}

void DesktopOrder::Add(uint64_t Window) {
  if (Placements_.count(Window)) return;
  Placements_[Window] = {};
  Order_.insert(BandStart(false), Window);
}

void DesktopOrder::Remove(uint64_t Window) {
  std::erase(Order_, Window);
  Placements_.erase(Window);
}

bool DesktopOrder::Place(uint64_t Window, const DesktopPlacement& Placement, hostlink::DesktopPlace Where,
                         uint64_t After) {
  auto it = Placements_.find(Window);
  if (it == Placements_.end()) return false;
  const bool bandChanged = it->second.TopMost != Placement.TopMost;
  it->second = Placement;
  if (Where == hostlink::DesktopPlace::Keep && !bandChanged) return true;
  std::erase(Order_, Window);
  const bool top = Placement.TopMost;
  auto after = std::find(Order_.begin(), Order_.end(), After);
  if (Where == hostlink::DesktopPlace::After && after != Order_.end() && After != Window && TopMost(After) == top)
    Order_.insert(after + 1, Window);
  else if (Where == hostlink::DesktopPlace::Back)
    Order_.insert(BandEnd(top), Window);
  else
    Order_.insert(BandStart(top), Window);
  return true;
}

uint64_t DesktopOrder::FromPoint(int32_t X, int32_t Y) const {
  for (uint64_t w : Order_) {
    const DesktopPlacement& p = Placements_.at(w);
    if (p.Visible && X >= p.Left && X < p.Right && Y >= p.Top && Y < p.Bottom) return w;
  }
  return 0;
}
