/*
 * Wraps a storage device and a volume on it, each reached through a handle. Constructing a Device
 * only looks up its number; Open must succeed before Acquire, TrayState or Volume::Open can use
 * the handle. A Volume is then mounted or asked for its properties.
 */
#include "storage_device.h"

#include <disc/storage_sequences.h>

#include <vector>

namespace disc::storage {

Device::Device(int Drive) { Found_ = FindStorageDeviceIndex(static_cast<char>('A' + Drive), &Number_); }

Device::~Device() { Close(); }

int Device::Open() { return KQ_OpenStorageDevice(Number_, &Handle_, nullptr); }

int Device::Acquire(uint32_t Mode) {
  const int code = KQ_StorageDevice_ExclusiveAccess(Handle_, Mode, &kApplicationId, nullptr);
  // Recorded only on success, so Release gives back nothing that was not obtained.
  if (code == KQ_OK) Holding_ = true;
  return code;
}

void Device::Release() {
  if (Holding_) KQ_StorageDevice_ExclusiveAccess(Handle_, KQ_EXCLUSIVE_RELEASE, &kApplicationId, nullptr);
  Holding_ = false;
}

// A failed query reports a closed tray.
uint32_t Device::TrayState() {
  uint32_t state = KQ_TRAY_CLOSED, returned = 0;
  if (KQ_StorageDevice_GetDeviceProperty(Handle_, KQ_DEVICE_TRAY_STATE, sizeof state, &state, &returned, nullptr,
                                         nullptr, nullptr, nullptr) != KQ_OK)
    return KQ_TRAY_CLOSED;
  return state;
}

void Device::Close() {
  if (!Handle_) return;
  // Exclusive access is given back first, while the handle is still valid.
  Release();
  KQ_StorageDevice_Close(Handle_);
  Handle_ = nullptr;
}

int Volume::Open(Device& D) {
  int code = KQ_StorageDevice_OpenVolume(D.Handle(), nullptr, nullptr, nullptr, &Handle_);
  // Only a busy device is retried, up to kBusyRetries times; other codes return at once.
  for (int retry = 0; code == KQ_ERROR_BUSY && retry < kBusyRetries; ++retry) {
    Sleep(kBusyPauseMs);
    code = KQ_StorageDevice_OpenVolume(D.Handle(), nullptr, nullptr, nullptr, &Handle_);
  }
  return code;
}

int Volume::Mount(uint32_t Mode, KQ_Progress Progress, void* Context) {
  return KQ_Volume_Mount(Handle_, &Mode, Progress, Context);
}

int Volume::Word(uint32_t Property, uint32_t* Value) {
  uint32_t returned = 0;
  *Value = 0;
  return KQ_Volume_GetProperty(Handle_, &Property, sizeof *Value, Value, &returned, nullptr, nullptr, nullptr,
                               nullptr);
}

bool Volume::Implementation(std::string* Text) {
  char utf8[KQ_IMPLEMENTATION_TEXT_SIZE] = {};
  uint32_t property = KQ_VOLUME_IMPLEMENTATION, returned = 0;
  // One byte is held back so that the text stays terminated.
  if (KQ_Volume_GetProperty(Handle_, &property, sizeof utf8 - 1, utf8, &returned, nullptr, nullptr, nullptr,
                            nullptr) != KQ_OK)
    return false;
  // UTF-8 to the system's code page, through UTF-16.
  WCHAR wide[KQ_IMPLEMENTATION_TEXT_SIZE] = {};
  // Twice the size, since a character can take two bytes in a double-byte code page. Text changes
  // only when both conversions succeed.
  char ansi[KQ_IMPLEMENTATION_TEXT_SIZE * 2] = {};
  if (!MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, KQ_IMPLEMENTATION_TEXT_SIZE)) return false;
  if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, nullptr, nullptr)) return false;
  *Text = ansi;
  return true;
}

void Volume::Close() {
  if (Handle_) KQ_Volume_Close(Handle_);
  Handle_ = nullptr;
}

}  // namespace disc::storage
