// The state of one scroll bar over a 32-bit range: the bar itself holds at most 0x7FFF, so the
// range is shifted right until it fits and positions travel through the same shift.
#pragma once
#include <windows.h>

class SCRState {
 public:
  SCRState(HWND Window, int Bar) : Window_(Window), Bar_(Bar) {}
  // TRUE when the range went from 0 to something or from something to 0.
  BOOL SetRange(LONG Position, LONG Range);
  BOOL SetPosition(LONG Position);
  // The thumb dropped at BarPosition; its end means the end of the data.
  BOOL SetFromBar(int BarPosition);
  LONG Position() const { return Position_; }
  LONG Range() const { return Range_; }
  int Shift() const { return Shift_; }

 private:
  void ShowBar(bool WithRange);
  HWND Window_;
  int Bar_;
  LONG Position_ = 0;
  LONG Range_ = 0;
  int Shift_ = 0;
};
