// The open files of a mounted volume, by node id: what the core holds as a file is the node id,
// and each open of it is counted here.
#pragma once
#include <udf/primitives.h>

namespace udf {

struct OpenFile {
  ULONG RefCount;
  ULONG Reserved;
  LocalTime Time;
  ULONG NodeId;
};

// Open files by node id: a sorted array searched by halves, grown by kOpenFileMapGrowth.
struct OpenFileMap {
  ULONG Count;
  struct Item {
    ULONG Key;
    OpenFile* Value;
  }* Items;
  ULONG Capacity;
};
constexpr ULONG kOpenFileMapGrowth = 10;

OpenFileMap* CreateOpenFileMap();
// Frees the map, the open files still in it and their array.
void DestroyOpenFileMap(OpenFileMap* Map);
OpenFile* FindOpenFile(OpenFileMap* Map, ULONG NodeId);
// A new entry (RefCount 1) for a node not in the map yet; null when it is there already or
// no memory could be had.
OpenFile* InsertOpenFile(OpenFileMap* Map, ULONG NodeId, LocalTime Time);
// Removes the node's entry and frees it.
void RemoveOpenFile(OpenFileMap* Map, ULONG NodeId);

}  // namespace udf
