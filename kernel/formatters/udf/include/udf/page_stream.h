// A byte stream spread over 4096-byte pages of paged memory, where bytes can be inserted and
// deleted in the middle without moving more than a page's worth of data; and an ordered store
// of variable-length records on top of it, with a length index that finds any record's start
// in logarithmic time. Neither takes a lock: their owners do.
#pragma once
#include <shared/layout.h>
#include <nt/types.h>

namespace udf {

constexpr ULONG kStreamPageSize = 4096;

struct PageEntry {
  ULONG Key;  // always 0 here
  PVOID Page;
  ULONG Used;  // bytes of the page in the stream, at its start
  ULONG EndOffset;  // stream offset past this page's bytes: as it stands below ValidCount, and
                    // short by the stream's Shift from SuffixFrom on
};
LAYOUT_32(sizeof(PageEntry) == 16);

struct StreamPosition {
  ULONG Page;
  ULONG Offset;
};

class PageStream {
 public:
  PageStream() = default;
  ~PageStream() { Clear(); }
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;

  // Inserts Length bytes at Offset (at most the stream's length) from Source, or zeros. False
  // when memory could not be had or the stream would reach 4 GiB; the stream is then unchanged.
  bool Insert(ULONG Offset, const void* Source, ULONG Length);
  // Removes up to Length bytes at Offset (clipped to the stream's end).
  void Delete(ULONG Offset, ULONG Length);
  // Replaces bytes in place with Source or zeros; never changes the length (clipped to it).
  void Overwrite(ULONG Offset, const void* Source, ULONG Length);
  // Copies Length bytes; what lies beyond the stream's end is zero-filled.
  void Read(ULONG Offset, void* Destination, ULONG Length);
  ULONG Length() const { return Length_; }
  void Clear();

  // For tests: the page table as it stands.
  ULONG PageCount() const { return Count_; }
  ULONG PageUsed(ULONG Index) const { return Entries_[Index].Used; }

 private:
  StreamPosition Locate(ULONG Offset);
  void ExtendValid(ULONG Index);
  bool KnownEnd(ULONG Index, ULONG* End) const;
  ULONG FirstEndingAtOrAfter(ULONG Low, ULONG High, ULONG Offset, ULONG Shift) const;
  void Edited(ULONG First, ULONG OldEnd, ULONG NewEnd, ULONG Delta);
  bool Reserve(ULONG More);
  bool InsertEntries(ULONG At, ULONG Count);
  void RemoveEntries(ULONG At, ULONG Count);
  UCHAR* PageBytes(ULONG Index) const { return static_cast<UCHAR*>(Entries_[Index].Page); }

  PageEntry* Entries_ = nullptr;
  ULONG Count_ = 0;
  ULONG Capacity_ = 0;
  ULONG ValidCount_ = 0;
  // Pages from SuffixFrom_ on keep their EndOffset through edits before them: the edits' net
  // change of length gathers in Shift_ (modulo 2^32) instead of rewriting every later entry.
  ULONG SuffixFrom_ = 0;
  ULONG Shift_ = 0;
  ULONG Length_ = 0;
  ULONG Cursor_ = 0;
};

class RecordStore {
 public:
  RecordStore() = default;
  ~RecordStore() { Clear(); }
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  bool AppendRecord();
  ULONG RecordCount() const { return Count_; }
  ULONG RecordLength(ULONG Record);
  // Every operation on a record number at or past RecordCount does nothing (false, or 0 bytes).
  bool ResizeRecord(ULONG Record, ULONG NewLength);
  bool InsertBytes(ULONG Record, ULONG Offset, const void* Source, ULONG Length);
  void WriteBytes(ULONG Record, ULONG Offset, const void* Source, ULONG Length);
  void DeleteBytes(ULONG Record, ULONG Offset, ULONG Count);
  void ReadBytes(ULONG Record, ULONG Offset, void* Destination, ULONG Length);
  void Clear();

  // For tests: pages held by the length index.
  ULONG IndexPages() const { return Capacity_ / kNodesPerPage; }

 private:
  static constexpr ULONG kNodesPerPage = kStreamPageSize / sizeof(ULONG);
  bool Select(ULONG Record);
  ULONG Prefix(ULONG Records) const;
  void AddLength(ULONG Record, ULONG Delta);

  PageStream Stream_;
  ULONG* Nodes_ = nullptr;  // Fenwick tree over the record lengths
  ULONG Count_ = 0;
  ULONG Capacity_ = 0;
  LONG CachedRecord_ = -1;
  ULONG CachedLength_ = 0;
  ULONG CachedStart_ = 0;
};

}  // namespace udf
