// The application's texts: string ids of its resource library. The application names the
// library once it has loaded it; until then the ids are looked up in the program itself.
#pragma once
#include <windows.h>

#include <initializer_list>
#include <string>

namespace disc {

void SetAppStringModule(HINSTANCE Module);
// The text of Id; empty when the library has none.
std::string AppString(UINT Id);
// The text of Id used as a format with one text argument. The argument is placed only where the
// text asks for it with "%s" (or "%c" for a drive letter); no other directive of the text is honoured.
std::string AppStringWith(UINT Id, const std::string& Argument);
// The text of Id with Texts placed, in turn, where it asks for "%s" or "%c"; a directive past
// the last text is left out.
std::string AppStringWithTexts(UINT Id, std::initializer_list<std::string> Texts);
// The text of Id with Numbers placed, in turn, where it asks for a number ("%d" or "%u"); no
// other directive is honoured, and a number the text does not ask for is left out.
std::string FillText(UINT Id, std::initializer_list<long long> Numbers);

}  // namespace disc
