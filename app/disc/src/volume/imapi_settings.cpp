// The system's CD burning recorder choice, moved aside and put back.
#include <disc/cd_burning.h>

#include <disc/drive_status.h>
#include <shell32/change_notify.h>
#include <shell32/item_lists.h>
#include <shell32/shell_folders.h>

#include <cstring>

namespace disc {
namespace {

constexpr DWORD kRereadPauseMs = 500;

struct ValueNames {
  const char* Index;
  const char* Name;
};
constexpr ValueNames kCurrent = {kRecorderIndexValue, kRecorderNameValue};
constexpr ValueNames kSaved = {kSavedIndexValue, kSavedNameValue};

class Key {
 public:
  explicit Key(HKEY H = nullptr) : H_(H) {}
  ~Key() {
    if (H_) RegCloseKey(H_);
  }
  LONG Open(REGSAM Access) {
    if (H_) RegCloseKey(H_);
    H_ = nullptr;
    return RegOpenKeyExA(HKEY_CURRENT_USER, kCdBurningKey, 0, Access, &H_);
  }
  HKEY Get() const { return H_; }

 private:
  HKEY H_;
};

LONG ReadIndex(const char* Value, DWORD* Index) {
  Key key;
  if (const LONG open = key.Open(KEY_READ)) return open;
  DWORD type = 0, data = 0, size = sizeof data;
  // A value of another type or length, or any query error, counts as missing and leaves *Index as
  // the caller had it. A failed open returns its own code instead.
  if (RegQueryValueExA(key.Get(), Value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return kImapiValueMissing;
  *Index = data;
  return 0;
}

// True means the registry answered, not that a choice exists: absent values leave HasIndex and
// HasName false. False stands for other errors, which ReadBoth takes as a reason to retry. With a
// null Given the key is opened here for this call.
bool Read(HKEY Given, const ValueNames& V, ImapiRecorder* Out) {
  *Out = ImapiRecorder{};
  Key own;
  HKEY key = Given;
  if (!key) {
    if (own.Open(KEY_READ)) return false;
    key = own.Get();
  }
  DWORD type = 0, index = 0, size = sizeof index;
  LONG r = RegQueryValueExA(key, V.Index, nullptr, &type, reinterpret_cast<BYTE*>(&index), &size);
  if (r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof index) {
    Out->Index = index;
    Out->HasIndex = true;
  } else if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  size = kRecorderNameSize;
  r = RegQueryValueExA(key, V.Name, nullptr, &type, reinterpret_cast<BYTE*>(Out->Name), &size);
  if (r == ERROR_MORE_DATA) {
    Out->HasName = Out->NameTooLong = true;
    Out->Name[0] = '\0';
  } else if (r == ERROR_SUCCESS && type == REG_SZ) {
    // Registry strings may be stored without their terminator. The query was offered
    // kRecorderNameSize bytes, so this index lies just past anything it wrote.
    Out->Name[kRecorderNameSize] = '\0';
    Out->HasName = true;
  } else if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  return true;
}

// The index goes first, and a failure there skips the name. A failed name write leaves the index
// behind alone, so Take and Restore delete the pair when this returns false.
bool Write(HKEY Key, const ValueNames& V, DWORD Index, const char* Name) {
  return RegSetValueExA(Key, V.Index, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Index), sizeof Index) ==
             ERROR_SUCCESS &&
         RegSetValueExA(Key, V.Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Name),
                        static_cast<DWORD>(std::strlen(Name) + 1)) == ERROR_SUCCESS;
}

bool Delete(HKEY Key, const ValueNames& V) {
  bool done = true;
  for (const char* value : {V.Index, V.Name}) {
    const LONG r = RegDeleteValueA(Key, value);
    // A value already gone counts as deleted. The delete runs before done is tested, so a failure
    // on the index does not keep the name from being tried.
    done = done && (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND);
  }
  return done;
}

// Reads both choices; a failed read is tried once more after a pause with the key opened anew.
LONG ReadBoth(Key* K, ImapiRecorder* Saved, ImapiRecorder* Current) {
  if (const LONG open = K->Open(KEY_ALL_ACCESS)) return open;
  if (Read(K->Get(), kSaved, Saved) && Read(K->Get(), kCurrent, Current)) return 0;
  Sleep(kRereadPauseMs);
  if (const LONG open = K->Open(KEY_ALL_ACCESS)) return open;
  if (Read(K->Get(), kSaved, Saved) && Read(K->Get(), kCurrent, Current)) return 0;
  return kImapiFailed;
}

// A saved choice is worth keeping when its drive is enabled in the core and its name is whole.
bool SavedIsSound(const ImapiRecorder& Saved) {
  return Saved.HasIndex && Saved.Index < 26 && IsDriveEnabled(static_cast<int>(Saved.Index)) && Saved.HasName &&
         !Saved.NameTooLong && Saved.Name[0] != '\0';
}

}  // namespace

LONG ReadCdBurningFolder(LPSTR Buffer, DWORD* Size) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ, &key);
  if (r) return r;
  DWORD type = 0;
  // Size is the buffer's bytes on entry and the value's bytes on return. The text may lack a
  // terminator, so the caller must bound or terminate it itself.
  r = RegQueryValueExA(key, kStagingFolderValue, nullptr, &type, reinterpret_cast<BYTE*>(Buffer), Size);
  RegCloseKey(key);
  if (r == ERROR_SUCCESS && type != REG_SZ) return kImapiValueMissing;
  return r;
}

LONG ReadImapiDriveIndex(DWORD* Index) { return ReadIndex(kRecorderIndexValue, Index); }
LONG ReadSavedImapiDriveIndex(DWORD* Index) { return ReadIndex(kSavedIndexValue, Index); }
bool ReadImapiRecorder(HKEY Key, ImapiRecorder* Out) { return Read(Key, kCurrent, Out); }
bool ReadSavedImapiRecorder(HKEY Key, ImapiRecorder* Out) { return Read(Key, kSaved, Out); }
bool WriteImapiRecorder(HKEY Key, DWORD Index, const char* Name) { return Write(Key, kCurrent, Index, Name); }
bool WriteSavedImapiRecorder(HKEY Key, DWORD Index, const char* Name) { return Write(Key, kSaved, Index, Name); }
bool DeleteImapiRecorder(HKEY Key) { return Delete(Key, kCurrent); }
bool DeleteSavedImapiRecorder(HKEY Key) { return Delete(Key, kSaved); }

// Moves the system's choice aside when it names Drive. With Drive 3 and a current index of 3, the
// pair is copied to saved, then removed; with a current index of 4 it stays and the old saved pair
// goes. With no current choice, a sound saved one is kept for RestoreImapiRecorder.
LONG TakeImapiRecorder(int Drive) {
  Key key;
  ImapiRecorder saved, current;
  if (const LONG r = ReadBoth(&key, &saved, &current)) return r;
  if (current.HasIndex || current.HasName) {
    DeleteSavedImapiRecorder(key.Get());
    if (current.HasIndex && current.Index == static_cast<DWORD>(Drive)) {
      // Copied before deleted, so a failed copy leaves the current choice untouched. The saved
      // pair is withdrawn when either step fails.
      if (!WriteSavedImapiRecorder(key.Get(), current.Index, current.Name) || !DeleteImapiRecorder(key.Get())) {
        DeleteSavedImapiRecorder(key.Get());
        return kImapiFailed;
      }
    }
  } else if ((saved.HasIndex || saved.HasName) && !SavedIsSound(saved)) {
    DeleteSavedImapiRecorder(key.Get());
  }
  return 0;
}

LONG RestoreImapiRecorder(int Drive) {
  Key key;
  ImapiRecorder saved, current;
  if (const LONG r = ReadBoth(&key, &saved, &current)) return r;
  // A complete current choice wins and makes the saved one stale. A lone index or name does not,
  // and may be overwritten below.
  if (current.HasIndex && current.HasName) {
    DeleteSavedImapiRecorder(key.Get());
    return 0;
  }
  if (!saved.HasIndex && !saved.HasName) return 0;
  if (!SavedIsSound(saved)) {
    DeleteSavedImapiRecorder(key.Get());
    return 0;
  }
  // Saved for another drive: it is kept as it is, and success is reported.
  if (saved.Index != static_cast<DWORD>(Drive)) return 0;
  if (!WriteImapiRecorder(key.Get(), saved.Index, saved.Name)) {
    DeleteImapiRecorder(key.Get());
    return kImapiFailed;
  }
  if (!DeleteSavedImapiRecorder(key.Get())) {
    DeleteImapiRecorder(key.Get());
    return kImapiFailed;
  }
  if (!IsDriveMounted(Drive, nullptr, nullptr)) RegDeleteKeyA(key.Get(), kCurrentMediaKey);
  return 0;
}

void RefreshMyComputer() {
  LPITEMIDLIST drives = nullptr;
  // The shell allocates this item list and the caller owns it, hence the ILFree once the
  // notification has been sent.
  if (SHGetFolderLocation(nullptr, CSIDL_DRIVES, nullptr, 0, &drives) != S_OK || !drives) return;
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, drives, nullptr);
  ILFree(drives);
}

}  // namespace disc
