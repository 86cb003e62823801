// LoadStringA: a string of the module's string table, in the ANSI code page.
#include <algorithm>
#include <cstring>

#include "ansi_text.h"
#include "resource_reader.h"
#include "resource_table.h"
#include "win32/error_codes.h"

namespace {

constexpr UINT kStringsPerBlock = 16;
constexpr UINT kLargestStringId = 0xFFFF;

// String Id of the module's table, or false with the last error set.
bool FindString(HINSTANCE Module, UINT Id, std::u16string* Text) {
  if (Id > kLargestStringId) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!win32::FindResourceBytes(Module, MAKEINTRESOURCEA(Id / kStringsPerBlock + 1), RT_STRING, &data, &size))
    return false;
  win32::ResourceReader reader(data, size);
  for (UINT i = 0; i < Id % kStringsPerBlock; ++i) reader.CountedText(reader.Word());
  *Text = reader.CountedText(reader.Word());
  if (!reader.Ok()) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  // An empty slot of a block is a string that does not exist.
  if (Text->empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

WINBASEAPI int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string text;
  if (!FindString(hInstance, uID, &text)) {
    lpBuffer[0] = '\0';
    return 0;
  }
  const std::string ansi = win32::WideToAnsi(text.data(), text.size());
  const size_t copied = std::min(ansi.size(), static_cast<size_t>(cchBufferMax) - 1);
  std::memcpy(lpBuffer, ansi.data(), copied);
  lpBuffer[copied] = '\0';
  return static_cast<int>(copied);
}
