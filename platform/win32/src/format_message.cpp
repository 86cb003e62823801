// FormatMessageA: a message text with its inserts and escapes expanded.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error_texts.h"
#include "win32/error_codes.h"
#include "win32/error_text_api.h"
#include "win32/security_api.h"
#include "win32/version_api.h"

namespace {

constexpr DWORD kKnownFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                              FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                              FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_MAX_WIDTH_MASK;
constexpr int kMaxInsert = 99;
// An insert's printf format between the two "!" is at most this long.
constexpr size_t kMaxInsertFormat = 16;
constexpr char kDefaultInsertFormat[] = "s";

// The arguments of the inserts, in the form the caller gave them.
class InsertValues {
 public:
  InsertValues(bool IsArray, va_list* Arguments) : Array_(IsArray ? reinterpret_cast<const uintptr_t*>(Arguments) : nullptr) {
    if (!IsArray && Arguments) {
      va_copy(List_, *Arguments);
      HasList_ = true;
    }
  }
  ~InsertValues() {
    if (HasList_) va_end(List_);
  }
  // The value of insert Number (1-based); false when the caller gave none.
  bool Get(int Number, uintptr_t* Value) {
    if (Array_) {
      *Value = Array_[Number - 1];
      return true;
    }
    if (!HasList_) return false;
    // A va_list can only be read forward: inserts are taken in order as first used.
    while (static_cast<int>(Read_.size()) < Number) Read_.push_back(va_arg(List_, uintptr_t));
    *Value = Read_[Number - 1];
    return true;
  }

 private:
  const uintptr_t* Array_;
  va_list List_;
  bool HasList_ = false;
  std::vector<uintptr_t> Read_;
};

// One insert with its format; false when the format is not one this system formats.
bool FormatInsert(const std::string& Format, uintptr_t Value, std::string* Out) {
  const char kind = Format.empty() ? 0 : Format.back();
  const std::string spec = "%" + Format;
  int n;
  char buffer[512];
  if (kind == 's') {
    const char* text = reinterpret_cast<const char*>(Value);
    n = std::snprintf(buffer, sizeof buffer, spec.c_str(), text ? text : "(null)");
    if (n >= static_cast<int>(sizeof buffer)) {
      // A long text goes in whole.
      std::string whole(static_cast<size_t>(n) + 1, '\0');
      std::snprintf(whole.data(), whole.size(), spec.c_str(), text ? text : "(null)");
      whole.pop_back();
      *Out += whole;
      return true;
    }
  } else if (kind == 'd' || kind == 'i' || kind == 'u' || kind == 'x' || kind == 'X' || kind == 'o' || kind == 'c') {
    // "l" and "h" sizes and "I64" are given up for the value's own width.
    std::string plain;
    for (char c : spec)
      if (c != 'l' && c != 'h') plain += c;
    const size_t i64 = plain.find("I64");
    if (i64 != std::string::npos) plain.erase(i64, 3);
    plain.insert(plain.size() - 1, "l");
    n = (kind == 'd' || kind == 'i') ? std::snprintf(buffer, sizeof buffer, plain.c_str(), static_cast<long>(Value))
                                     : std::snprintf(buffer, sizeof buffer, plain.c_str(), static_cast<unsigned long>(Value));
  } else {
    return false;
  }
  if (n < 0) return false;
  *Out += buffer;
  return true;
}

// Expands Text; false (the last error set) for a bad insert.
bool Expand(const char* Text, DWORD Flags, va_list* Arguments, std::string* Out) {
  const bool ignoreInserts = Flags & FORMAT_MESSAGE_IGNORE_INSERTS;
  const bool joinLines = (Flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;
  InsertValues values(Flags & FORMAT_MESSAGE_ARGUMENT_ARRAY, Arguments);
  for (const char* p = Text; *p;) {
    if (joinLines && (*p == '\r' || *p == '\n')) {
      p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
      *Out += ' ';
      continue;
    }
    if (*p != '%') {
      *Out += *p++;
      continue;
    }
    const char c = p[1];
    if (c >= '1' && c <= '9') {
      const char* start = p;
      int number = *++p - '0';
      if (p[1] >= '0' && p[1] <= '9') number = number * 10 + (*++p - '0');
      ++p;
      std::string format = kDefaultInsertFormat;
      if (*p == '!') {
        const char* end = std::strchr(p + 1, '!');
        if (!end || static_cast<size_t>(end - p - 1) > kMaxInsertFormat) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        format.assign(p + 1, end);
        p = end + 1;
      }
      if (ignoreInserts) {
        Out->append(start, p);
        continue;
      }
      uintptr_t value = 0;
      if (number > kMaxInsert || !values.Get(number, &value) || !FormatInsert(format, value, Out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      continue;
    }
    p += 2;
    switch (c) {
      case '0': return true;
      case 'n': *Out += "\r\n"; break;
      case 'r': *Out += '\r'; break;
      case 't': *Out += '\t'; break;
      case 'b': *Out += ' '; break;
      case '\0': --p; break;  // a "%" at the very end is dropped
      default: *Out += c; break;  // "%%", "%.", "%!" and any other character as itself
    }
  }
  return true;
}

}  // namespace

WINBASEAPI DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPSTR lpBuffer,
                                DWORD nSize, va_list* Arguments) {
  if ((dwFlags & ~kKnownFlags) || !lpBuffer || ((dwFlags & FORMAT_MESSAGE_FROM_STRING) && !lpSource)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = nullptr;
  if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
    text = static_cast<const char*>(lpSource);
  } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
    // Our libraries carry no message tables, so a module's texts are never found before these.
    text = win32::ErrorText(dwMessageId);
    if (!text) {
      SetLastError(ERROR_MR_MID_NOT_FOUND);
      return 0;
    }
  } else {
    SetLastError((dwFlags & FORMAT_MESSAGE_FROM_HMODULE) ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  if (!Expand(text, dwFlags, Arguments, &out)) return 0;
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    const size_t size = std::max<size_t>(out.size() + 1, nSize);
    auto* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, size));
    if (!block) return 0;
    std::memcpy(block, out.c_str(), out.size() + 1);
    *reinterpret_cast<LPSTR*>(lpBuffer) = block;
  } else {
    if (nSize <= out.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(lpBuffer, out.c_str(), out.size() + 1);
  }
  return static_cast<DWORD>(out.size());
}
