// Walking an extended dialog template (win32/dialog_template.h) into its fields.
#include "ansi_text.h"
#include "resource_reader.h"
#include "win32/control_styles.h"
#include "win32/dialog_template.h"

namespace win32 {

namespace {

// The first word decides the form: zero leaves the name in its default state, the number mark
// means one more word holds the number, and anything else is already the first character of a
// text.
TemplateName ReadName(ResourceReader& R) {
  TemplateName name;
  const WORD first = R.Word();
  if (first == 0) return name;
  if (first == kResourceNumberMark) {
    name.Kind = NameKind::Number;
    name.Number = R.Word();
    return name;
  }
  // That first character has been consumed, so it is put back in front of what the reader still
  // returns.
  std::u16string text(1, static_cast<char16_t>(first));
  text += R.Text();
  name.Kind = NameKind::Text;
  name.Text = WideToAnsi(text.data(), text.size());
  return name;
}

std::string ReadText(ResourceReader& R) {
  const std::u16string text = R.Text();
  return WideToAnsi(text.data(), text.size());
}

}  // namespace

WINBASEAPI bool ReadDialogTemplate(const void* Data, size_t Size, DialogTemplate* Out) {
  ResourceReader r(Data, Size);
  DialogTemplate t;
  if (!r.Read(&t.Header, sizeof t.Header) || t.Header.Version != kDialogTemplateVersion ||
      t.Header.Signature != kDialogTemplateSignature)
    return false;
  t.Menu = ReadName(r);
  t.Class = ReadName(r);
  t.Title = ReadText(r);
  // The font fields are in the bytes only when this style bit is set; reading them regardless
  // would shift all later fields.
  t.HasFont = t.Header.Style & DS_SETFONT;
  if (t.HasFont) {
    t.PointSize = r.Word();
    t.Weight = r.Word();
    r.Read(&t.Italic, sizeof t.Italic);
    r.Read(&t.CharSet, sizeof t.CharSet);
    t.FaceName = ReadText(r);
  }
  // Each item needs at least its header: a count beyond what the bytes can hold fails below
  // without reserving room for it.
  for (WORD i = 0; i < t.Header.ItemCount && r.Ok(); ++i) {
    DialogTemplateItem item;
    // Items start on a DWORD boundary, while the names and extra bytes before them can end
    // anywhere.
    r.AlignTo(sizeof(DWORD));
    r.Read(&item.Header, sizeof item.Header);
    item.Class = ReadName(r);
    item.Title = ReadName(r);
    item.Extra.resize(r.Word());
    if (!item.Extra.empty()) r.Read(item.Extra.data(), item.Extra.size());
    t.Items.push_back(std::move(item));
  }
  // The reads above go unchecked, so this one test covers them; on failure *Out stays untouched.
  if (!r.Ok()) return false;
  *Out = std::move(t);
  return true;
}

}  // namespace win32
