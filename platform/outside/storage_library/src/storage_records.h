// What the library's device and volume records hold.
#pragma once
#include <windows.h>

#include <string>

#include "outside/kq_storage.h"

struct KQ_DeviceRecord {
  char Letter = 0;
  HANDLE Drive = INVALID_HANDLE_VALUE;  // the volume, opened for commands
  bool Holding = false;                 // this record holds exclusive access
};

struct KQ_VolumeRecord {
  KQ_DeviceRecord* Device = nullptr;
  uint32_t MountMode = 0;  // 0 until mounted
  uint32_t Revision = 0;   // the UDF revision selector asked for
  std::string Implementation;
};
