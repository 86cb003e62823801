// The file and volume slots a mounted write-once volume serves.
#include "slots/slot_entries.h"

namespace udfa {

// Points a drive table's file and volume slots at this formatter's entries. Slots not assigned
// here keep what they held, and a null table is ignored. No volume has to exist yet, because the
// entries look it up from the drive when they are called.
void InstallFileSlots(DriveOperationTable* Table) {
  if (!Table) return;
  Table->CreateDir = UdfaCreateDir;
  Table->DeleteDir = UdfaDeleteDir;
  Table->GetAttribs = UdfaGetAttribs;
  Table->SetAttribs = UdfaSetAttribs;
  Table->Close = UdfaClose;
  Table->Commit = UdfaCommit;
  Table->Create = UdfaCreate;
  Table->Delete = UdfaDelete;
  Table->Exists = UdfaExists;
  Table->GetExtent = UdfaGetExtent;
  Table->InitFind = UdfaInitFind;
  Table->FindNext = UdfaFindNext;
  Table->ParseName = UdfaParseName;
  Table->Open = UdfaOpen;
  Table->Read = UdfaRead;
  Table->Rename = UdfaRename;
  Table->GetSize = UdfaGetSize;
  Table->SetSize = UdfaSetSize;
  Table->Write = UdfaWrite;
  Table->GetMediaInfo = UdfaGetMediaInfo;
  Table->SetMediaInfo = UdfaSetMediaInfo;
  Table->GetMediaStats = UdfaGetMediaStats;
  Table->GetFileSystemInformation = UdfaGetFileSystemInformation;
}

}  // namespace udfa
