// The file and volume slots a mounted volume serves.
#include "slots/slot_entries.h"

namespace udfm {

// Points the drive's operation table at this formatter's handlers, so that the file, directory,
// search and media calls made through it reach the functions of this namespace. Entries not
// assigned here keep what the caller put in them, and a null table is ignored.
void InstallFileSlots(DriveOperationTable* Table) {
  if (!Table) return;
  Table->CreateDir = UdfCreateDir;
  Table->DeleteDir = UdfDeleteDir;
  Table->GetAttribs = UdfGetAttribs;
  Table->SetAttribs = UdfSetAttribs;
  Table->Close = UdfClose;
  Table->Commit = UdfCommit;
  Table->Create = UdfCreate;
  Table->Delete = UdfDelete;
  Table->Exists = UdfExists;
  Table->GetExtent = UdfGetExtent;
  Table->InitFind = UdfInitFind;
  Table->FindNext = UdfFindNext;
  Table->ParseName = UdfParseName;
  Table->Open = UdfOpen;
  Table->Read = UdfRead;
  Table->Rename = UdfRename;
  Table->GetSize = UdfGetSize;
  Table->SetSize = UdfSetSize;
  Table->Write = UdfWrite;
  Table->GetMediaInfo = UdfGetMediaInfo;
  Table->SetMediaInfo = UdfSetMediaInfo;
  Table->GetMediaStats = UdfGetMediaStats;
  Table->GetFileSystemInformation = UdfGetFileSystemInformation;
}

}  // namespace udfm
