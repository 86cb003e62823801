#include "common/scroll_state.h"

#include <window_ui.h>

namespace {

constexpr LONG kBarLimit = 0x7FFF;

LONG Clamped(LONG Position, LONG Range) { return Position < 0 ? 0 : (Position > Range ? Range : Position); }

// The smallest shift that fits the range, but lowered by at most one step from the current
// one: a shrinking range does not make the bar jump by more than a factor of two at a time.
int NextShift(int Shift, LONG Range) {
  while ((Range >> Shift) > kBarLimit) ++Shift;
  if (Shift == 1 && Range < 0x3FFF)
    Shift = 0;
  else if (Shift >= 2 && Range < (kBarLimit << (Shift - 2)))
    --Shift;
  return Shift;
}

}  // namespace

void SCRState::ShowBar(bool WithRange) {
  SCROLLINFO info = {};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS | (WithRange ? SIF_RANGE : 0);
  info.nMax = static_cast<int>(Range_ >> Shift_);
  info.nPos = static_cast<int>(Position_ >> Shift_);
  SetScrollInfo(Window_, Bar_, &info, TRUE);
}

BOOL SCRState::SetRange(LONG Position, LONG Range) {
  if (Range <= 0) {
    const bool was = Range_ != 0;
    Position_ = Range_ = 0;
    Shift_ = 0;
    ShowBar(true);
    return was;
  }
  Position = Clamped(Position, Range);
  if (Range == Range_) {
    Position_ = Position;
    ShowBar(false);
    return FALSE;
  }
  const bool wasEmpty = Range_ == 0;
  Range_ = Range;
  Position_ = Position;
  Shift_ = NextShift(Shift_, Range);
  ShowBar(true);
  return wasEmpty;
}

BOOL SCRState::SetPosition(LONG Position) {
  Position = Clamped(Position, Range_);
  if (Position == Position_) return FALSE;
  Position_ = Position;
  ShowBar(false);
  return TRUE;
}

BOOL SCRState::SetFromBar(int BarPosition) {
  // The low bits lost in the shift: the thumb at the end stands for the range itself.
  LONG position = BarPosition == (Range_ >> Shift_) ? Range_ : Clamped(static_cast<LONG>(BarPosition) << Shift_, Range_);
  if (position == Position_) return FALSE;
  Position_ = position;
  return TRUE;
}
