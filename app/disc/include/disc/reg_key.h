// RegKey: the application's registry value reader and writer. Values are typed on the caller's
// side and mostly stored as text; a read that finds nothing falls back to the caller's default
// and, unless told otherwise, writes that default back. Each call opens and closes its key; only
// an enumeration keeps one open until Close.
#pragma once
#include <windows.h>

#include <string>

namespace disc {

// The last result when a write has nothing to write.
constexpr LONG kRegNoValueName = 16;
constexpr LONG kRegNoDataSize = 17;
constexpr LONG kRegNoData = 18;

class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Each answers the last result: 0 on success, a registry error or one of the codes above.
  virtual LONG SetBinary(const std::string& SubKey, const std::string& Name, const void* Data, DWORD Size);
  virtual LONG SetDouble(const std::string& SubKey, const std::string& Name, double Value);
  virtual LONG SetFloat(const std::string& SubKey, const std::string& Name, float Value);
  virtual LONG SetBool(const std::string& SubKey, const std::string& Name, bool Value);
  virtual LONG SetDWORD(const std::string& SubKey, const std::string& Name, DWORD Value);
  virtual LONG SetString(const std::string& SubKey, const std::string& Name, const std::string& Text);
  virtual LONG WriteValue();
  // Reads at most *Size bytes into Buffer; *Size becomes the size read. No default is written.
  virtual LONG GetBinary(const std::string& SubKey, const std::string& Name, void* Buffer, DWORD* Size);
  // The getters take the default in *Value and leave it there when nothing could be read.
  virtual LONG GetDouble(const std::string& SubKey, const std::string& Name, double* Value);
  virtual LONG GetFloat(const std::string& SubKey, const std::string& Name, float* Value);
  virtual LONG GetBool(const std::string& SubKey, const std::string& Name, bool* Value);
  virtual LONG GetDWORD(const std::string& SubKey, const std::string& Name, DWORD* Value);
  virtual LONG GetString(const std::string& SubKey, const std::string& Name, std::string* Text);
  virtual LONG ReadValue();
  // Enumeration: EnumSubKeys opens the key and answers its first subkey; the name is then
  // SubKeyName(). Close ends it.
  virtual LONG NextSubKey();
  virtual LONG EnumSubKeys(const std::string& SubKey);
  virtual LONG Close();
  // Deletes the key and everything under it; stops at the first part that will not go.
  virtual LONG DeleteKeyTree(const std::string& SubKey);
  virtual LONG DeleteValue(const std::string& SubKey, const std::string& Name);
  virtual ~RegKey();

  void SetRoot(HKEY Root) { Root_ = Root; }
  HKEY Root() const { return Root_; }
  void SetBasePath(const std::string& Path) { BasePath_ = Path; }
  const std::string& BasePath() const { return BasePath_; }
  void SetPrecision(DWORD Digits) { Precision_ = Digits; }
  // 0 means the standard 120 bytes.
  void SetMaxTextSize(DWORD Size) { MaxTextSize_ = Size; }
  void SetCreateMissingKeys(bool On) { CreateMissingKeys_ = On; }
  void SetWriteDefault(bool On) { WriteDefault_ = On; }
  void SetBoolAsWords(bool On) { BoolAsWords_ = On; }
  void SetNativeDword(bool On) { NativeDword_ = On; }

  LONG LastResult() const { return LastResult_; }
  bool KeyCreated() const { return KeyCreated_; }
  bool ValueDefaulted() const { return ValueDefaulted_; }
  const std::string& SubKeyName() const { return SubKeyName_; }

 private:
  // Prepares a write of Size bytes at Data as Type and writes it.
  LONG Write(const std::string& SubKey, const std::string& Name, DWORD Type, const void* Data, DWORD Size);
  // Writes Text as REG_SZ.
  LONG WriteText(const std::string& SubKey, const std::string& Name, const std::string& Text);
  // Reads the value as text into ValueText_ with Default as the fallback; true when a value
  // (read or defaulted) is there to parse.
  bool ReadText(const std::string& SubKey, const std::string& Name, const std::string& Default);
  LONG EnumAt();
  DWORD TextBufferSize() const;

  HKEY Root_ = HKEY_CURRENT_USER;
  HKEY OpenKey_ = nullptr;  // held by an enumeration only
  std::string BasePath_;
  std::string FullSubKey_;
  std::string SubKeyName_;
  std::string ValueName_;
  std::string ValueText_;
  std::string DefaultText_;
  std::string ClassName_;
  void* PendingData_ = nullptr;
  DWORD PendingType_ = REG_SZ;
  DWORD PendingSize_ = 0;
  DWORD Disposition_ = 0;
  DWORD Precision_ = 4;
  LONG LastResult_ = 0;
  DWORD EnumIndex_ = 0;
  DWORD MaxTextSize_ = 0;
  bool CreateMissingKeys_ = true;
  bool KeyCreated_ = false;
  bool ValueDefaulted_ = false;
  bool WriteDefault_ = true;
  bool BoolAsWords_ = true;
  bool NativeDword_ = false;
  bool EnumOpen_ = false;
  FILETIME LastWriteTime_ = {};
};

}  // namespace disc
