/*
 * Switches auto insert off while the object lives, and back on only if this object switched it
 * off.
 */
#include "image/auto_insert.h"

namespace image {

AutoInsertPause::AutoInsertPause(AutoInsertSwitch* Switch) : Switch_(Switch) {
  uint32_t word = 1;
  if (!Switch_ || !Switch_->Query(&word) || word != 0) return;
  Disabled_ = Switch_->Disable();
  Failed_ = !Disabled_;
}

AutoInsertPause::~AutoInsertPause() {
  if (Disabled_) Switch_->Enable();
}

}  // namespace image
