/*
 * Texts come from the program's string table and go out filled in or in a message box;
 * CmdFormatText gets its template through CmdText, so a missing id still yields readable text.
 */
#include "command_texts.h"

#include <cstring>
#include <vector>

#include "command_processor.h"

const char* CmdText(UINT Id, char* Buffer, int Size) {
  if (LoadStringA(GetModuleHandleA(nullptr), Id, Buffer, Size) <= 0) {
    std::strncpy(Buffer, "<missing string>", Size - 1);
    Buffer[Size - 1] = '\0';
  }
  return Buffer;
}

std::string CmdFormatText(UINT Id, std::initializer_list<std::string> Inserts) {
  char text[1024];
  CmdText(Id, text, sizeof text);
  const std::vector<std::string> inserts(Inserts);
  std::string out;
  for (const char* p = text; *p; ++p) {
    // A placeholder past the given inserts stays as written: with two inserts, %2 gives n = 1 and
    // is replaced, %3 gives n = 2 and is copied.
    const size_t n = p[0] == '%' && p[1] >= '1' && p[1] <= '9' ? static_cast<size_t>(p[1] - '1') : inserts.size();
    if (n < inserts.size()) {
      out += inserts[n];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void CmdMessage(LPCSTR Text, LPCSTR Caption) { MessageBoxA(nullptr, Text, Caption, MB_OK); }
