// A formatter that keeps its volume in memory: it registers like every layer, claims the drive
// in the mount walk and serves the file slots of the drive's table from a map of paths. Its
// calls arrive under the system lock, so the state needs no lock of its own; tests read it
// while no request runs. The same file always gets the same handle, as a real formatter's.
#pragma once
#include <fscore/core.h>
#include <fscore/path_record.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MemoryFormatter {
  struct Node {
    bool Directory = false;
    std::vector<UCHAR> Data;
    ULONG Attributes = 0;
    LONG Modified = 0;
    int Opens = 0;  // formatter handles given out and not closed
    ULONG Id = 0;
  };

  // The medium.
  std::map<std::u16string, std::unique_ptr<Node>> Nodes;
  ULONG Serial = 0x1234;
  std::u16string Label = u"DISC";
  std::string FormatName = "UDF1.50";
  ULONGLONG Capacity = 64ull << 20;
  BOOLEAN RefuseSetSize = 0, RefuseReserve = 0, RefuseRead = 0, RefuseWrite = 0, RefuseLabel = 0;
  BOOLEAN HeldByAnotherProgram = 0;  // what IsDeviceReserved answers
  BOOLEAN Reserved = 0;              // the core holds the drive through ReserveDevice
  BOOLEAN OwnReservationShows = 0;   // IsDeviceReserved also answers Reserved, as the optical layer does
  std::function<void()> OnClaim;      // runs when a mount walk offers it the drive
  // What the core asked.
  std::vector<std::u16string> NamesAsked;  // every path a slot was given
  ULONG Commits = 0, SetSizes = 0, Writes = 0, Deletes = 0, Claims = 0, DriveFlushes = 0;
  BOOLEAN RefuseFlush = 0;  // the drive's flush fails (its data could not be kept)
  BOOLEAN RefuseDelete = 0;  // a delete fails as on a damaged medium
  BOOLEAN (*FlushBelow)(DRIVE) = nullptr;
  ULONGLONG LastSetSize = ~0ull;
  ULONG NextId = 1;
  FormatterRecord Record{};
  // Called as FindNext begins, on the caller's thread: a test can hold a listing there.
  std::function<void()> BeforeFindNext;
  // Called on the caller's thread as a reservation is asked for, and once Delete has removed a
  // file: a test can run another request while the one that asked is there.
  std::function<void()> OnReserve, AfterDelete;

  static MemoryFormatter* Current;
  static constexpr ULONG PRIORITY = 70;

  MemoryFormatter() {
    Current = this;
    AddDirectory(u"");
  }

  Node* AddDirectory(const std::u16string& Path) {
    auto n = std::make_unique<Node>();
    n->Directory = true;
    n->Attributes = FILE_ATTRIBUTE_DIRECTORY;
    n->Id = NextId++;
    Node* p = n.get();
    Nodes[Path] = std::move(n);
    return p;
  }
  // Set: a deleted file's node, and so its handle, goes to the next file made, as a formatter
  // that numbers its files by slot hands a number out again.
  BOOLEAN ReuseHandles = 0;
  std::vector<std::unique_ptr<Node>> Deleted;

  Node* AddFile(const std::u16string& Path, const std::string& Text = "", ULONG Attributes = 0) {
    std::unique_ptr<Node> n;
    if (ReuseHandles && !Deleted.empty()) {
      n = std::move(Deleted.back());
      Deleted.pop_back();
      *n = Node{};
    } else {
      n = std::make_unique<Node>();
    }
    n->Data.assign(Text.begin(), Text.end());
    n->Attributes = Attributes;
    n->Id = NextId++;
    Node* p = n.get();
    Nodes[Path] = std::move(n);
    return p;
  }
  Node* Find(const std::u16string& Path) {
    auto it = Nodes.find(Path);
    return it == Nodes.end() ? nullptr : it->second.get();
  }
  int OpenHandles() const {
    int n = 0;
    for (auto& [path, node] : Nodes) n += node->Opens;
    return n;
  }

  // A new medium in the drive: nothing of the old one stays visible. Handles of the old one stay
  // valid pointers, as a formatter's handles stay valid until the core closes them.
  std::vector<std::unique_ptr<Node>> Retired;
  void ReplaceMedium(ULONG NewSerial) {
    for (auto& [path, node] : Nodes) Retired.push_back(std::move(node));
    Nodes.clear();
    AddDirectory(u"");
    Serial = NewSerial;
  }

  // False when the core refuses the record.
  BOOLEAN Register() {
    Record.Version = DRIVER_INTERFACE_VERSION;
    Record.Mount = MountEntry;
    Record.Priority = PRIORITY;
    Record.Name = "memory";
    return RegisterFormatter(&Record) != 0;
  }

  // --- Slots ---
  static std::u16string PathOf(const PathRecord* P) {
    std::u16string s;
    for (ULONG i = 0; P && P->Components[i]; ++i) {
      if (i) s += u'/';
      s += reinterpret_cast<const char16_t*>(P->Components[i]);
    }
    Current->NamesAsked.push_back(s);
    return s;
  }
  static std::u16string ParentOf(const std::u16string& Path) {
    size_t slash = Path.rfind(u'/');
    return slash == std::u16string::npos ? u"" : Path.substr(0, slash);
  }
  static Node* NodeOf(DRIVE_FILE F) { return static_cast<Node*>(F); }
  static VOID CopyName(const std::u16string& Path, WCHAR* Out, ULONG Size) {
    std::u16string leaf = Path.substr(Path.rfind(u'/') == std::u16string::npos ? 0 : Path.rfind(u'/') + 1);
    if (!Out || !Size) return;
    size_t n = std::min<size_t>(leaf.size(), Size - 1);
    std::copy(leaf.begin(), leaf.begin() + n, Out);
    Out[n] = 0;
  }

  static BOOLEAN GetAttribs(DRIVE, PathRecord* P, WCHAR* Long, ULONG LongSize, WCHAR* Short,
                            ULONG* Attributes, ULONG, LONG* Modified, ULONGLONG* Size) {
    std::u16string path = PathOf(P);
    Node* n = Current->Find(path);
    if (!n) return 0;
    CopyName(path, Long, LongSize);
    if (Short) Short[0] = 0;
    *Attributes = n->Attributes;
    *Modified = n->Modified;
    *Size = n->Data.size();
    return 1;
  }
  static BOOLEAN SetAttribs(DRIVE, PathRecord* P, ULONG, UCHAR Attributes) {
    Node* n = Current->Find(PathOf(P));
    if (!n) return 0;
    n->Attributes = (n->Directory ? FILE_ATTRIBUTE_DIRECTORY : 0) | (Attributes & ~FILE_ATTRIBUTE_DIRECTORY);
    return 1;
  }
  static DRIVE_FILE Open(DRIVE, PathRecord* P) {
    Node* n = Current->Find(PathOf(P));
    if (!n || n->Directory) return nullptr;
    ++n->Opens;
    return n;
  }
  static DRIVE_FILE Create(DRIVE, PathRecord* P, LONG Time) {
    std::u16string path = PathOf(P);
    Node* parent = Current->Find(ParentOf(path));
    if (!parent || !parent->Directory || Current->Find(path)) return nullptr;
    Node* n = Current->AddFile(path);
    n->Modified = Time;
    ++n->Opens;
    return n;
  }
  static BOOLEAN CreateDir(DRIVE, PathRecord* P, LONG) {
    std::u16string path = PathOf(P);
    Node* parent = Current->Find(ParentOf(path));
    if (!parent || !parent->Directory || Current->Find(path)) return 0;
    Current->AddDirectory(path);
    return 1;
  }
  static VOID Close(DRIVE, DRIVE_FILE F, LONGLONG*) { --NodeOf(F)->Opens; }
  static VOID Commit(DRIVE, DRIVE_FILE, LONGLONG*) { ++Current->Commits; }
  // The drive's flush passes on to the layer below, as a formatter's does.
  static BOOLEAN Flush(DRIVE T) {
    ++Current->DriveFlushes;
    const BOOLEAN below = Current->FlushBelow ? Current->FlushBelow(T) : 1;
    return below && !Current->RefuseFlush;
  }
  static BOOLEAN Delete(DRIVE, PathRecord* P, ULONG) {
    std::u16string path = PathOf(P);
    Node* n = Current->Find(path);
    // A file still held by a handle is not removed.
    if (!n || n->Directory || n->Opens || Current->RefuseDelete) return 0;
    ++Current->Deletes;
    if (Current->ReuseHandles) Current->Deleted.push_back(std::move(Current->Nodes[path]));
    Current->Nodes.erase(path);
    if (Current->AfterDelete) Current->AfterDelete();
    return 1;
  }
  static BOOLEAN DeleteDir(DRIVE, PathRecord* P) {
    std::u16string path = PathOf(P);
    Node* n = Current->Find(path);
    if (!n || !n->Directory || path.empty()) return 0;
    for (auto& [other, node] : Current->Nodes)
      if (other != path && ParentOf(other) == path && !other.empty()) return 0;
    ++Current->Deletes;
    Current->Nodes.erase(path);
    return 1;
  }
  static BOOLEAN InitFind(DRIVE, PathRecord* P, ULONG* Low, ULONG* High) {
    Node* n = Current->Find(PathOf(P));
    if (!n) return 0;
    *Low = n->Id;
    *High = n->Directory ? 0 : STREAM_CURSOR;
    return 1;
  }
  // Entries of the directory with the cursor's id, in name order; the high word counts them.
  // A file's find lists its one stream, the unnamed one.
  static constexpr ULONG STREAM_CURSOR = 0x80000000u;
  static BOOLEAN FindNext(DRIVE, ULONG* Low, ULONG* High, WCHAR* Long, ULONG LongSize, WCHAR* Short,
                          ULONG* Attributes, ULONG, LONG* Modified, ULONGLONG* Size) {
    if (Current->BeforeFindNext) Current->BeforeFindNext();
    if (*High >= STREAM_CURSOR) {
      if (*High != STREAM_CURSOR) return 0;
      for (auto& [path, node] : Current->Nodes)
        if (node->Id == *Low) {
          ++*High;
          if (LongSize) Long[0] = 0;
          if (Short) Short[0] = 0;
          *Attributes = node->Attributes;
          *Modified = node->Modified;
          *Size = node->Data.size();
          return 1;
        }
      return 0;
    }
    std::u16string dir;
    bool found = false;
    for (auto& [path, node] : Current->Nodes)
      if (node->Directory && node->Id == *Low) {
        dir = path;
        found = true;
      }
    if (!found) return 0;
    ULONG index = 0;
    for (auto& [path, node] : Current->Nodes) {
      if (path.empty() || path == dir || ParentOf(path) != dir) continue;
      if (index++ < *High) continue;
      ++*High;
      CopyName(path, Long, LongSize);
      if (Short) Short[0] = 0;
      *Attributes = node->Attributes;
      *Modified = node->Modified;
      *Size = node->Data.size();
      return 1;
    }
    return 0;
  }
  static BOOLEAN Rename(DRIVE, PathRecord* NewPath, PathRecord* OldPath) {
    std::u16string to = PathOf(NewPath), from = PathOf(OldPath);
    Node* parent = Current->Find(ParentOf(to));
    if (!Current->Find(from) || Current->Find(to) || !parent || !parent->Directory) return 0;
    std::vector<std::pair<std::u16string, std::unique_ptr<Node>>> moved;
    for (auto it = Current->Nodes.begin(); it != Current->Nodes.end();) {
      if (it->first == from || it->first.rfind(from + u"/", 0) == 0) {
        moved.emplace_back(to + it->first.substr(from.size()), std::move(it->second));
        it = Current->Nodes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, node] : moved) Current->Nodes[path] = std::move(node);
    return 1;
  }
  static BOOLEAN Exists(DRIVE, PathRecord* P) { return Current->Find(PathOf(P)) != nullptr; }
  static BOOLEAN Read(DRIVE, DRIVE_FILE F, ULONG Low, ULONG High, VOID* Buffer, ULONG Count) {
    Node* n = NodeOf(F);
    ULONGLONG offset = (ULONGLONG{High} << 32) | Low;
    if (Current->RefuseRead || offset + Count > n->Data.size()) return 0;
    std::copy_n(n->Data.begin() + offset, Count, static_cast<UCHAR*>(Buffer));
    return 1;
  }
  static BOOLEAN Write(DRIVE, DRIVE_FILE F, ULONG Low, ULONG High, const VOID* Buffer, ULONG Count,
                       ULONG) {
    Node* n = NodeOf(F);
    ULONGLONG offset = (ULONGLONG{High} << 32) | Low;
    // The file's size is set before a write reaches beyond it.
    if (Current->RefuseWrite || offset + Count > n->Data.size()) return 0;
    ++Current->Writes;
    std::copy_n(static_cast<const UCHAR*>(Buffer), Count, n->Data.begin() + offset);
    return 1;
  }
  static BOOLEAN SetSize(DRIVE, DRIVE_FILE F, ULONG Low, ULONG High) {
    ++Current->SetSizes;
    Current->LastSetSize = (ULONGLONG{High} << 32) | Low;
    if (Current->RefuseSetSize || Current->LastSetSize > Current->Capacity) return 0;
    NodeOf(F)->Data.resize(Current->LastSetSize);
    return 1;
  }
  static ULONGLONG GetSize(DRIVE, DRIVE_FILE F) { return NodeOf(F)->Data.size(); }
  static VOID GetMediaInfo(DRIVE, ULONG* Value, WCHAR* Label, ULONG LabelSize, CHAR* Format,
                           ULONG FormatSize) {
    *Value = Current->Serial;
    size_t n = std::min<size_t>(Current->Label.size(), LabelSize ? LabelSize - 1 : 0);
    std::copy_n(Current->Label.begin(), n, Label);
    if (LabelSize) Label[n] = 0;
    if (Format && FormatSize) {
      size_t f = std::min<size_t>(Current->FormatName.size(), FormatSize - 1);
      std::copy_n(Current->FormatName.begin(), f, Format);
      Format[f] = 0;
    }
  }
  static VOID GetMediaStats(DRIVE, MediaStats* Out) {
    ULONGLONG used = 0;
    for (auto& [path, node] : Current->Nodes) used += node->Data.size();
    Out->Capacity = Current->Capacity;
    Out->Remaining = Current->Capacity > used ? Current->Capacity - used : 0;
    Out->Used = used;
  }
  static BOOLEAN SetMediaInfo(DRIVE, const WCHAR* Label) {
    if (Current->RefuseLabel) return 0;
    Current->Label = reinterpret_cast<const char16_t*>(Label);
    return 1;
  }
  static BOOLEAN ReserveDevice(DRIVE, ULONG, ULONG) {
    if (Current->OnReserve) Current->OnReserve();
    if (Current->RefuseReserve) return 0;
    Current->Reserved = 1;
    return 1;
  }
  static VOID ReleaseDevice(DRIVE) { Current->Reserved = 0; }
  static BOOLEAN IsDeviceReserved(DRIVE, CHAR*) {
    return Current->HeldByAnotherProgram || (Current->OwnReservationShows && Current->Reserved);
  }

  static ULONG MountEntry(DRIVE T, const CHAR*, const WCHAR*, ULONG*, ULONG, const VOID*) {
    ++Current->Claims;
    if (Current->OnClaim) Current->OnClaim();
    T->GetAttribs = GetAttribs;
    T->SetAttribs = SetAttribs;
    T->Open = Open;
    T->Create = Create;
    T->CreateDir = CreateDir;
    T->Close = Close;
    T->Commit = Commit;
    if (T->Flush != Flush) Current->FlushBelow = T->Flush;
    T->Flush = Flush;
    T->Delete = Delete;
    T->DeleteDir = DeleteDir;
    T->InitFind = InitFind;
    T->FindNext = FindNext;
    T->Exists = Exists;
    T->Rename = Rename;
    T->Read = Read;
    T->Write = Write;
    T->SetSize = SetSize;
    T->GetSize = GetSize;
    T->GetMediaInfo = GetMediaInfo;
    T->SetMediaInfo = SetMediaInfo;
    T->GetMediaStats = GetMediaStats;
    T->ReserveDevice = ReserveDevice;
    T->ReleaseDevice = ReleaseDevice;
    T->IsDeviceReserved = IsDeviceReserved;
    return FORMATTER_ATTACHED;
  }
};
inline MemoryFormatter* MemoryFormatter::Current = nullptr;
