// The block readers through which the UDF reader reads a volume's metadata: a plain read in
// runs, a reader that holds every block a VAT names (read in ascending physical order), and a
// reader that holds one prefetched extent. Each falls back to the disc for what it lacks.
#pragma once
#include <cstdint>
#include <vector>

#include "image/block_map.h"
#include "image/disc_device.h"

namespace image {

// Count blocks from FirstBlock in reads of at most a packet; the first failing status, else 0.
uint32_t ReadRun(DiscDevice& Device, void* Buffer, uint32_t FirstBlock, uint32_t Count);

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  virtual void Reset() = 0;
  virtual uint32_t Read(void* Buffer, uint32_t FirstBlock, uint32_t Count) = 0;
};

// The VAT as the reader keeps it: physical blocks are Entry + PartitionStart.
struct VatDescription {
  uint32_t PartitionStart = 0;
  std::vector<uint32_t> Entries;
};

class VatBlockReader : public SectorSource {
 public:
  // Reads every block the VAT maps (unused entries left out); 0, kStatusNoMemory or a status.
  uint32_t Load(DiscDevice& Device, const VatDescription& Vat);
  void Reset() override;
  // Served from what was loaded when every block is there, else read whole from the disc.
  uint32_t Read(void* Buffer, uint32_t FirstBlock, uint32_t Count) override;

 private:
  DiscDevice* Device_ = nullptr;
  std::vector<uint8_t> Data_;
  BlockMap Offsets_;  // physical block -> block index in Data_
};

class ExtentPrefetchReader : public SectorSource {
 public:
  uint32_t Load(DiscDevice& Device, uint32_t FirstBlock, uint64_t ByteLength);
  void Reset() override;
  // Served from the prefetched extent when the request ends strictly before its end.
  uint32_t Read(void* Buffer, uint32_t FirstBlock, uint32_t Count) override;

 private:
  DiscDevice* Device_ = nullptr;
  std::vector<uint8_t> Data_;
  uint32_t First_ = 0;
};

}  // namespace image
