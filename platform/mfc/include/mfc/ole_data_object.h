// COleDataObject: the receiving side of a data object, as a program reads the clipboard's
// formats through it.
#pragma once
#include <com/data_object.h>

class COleDataObject {
 public:
  COleDataObject() = default;
  ~COleDataObject() { Release(); }
  COleDataObject(const COleDataObject&) = delete;
  COleDataObject& operator=(const COleDataObject&) = delete;

  // The clipboard's data object in place of the one held.
  BOOL AttachClipboard();
  void Attach(LPDATAOBJECT lpDataObject, BOOL bAutoRelease = TRUE);
  LPDATAOBJECT Detach();
  void Release();
  BOOL IsDataAvailable(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc = nullptr);
  // A block of the caller's holding the format's data (the caller frees it); null when the
  // format is not there.
  HGLOBAL GetGlobalData(CLIPFORMAT cfFormat, LPFORMATETC lpFormatEtc = nullptr);

 private:
  LPDATAOBJECT m_lpDataObject = nullptr;
  BOOL m_bAutoRelease = FALSE;
};
