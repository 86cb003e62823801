// A device of the storage library held for one sequence: found by the drive's letter, opened,
// and closed (its exclusive access given back first) when the holder goes.
#pragma once
#include <outside/kq_storage.h>

#include <cstdint>
#include <string>

namespace disc::storage {

constexpr KQ_Identity kApplicationId = {1, 7, "Tovanel"};
constexpr int kBusyRetries = 120;
constexpr DWORD kBusyPauseMs = 500;

class Device {
 public:
  // Finds the drive's device; Found() tells whether it exists, Open() opens it.
  explicit Device(int Drive);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool Found() const { return Found_; }
  // 0 or the library's code.
  int Open();
  KQ_StorageDevice Handle() const { return Handle_; }
  // Exclusive access in Mode (acquire or probe); released when the device closes.
  int Acquire(uint32_t Mode);
  void Release();
  int Tray(uint32_t Action) { return KQ_StorageDevice_TrayControl(Handle_, Action); }
  // KQ_TRAY_OPEN or KQ_TRAY_CLOSED; a failed read counts as closed.
  uint32_t TrayState();
  void Close();

 private:
  uint32_t Number_ = 0;
  bool Found_ = false;
  bool Holding_ = false;
  KQ_StorageDevice Handle_ = nullptr;
};

// A volume of an open device, closed with the holder.
class Volume {
 public:
  ~Volume() { Close(); }
  // Opens it, retrying while the device is busy.
  int Open(Device& D);
  int Mount(uint32_t Mode, KQ_Progress Progress, void* Context);
  int Word(uint32_t Property, uint32_t* Value);
  // The implementation identifier in the system's code page; false when it cannot be read.
  bool Implementation(std::string* Text);
  KQ_StorageVolume Handle() const { return Handle_; }
  void Close();

 private:
  KQ_StorageVolume Handle_ = nullptr;
};

}  // namespace disc::storage
