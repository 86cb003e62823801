// DIALOGEX statements: the dialog's settings, then its controls, written as an extended dialog
// template (win32/dialog_template.h).
#include <strings.h>
#include <win32/control_styles.h>
#include <win32/dialog_template.h>
#include <win32/window_tree_api.h>

#include "binary_writer.h"
#include "script_parser.h"

namespace rc {

namespace {

// Used only when the dialog has no STYLE statement.
constexpr uint32_t kDefaultDialogStyle = WS_POPUP | WS_BORDER | WS_SYSMENU;
constexpr uint32_t kControlStyle = WS_CHILD | WS_VISIBLE;
constexpr uint16_t kNormalWeight = 400;
constexpr uint32_t kDefaultCharSet = 1;

// The control statements other than CONTROL: their class, the styles they add, and whether the
// statement starts with the control's text or with its id.
struct ControlKind {
  const char* Keyword;
  uint16_t ClassNumber;
  uint32_t Style;
  // TextFirst reads text, id and rectangle; IdFirst reads id and rectangle and leaves the title
  // empty; Icon reads text, id and position, with an optional size.
  enum class Layout { TextFirst, IdFirst, Icon } Layout;
};
const ControlKind kControlKinds[] = {
    {"LTEXT", kStaticClassNumber, SS_LEFT | WS_GROUP, ControlKind::Layout::TextFirst},
    {"RTEXT", kStaticClassNumber, SS_RIGHT | WS_GROUP, ControlKind::Layout::TextFirst},
    {"CTEXT", kStaticClassNumber, SS_CENTER | WS_GROUP, ControlKind::Layout::TextFirst},
    {"PUSHBUTTON", kButtonClassNumber, BS_PUSHBUTTON | WS_TABSTOP, ControlKind::Layout::TextFirst},
    {"DEFPUSHBUTTON", kButtonClassNumber, BS_DEFPUSHBUTTON | WS_TABSTOP, ControlKind::Layout::TextFirst},
    {"CHECKBOX", kButtonClassNumber, BS_CHECKBOX | WS_TABSTOP, ControlKind::Layout::TextFirst},
    {"AUTOCHECKBOX", kButtonClassNumber, BS_AUTOCHECKBOX | WS_TABSTOP, ControlKind::Layout::TextFirst},
    {"RADIOBUTTON", kButtonClassNumber, BS_RADIOBUTTON, ControlKind::Layout::TextFirst},
    {"AUTORADIOBUTTON", kButtonClassNumber, BS_AUTORADIOBUTTON, ControlKind::Layout::TextFirst},
    {"STATE3", kButtonClassNumber, BS_3STATE | WS_TABSTOP, ControlKind::Layout::TextFirst},
    {"AUTO3STATE", kButtonClassNumber, BS_AUTO3STATE | WS_TABSTOP, ControlKind::Layout::TextFirst},
    {"GROUPBOX", kButtonClassNumber, BS_GROUPBOX, ControlKind::Layout::TextFirst},
    {"EDITTEXT", kEditClassNumber, ES_LEFT | WS_BORDER | WS_TABSTOP, ControlKind::Layout::IdFirst},
    {"COMBOBOX", kComboBoxClassNumber, CBS_SIMPLE | WS_TABSTOP, ControlKind::Layout::IdFirst},
    {"LISTBOX", kListBoxClassNumber, LBS_NOTIFY | WS_BORDER, ControlKind::Layout::IdFirst},
    {"SCROLLBAR", kScrollBarClassNumber, SBS_HORZ, ControlKind::Layout::IdFirst},
    {"ICON", kStaticClassNumber, SS_ICON, ControlKind::Layout::Icon},
};

// The standard classes as CONTROL names them (by keyword or by their class name).
const std::pair<const char*, uint16_t> kClassNames[] = {
    {"BUTTON", kButtonClassNumber},     {"EDIT", kEditClassNumber},           {"STATIC", kStaticClassNumber},
    {"LISTBOX", kListBoxClassNumber},   {"SCROLLBAR", kScrollBarClassNumber}, {"COMBOBOX", kComboBoxClassNumber},
};

// A menu, class or title: nothing, a number, or a text.
struct Name {
  // Kind says which of the two fields below counts; the other stays at its default.
  enum class Kind { None, Number, Text } Kind = Kind::None;
  uint16_t Number = 0;
  std::string Text;
};

// Nothing takes one 0 word, a number takes the mark and the number (4 bytes), and a text takes its
// characters and a 0 word, so "OK" takes 6 bytes. An empty text gives the same bytes as nothing.
void WriteName(BinaryWriter& Out, const Name& N) {
  switch (N.Kind) {
    case Name::Kind::None: Out.Word(0); break;
    case Name::Kind::Number:
      Out.Word(kResourceNumberMark);
      Out.Word(N.Number);
      break;
    case Name::Kind::Text: Out.Text(Utf16(N.Text)); break;
  }
}

// One control as read, held until all are known. The header starts zeroed, so optional fields the
// script leaves out, such as the help id or an icon's size, are written as 0.
struct Control {
  DialogItemHeader Header = {};
  Name Class;
  Name Title;
};

// A control's title: a text, or a resource named by number or name (an ICON's image).
Name ReadTitle(ScriptParser& P) {
  // Strings are taken before P.Key is asked, so a quoted "5" stays a text while a bare 5 becomes a
  // resource number.
  if (P.Peek().Kind == Token::Kind::String) return {Name::Kind::Text, 0, P.Next().Text};
  const ResourceKey key = P.Key("a control's text or image");
  if (key.IsNumber) return {Name::Kind::Number, key.Number, ""};
  return {Name::Kind::Text, 0, key.Text};
}

Name ReadClass(ScriptParser& P) {
  // Copied, since the token is still needed after P.Next() has moved past it.
  const Token t = P.Peek();
  if (t.Kind != Token::Kind::String && t.Kind != Token::Kind::Name) P.Fail("expected a control class");
  if (t.Text.empty()) P.Fail("a control class cannot be empty");
  P.Next();
  // Case does not matter, and a quoted "button" gives the same class number as the bare keyword.
  for (const auto& [name, number] : kClassNames)
    if (strcasecmp(t.Text.c_str(), name) == 0) return {Name::Kind::Number, number, ""};
  // A misspelt bare class stops here; a quoted one goes into the template as a text, to be found
  // by name when the dialog is created.
  if (t.Kind == Token::Kind::Name) P.Fail(t.Place, "unknown control class '" + t.Text + "' (give other classes in quotes)");
  return {Name::Kind::Text, 0, t.Text};
}

// Takes no comma after the height, so the caller can tell from the next token whether optional
// values follow.
void ReadRectangle(ScriptParser& P, DialogItemHeader* H) {
  H->X = P.Coordinate("a control's x");
  P.ExpectComma("after x");
  H->Y = P.Coordinate("a control's y");
  P.ExpectComma("after y");
  H->Cx = P.Coordinate("a control's width");
  P.ExpectComma("after the width");
  H->Cy = P.Coordinate("a control's height");
}

// [, style [, extended style [, help id]]] after the rectangle.
void ReadTail(ScriptParser& P, Control* C, uint32_t Default) {
  // Set first, because a statement that ends after its rectangle returns on the next line and
  // keeps this style.
  C->Header.Style = Default;
  if (!P.TakePunct(',')) return;
  C->Header.Style = P.Style(Default, "a control's style");
  if (!P.TakePunct(',')) return;
  C->Header.ExStyle = P.Style(0, "a control's extended style");
  if (P.TakePunct(',')) C->Header.HelpId = P.Number("a control's help id");
}

// Reads one control statement. CONTROL names its class and must give a style, both before the
// rectangle; the other statements take their class from kControlKinds and may give a style after
// the rectangle.
Control ReadControl(ScriptParser& P) {
  Control c;
  if (P.TakeKeyword("CONTROL")) {
    c.Title = ReadTitle(P);
    P.ExpectComma("after the control's text");
    c.Header.Id = P.Number("a control id");
    P.ExpectComma("after the control id");
    c.Class = ReadClass(P);
    P.ExpectComma("after the control class");
    c.Header.Style = P.Style(kControlStyle, "a control's style");
    P.ExpectComma("after the control's style");
    ReadRectangle(P, &c.Header);
    if (P.TakePunct(',')) {
      c.Header.ExStyle = P.Style(0, "a control's extended style");
      if (P.TakePunct(',')) c.Header.HelpId = P.Number("a control's help id");
    }
    return c;
  }
  // Kept for the error at the end, which names the word found and its place.
  const Token keyword = P.Peek();
  for (const ControlKind& kind : kControlKinds) {
    if (!P.TakeKeyword(kind.Keyword)) continue;
    c.Class = {Name::Kind::Number, kind.ClassNumber, ""};
    // An IdFirst control, such as EDITTEXT, keeps a title of kind None.
    if (kind.Layout != ControlKind::Layout::IdFirst) {
      c.Title = ReadTitle(P);
      P.ExpectComma("after the control's text");
    }
    c.Header.Id = P.Number("a control id");
    P.ExpectComma("after the control id");
    // For LTEXT this makes WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP.
    const uint32_t style = kControlStyle | kind.Style;
    if (kind.Layout == ControlKind::Layout::Icon) {
      // ICON text, id, x, y [, cx, cy [, style ...]]: the size may be left to the image.
      c.Header.X = P.Coordinate("a control's x");
      P.ExpectComma("after x");
      c.Header.Y = P.Coordinate("a control's y");
      // Set here as well as in ReadTail, which is not reached when the statement stops after y;
      // such an icon has its style and a size of 0 by 0.
      c.Header.Style = style;
      if (P.TakePunct(',')) {
        c.Header.Cx = P.Coordinate("a control's width");
        P.ExpectComma("after the width");
        c.Header.Cy = P.Coordinate("a control's height");
        ReadTail(P, &c, style);
      }
      return c;
    }
    ReadRectangle(P, &c.Header);
    ReadTail(P, &c, style);
    return c;
  }
  // P.Fail does not return, so the function needs no value after it.
  P.Fail(keyword.Place, "expected a control statement or END, found " +
                            (keyword.Kind == Token::Kind::Name ? "'" + keyword.Text + "'" : std::string("something else")));
}

}  // namespace

// Reads the whole dialog before writing a byte: the header comes first in the template, yet its
// style depends on the CAPTION and FONT statements and its item count on the controls.
void DialogStatement(ScriptParser& P, const ResourceKey& Key, const SourcePlace& Place) {
  DialogTemplateHeader header = {};
  header.Version = kDialogTemplateVersion;
  header.Signature = kDialogTemplateSignature;
  header.X = P.Coordinate("the dialog's x");
  P.ExpectComma("after the dialog's x");
  header.Y = P.Coordinate("the dialog's y");
  P.ExpectComma("after the dialog's y");
  header.Cx = P.Coordinate("the dialog's width");
  P.ExpectComma("after the dialog's width");
  header.Cy = P.Coordinate("the dialog's height");
  if (P.TakePunct(',')) header.HelpId = P.Number("the dialog's help id");

  bool styled = false, captioned = false, hasFont = false;
  uint32_t style = kDefaultDialogStyle;
  std::string caption, face;
  uint16_t pointSize = 0, weight = kNormalWeight;
  uint8_t italic = 0, charSet = kDefaultCharSet;
  Name menu, windowClass;
  // The settings come in any order and a repeated one replaces the earlier; the first token that
  // is none of them ends the loop and must open the controls.
  for (;;) {
    if (P.TakeKeyword("STYLE")) {
      // Starts from 0 rather than the default style, so a STYLE statement does not inherit
      // WS_POPUP, WS_BORDER or WS_SYSMENU.
      style = P.Style(0, "the dialog's style");
      styled = true;
    } else if (P.TakeKeyword("EXSTYLE")) {
      header.ExStyle = P.Style(0, "the dialog's extended style");
    } else if (P.TakeKeyword("CAPTION")) {
      caption = P.ExpectString("the caption");
      captioned = true;
    } else if (P.TakeKeyword("FONT")) {
      pointSize = P.Word("the font's point size");
      P.ExpectComma("after the point size");
      face = P.ExpectString("the font's face name");
      if (face.empty()) P.Fail("the font's face name is empty");
      // Weight, italic flag and character set are optional only from the right: a script that
      // gives the character set must give the other two.
      if (P.TakePunct(',')) {
        weight = P.Word("the font's weight");
        if (P.TakePunct(',')) {
          // Any number but 0 counts as italic and is stored as 1.
          italic = P.Number("the italic flag") ? 1 : 0;
          if (P.TakePunct(',')) charSet = static_cast<uint8_t>(P.Word("the character set"));
        }
      }
      hasFont = true;
    } else if (P.TakeKeyword("MENU")) {
      const ResourceKey m = P.Key("the dialog's menu");
      menu = m.IsNumber ? Name{Name::Kind::Number, m.Number, ""} : Name{Name::Kind::Text, 0, m.Text};
    } else if (P.TakeKeyword("CLASS")) {
      windowClass = {Name::Kind::Text, 0, P.ExpectString("the dialog's class")};
    } else {
      break;
    }
  }
  if (!styled) style = kDefaultDialogStyle;
  // A caption brings its title bar style along, even when the STYLE statement does not name it.
  if (captioned) style |= WS_CAPTION;
  // DS_SETFONT tells the reader of the template that font fields follow the title. The flag and
  // those fields must go together: with the flag alone, the bytes of the first control would be
  // read as a font.
  if (hasFont) style |= DS_SETFONT;
  else if (style & DS_SETFONT) P.Fail(Place, "the style has DS_SETFONT but the dialog has no FONT statement");
  header.Style = style;

  P.ExpectBegin("to open the dialog's controls");
  std::vector<Control> controls;
  while (!P.TakeEnd()) controls.push_back(ReadControl(P));
  // The count is a 16-bit field; 65536 controls would be stored as 0.
  if (controls.size() > 0xFFFF) P.Fail(Place, "too many controls in one dialog");
  header.ItemCount = static_cast<uint16_t>(controls.size());

  // The order from here on is the format itself: header, menu, class, title, font fields if there
  // are any, then the controls. The variable parts have no offsets, so a reader finds each only by
  // passing the one before.
  BinaryWriter out;
  out.Append(&header, sizeof header);
  WriteName(out, menu);
  WriteName(out, windowClass);
  out.Text(Utf16(caption));
  if (hasFont) {
    // These four take 6 bytes, two words and two single bytes, followed by the face name.
    out.Word(pointSize);
    out.Word(weight);
    out.Byte(italic);
    out.Byte(charSet);
    out.Text(Utf16(face));
  }
  for (const Control& c : controls) {
    // Each control starts on a 4-byte boundary, counted from the start of the resource: after 50
    // bytes, two zero bytes are added. The texts before it can end on any even offset, and the
    // last control gets no padding after it.
    out.AlignTo(sizeof(DWORD));
    out.Append(&c.Header, sizeof c.Header);
    WriteName(out, c.Class);
    WriteName(out, c.Title);
    out.Word(0);  // no creation data
  }
  P.AddResource(TypeKey(RT_DIALOG), Key, out.Take(), Place);
}

}  // namespace rc
