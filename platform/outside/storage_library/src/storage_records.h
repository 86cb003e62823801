// What the library's device and volume records hold.
#pragma once
#include <windows.h>

#include <string>

#include "outside/kq_storage.h"

struct KQ_DeviceRecord {
  char Letter = 0;
  bool Holding = false;  // this record holds exclusive access
  // The drive opened for commands on first use: a record its caller keeps while the core lets
  // go of the drive must not hold the drive's volume open and so keep it mounted.
  HANDLE Drive();
  ~KQ_DeviceRecord();

 private:
  HANDLE Opened_ = INVALID_HANDLE_VALUE;
};

struct KQ_VolumeRecord {
  KQ_DeviceRecord* Device = nullptr;
  uint32_t MountMode = 0;  // 0 until mounted
  uint32_t Revision = 0;   // the UDF revision selector asked for
  std::string Implementation;
};
