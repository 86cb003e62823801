// The machine's font families, as fontconfig lists them.
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <string>

#include "font_library.h"
#include "gdi/text_api.h"

namespace {

// Used as the map's order, this merges family names that differ only in case; the first spelling
// met stays as the key.
struct Caseless {
  bool operator()(const std::string& A, const std::string& B) const { return strcasecmp(A.c_str(), B.c_str()) < 0; }
};

// Each family and whether it is of fixed pitch (any of its faces says so).
std::map<std::string, bool, Caseless> Families() {
  std::map<std::string, bool, Caseless> families;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, all, wanted);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    // Stays proportional when the font states no spacing, because the lookup below then leaves it
    // alone.
    int spacing = FC_PROPORTIONAL;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
    FcPatternGetInteger(fonts->fonts[i], FC_SPACING, 0, &spacing);
    // The string belongs to the font set, so it is copied before the set is destroyed.
    const std::string name(reinterpret_cast<const char*>(family));
    if (name.size() >= LF_FACESIZE) continue;  // no logical font could name it
    // A new entry starts false, and once true it stays true whatever later faces say. Spacings
    // above FC_MONO count as fixed too.
    families[name] = families[name] || spacing >= FC_MONO;
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(wanted);
  FcPatternDestroy(all);
  return families;
}

}  // namespace

WINGDIAPI int EnumFontFamiliesExA(HDC, const LOGFONTA* lpLogfont, FONTENUMPROCA lpProc, LPARAM lParam, DWORD) {
  if (!lpLogfont || !lpProc) return 0;
  gdi::FontLibrary::Get();  // fontconfig is up, and shut down at exit
  char only[LF_FACESIZE] = "";
  // One byte less than the array is copied, so the name is terminated even if the caller's is not.
  std::memcpy(only, lpLogfont->lfFaceName, LF_FACESIZE - 1);
  int answer = 1;
  for (const auto& [name, fixed] : Families()) {
    // An empty name lists all families; otherwise only the one that matches without regard to
    // case.
    if (only[0] && strcasecmp(only, name.c_str()) != 0) continue;
    LOGFONTA font = {};
    font.lfCharSet = ANSI_CHARSET;
    font.lfPitchAndFamily = fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH;
    // Families() dropped names of LF_FACESIZE or longer, so the terminator fits as well.
    std::memcpy(font.lfFaceName, name.c_str(), name.size() + 1);
    TEXTMETRICA metrics = {};
    metrics.tmPitchAndFamily = font.lfPitchAndFamily;
    metrics.tmCharSet = ANSI_CHARSET;
    // The callback stops the listing by returning 0. Its last answer is the function's result,
    // which stays 1 if no family matched.
    answer = lpProc(&font, &metrics, TRUETYPE_FONTTYPE, lParam);
    if (!answer) break;
  }
  return answer;
}
