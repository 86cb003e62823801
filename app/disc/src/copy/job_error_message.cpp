/*
 * Turns an error code into a two-part message and shows it in a topmost box: TextsOf picks a pair
 * of string ids, JobErrorText fills the code into the first text and appends the second.
 */
#include "disc/copy/job_error_message.h"

#include <disc/app_strings.h>
#include <windows.h>

namespace disc {

namespace {

constexpr UINT kCaption = 164;

struct ErrorTexts {
  UINT First, Second;
};

ErrorTexts TextsOf(uint32_t Code) {
  switch (Code) {
    case 2003: return {57442, 57443};
    case 2011:
    case 2012: return {57444, 57445};
    case 2001:
    case 2002:
    case 2007:
    case 2008:
    case 2010: return {57446, 57443};
    default: return {57447, 57443};  // 2004, 2005, 2006, 2009 and any other
  }
}

}  // namespace

std::string JobErrorText(uint32_t Code) {
  const ErrorTexts texts = TextsOf(Code);
  return FillText(texts.First, {Code}) + AppString(texts.Second);
}

int ShowJobErrorMessage(const uint32_t* Code) {
  // Without a code nothing is shown, and the answer is still 1.
  if (!Code) return 1;
  MessageBoxA(nullptr, JobErrorText(*Code).c_str(), AppString(kCaption).c_str(),
              MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
  return 1;
}

}  // namespace disc
