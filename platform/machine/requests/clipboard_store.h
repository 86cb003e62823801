// The machine's clipboard, kept by the host for every program: open to one connection at a
// time (its owner until it closes or goes), the data of each format, and the formats programs
// register by name.
#pragma once
#include <ntddk.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ClipboardStore {
 public:
  // Connection is any value that stands for one connection.
  NTSTATUS Open(const void* Connection);
  NTSTATUS Close(const void* Connection);
  NTSTATUS Empty(const void* Connection);
  NTSTATUS Set(const void* Connection, uint32_t Format, std::vector<uint8_t> Data);
  NTSTATUS Get(const void* Connection, uint32_t Format, std::vector<uint8_t>* Data) const;
  bool Has(uint32_t Format) const;
  // The number of the format named Name (ignoring case), made on first use.
  NTSTATUS Register(const std::string& Name, uint32_t* Format);
  // A connection that goes closes the clipboard it held open.
  void Gone(const void* Connection);

 private:
  mutable std::mutex Lock_;
  const void* OpenedBy_ = nullptr;                      // guarded by Lock_, as below
  std::map<uint32_t, std::vector<uint8_t>> Data_;
  std::map<std::string, uint32_t> Registered_;  // by upper-cased name
};
