// The drive's volume lock as the engine takes it: while a handle that asked for it lives, no
// other program mounts or writes the drive's volume. The application's volume locking fills
// this in; tests give a stand-in.
#pragma once
#include <cstdint>

namespace image {

class VolumeLock {
 public:
  virtual ~VolumeLock() = default;
  // 0 when the lock was taken.
  virtual uint32_t LockVolume(int Drive) = 0;
  // Mode 2: release the lock and let the volume be mounted again.
  virtual uint32_t UnlockVolume(int Drive, uint32_t Mode) = 0;
};

constexpr uint32_t kUnlockAndRemount = 2;

}  // namespace image
