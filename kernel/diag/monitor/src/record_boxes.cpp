// The DRIVER_CONFIG and MEDIA_INFO boxes and the result lines of QESTIMATE, QSTEPDOWN and
// QCHECKDRIVE.
#include <stdio.h>
#include <string.h>
#include <trace_bridge.h>

#include <cdbport/media_info.h>

#include "record_text.h"

namespace pmon {

namespace {

// Writes copied engine records into a TraceText as fixed-layout boxes and labelled lines. The
// configuration box takes a template row, writes the record's values over its placeholder letters
// by column and sends the row. The media box builds rows of marked cells from three bit words, and
// the other functions print numbers and states read from the record. None of them checks how many
// bytes the copy holds, so a caller must pass a record of the full size. Text returned by Lookup
// may lie in the caller's UnknownText and must be used before the next lookup into it.
constexpr ULONG kLeftColumn = 11, kRightColumn = 37;
// Counts the newline: a template row is 69 visible characters and '\n'. Columns count from 0, so
// 11 and 37 are the first placeholders after the row labels.
constexpr ULONG kBoxWidth = 70;
const CHAR* const kConfigTemplate[] = {
    ".-------------------------------------------------------------------.\n",
    "| Adapter: aaaaaaaaaaaaaaaa | Make:  mmmmmmmm         | [-] Burst   |\n",
    "| Addr:    aaaaa            | Model: mmmmmmmmmmmmmmmm | [-] Safe    |\n",
    "| Port:    pppph            | Size:  ccccc MB         | [-] NoReset |\n",
    "| IRQ:     ii               | Speed: xxxx/yyyy/zzzz   | [-] Slow IO |\n",
    "| DMA:     d                | Rom:   rrrr             | [-] NoComprs|\n",
    "| Intfc:   iiiiiiiiiiiiiiii | Class: cccccccccc       | [-] Tested  |\n",
    "| Remote:  rrrrrrrrrr       | Periph:pppppppppp       | [ ] HsSearch|\n",
    "|___________________________________________________________________|\n",
};
// The case numbers in PmonConfigBox are indexes into the template, so a row inserted in the middle
// shifts all cases after it.
constexpr ULONG kConfigLines = sizeof(kConfigTemplate) / sizeof(kConfigTemplate[0]);
// Interface kinds whose address is a letter, or a target and unit.
const UCHAR kLetterKinds[] = {1, 2, 6};
const UCHAR kUnitKinds[] = {3, 10, 11, 12, 15};
// The unit kinds plus 14. For these the Rom field shows the four Revision bytes as text; for other
// kinds it shows Unused26 and Revision[0] as hex digits.
const UCHAR kRevisionKinds[] = {3, 10, 11, 12, 14, 15};

template <ULONG N>
bool In(const UCHAR (&Set)[N], UCHAR Value) {
  for (UCHAR v : Set)
    if (v == Value) return true;
  return false;
}

// One line of the box: the template, with fields written over it.
struct BoxLine {
  // Text starts zeroed and at most 71 of its 72 bytes are copied, so the line stays terminated.
  explicit BoxLine(ULONG Index) { strncpy(Text, kConfigTemplate[Index], sizeof(Text) - 1); }
  // Blanks over the width, then the value cut to it; text from the record escaped.
  VOID Put(ULONG Column, ULONG Width, const CHAR* Value, ULONG MaxValue = ~0u) {
    // Blanking first removes placeholder letters a short value would leave: "7" over "aaaaa"
    // becomes "7" and four blanks. Column and Width are not checked; the widest use ends at column
    // 52, before the flag cell.
    for (ULONG i = 0; i < Width; ++i) Text[Column + i] = ' ';
    // MaxValue is tested before Value[i] is read, so a record field that is full and has no
    // terminating zero is not read past its end.
    for (ULONG i = 0; i < Width && i < MaxValue && Value[i]; ++i) Text[Column + i] = TraceSafeChar(UCHAR(Value[i]));
  }
  // The templates have their '[' at column 56, so the mark lands on 57. The first and last rows
  // have none, and strchr would return null there; call this for rows 1 to 7 only.
  VOID Mark(bool Set) { Text[strchr(Text + kRightColumn, '[') - Text + 1] = Set ? 'x' : ' '; }
  CHAR Text[kBoxWidth + 2] = {};
};

// The record's text field when it is not empty, else null.
const CHAR* Named(const CHAR* Field) { return Field[0] ? Field : nullptr; }

// Appends a name with a slash for each known bit, then cuts the last slash: Rates 0x5 grows to
// "250K/1M/" and ends as "250K/1M". When bits are set but none is known, the number is shown, so
// 0x20 gives "?(32)". Zero, and kinds outside kLetterKinds, give "-".
VOID Speed(const DRIVER_CONFIG& D, CHAR* Out, ULONG Size) {
  static const CHAR* const kRates[] = {"250K/", "500K/", "1M/", "2M/", "4M/"};
  Out[0] = 0;
  if (!In(kLetterKinds, D.InterfaceKind)) {
    snprintf(Out, Size, "-");
    return;
  }
  // The limit of strncat leaves out the terminating zero, hence the extra 1 taken from the room
  // left.
  for (ULONG bit = 0; bit < 5; ++bit)
    if (D.Rates & (1u << bit)) strncat(Out, kRates[bit], Size - strlen(Out) - 1);
  if (D.Rates & 0x8000) strncat(Out, "Opt/", Size - strlen(Out) - 1);
  if (Out[0]) Out[strlen(Out) - 1] = 0;
  else if (D.Rates) snprintf(Out, Size, "?(%u)", unsigned(D.Rates));
  else snprintf(Out, Size, "-");
}

// A 17-character label "[x] Name" of a box row.
VOID Label(CHAR* Cell, const CHAR* Name, CHAR Mark) { snprintf(Cell, 18, "[%c] %-13s", Mark, Name); }

}  // namespace

VOID PmonConfigBox(TraceText& Out, const DRIVER_CONFIG& D) {
  CHAR v[40];
  UnknownText unknown;
  for (ULONG i = 0; i < kConfigLines; ++i) {
    BoxLine l(i);
    // Rows 0 and 8 have no case and go out as the template has them.
    switch (i) {
      case 1:
        if (const CHAR* n = Named(D.AdapterName)) l.Put(kLeftColumn, 16, n, sizeof(D.AdapterName));
        else {
          if (D.HostAdapter == 0xFFFF) snprintf(v, sizeof(v), "Search");
          else snprintf(v, sizeof(v), "?(%u)", unsigned(D.HostAdapter));
          l.Put(kLeftColumn, 16, v);
        }
        if (const CHAR* n = Named(D.Vendor)) l.Put(kRightColumn, 8, n, sizeof(D.Vendor));
        else {
          if (D.Unused25 == 255) snprintf(v, sizeof(v), "Search");
          else snprintf(v, sizeof(v), "?(%u)", unsigned(D.Unused25));
          l.Put(kRightColumn, 8, v);
        }
        l.Mark(D.Flags & DCF_BURST);
        break;
      case 2:
        if (In(kLetterKinds, D.InterfaceKind)) snprintf(v, sizeof(v), "%s", Lookup(kAdapterLetters, D.TargetId, &unknown));
        else if (In(kUnitKinds, D.InterfaceKind)) snprintf(v, sizeof(v), "%u.%u", unsigned(D.TargetId), unsigned(D.Lun));
        else snprintf(v, sizeof(v), "%u", unsigned(D.TargetId));
        l.Put(kLeftColumn, 5, v);
        // An empty Product with a zero Unused26 also comes here: Put then copies nothing but still
        // blanks the placeholders.
        if (D.Product[0] || D.Unused26 == 0) l.Put(kRightColumn, 16, D.Product, sizeof(D.Product));
        else {
          snprintf(v, sizeof(v), "?(%u)", unsigned(D.Unused26));
          l.Put(kRightColumn, 16, v);
        }
        l.Mark(D.Flags & DCF_SAFE);
        break;
      case 3:
        if (D.ScsiPath == 0xFFFF) snprintf(v, sizeof(v), "-");
        else snprintf(v, sizeof(v), "%xh", unsigned(D.ScsiPath));
        l.Put(kLeftColumn, 5, v);
        snprintf(v, sizeof(v), "%lu MB", static_cast<unsigned long>(D.SizeMB));
        l.Put(kRightColumn, 10, v);
        l.Mark(D.Flags & DCF_NORESET);
        break;
      case 4:
        if (D.Irq == 255) snprintf(v, sizeof(v), "-");
        else snprintf(v, sizeof(v), "%u", unsigned(D.Irq));
        l.Put(kLeftColumn, 3, v);
        Speed(D, v, sizeof(v));
        l.Put(kRightColumn, 16, v);
        l.Mark(D.Flags & DCF_SLOWIO);
        break;
      case 5:
        snprintf(v, sizeof(v), "%u", unsigned(D.Dma));
        l.Put(kLeftColumn, 3, v);
        // Second field on the row, one blank after the three-column number: 0x80 reads "128 PIO"
        // and 0x40 reads "64  BUS MASTER". Other numbers stand alone, except 255, which is
        // followed by "-".
        l.Put(kLeftColumn + 4, 10, D.Dma == 255 ? "-" : D.Dma == 0x80 ? "PIO" : D.Dma == 0x40 ? "BUS MASTER" : "");
        if (In(kRevisionKinds, D.InterfaceKind)) l.Put(kRightColumn, 5, reinterpret_cast<const CHAR*>(D.Revision), 4);
        else {
          snprintf(v, sizeof(v), "%02x%02xh", unsigned(D.Unused26), unsigned(D.Revision[0]));
          l.Put(kRightColumn, 5, v);
        }
        l.Mark(D.Flags & DCF_NOCOMPRS);
        break;
      case 6:
        if (const CHAR* n = Named(D.InterfaceName)) l.Put(kLeftColumn, 16, n, sizeof(D.InterfaceName));
        else {
          if (D.InterfaceKind == 0) snprintf(v, sizeof(v), "Search");
          else if (D.InterfaceKind == 3) snprintf(v, sizeof(v), "ASPI");
          else snprintf(v, sizeof(v), "?(%u)", unsigned(D.InterfaceKind));
          l.Put(kLeftColumn, 16, v);
        }
        l.Put(kRightColumn, 10, Lookup(kDriveKinds, D.DriveKind, &unknown));
        l.Mark(D.Flags & DCF_TESTED);
        break;
      case 7: {
        // The remote name is taken from byte 128 up to the end of the structure, which is also the
        // limit given to Put.
        const CHAR* remote = reinterpret_cast<const CHAR*>(&D) + 128;
        l.Put(kLeftColumn, 16, remote, sizeof(D) - 128);
        l.Put(kRightColumn, 10,
              (D.Flags & DCF_PERIPHERAL_VALID) ? Lookup(kDeviceClasses, D.DeviceClass, &unknown) : "-");
        l.Mark(D.Flags & DCF_HSSEARCH);
        break;
      }
    }
    Out.Text("  ");
    Out.Text(l.Text);
  }
  const UCHAR* bytes = reinterpret_cast<const UCHAR*>(&D);
  // Only bits 0 and 1 of byte 51 may be set; the 32-bit word at 60 must be zero.
  if (D.Reserved12 || (bytes[51] & 0xFC) || Word32(bytes, 60))
    Out.Text("WARNING: Reserved field in DRIVER_CONFIG is not clear.");
}

// Reads bytes 0 to 19 of the media record. Only the capacity is decimal; block count, block size
// and geometry are hex, so 32 sectors print as 20.
VOID PmonCapacityLines(TraceText& Out, const UCHAR* M) {
  Out.Format(" capacity        = %lu MB\n", static_cast<unsigned long>(Word32(M, 0)));
  Out.Format(" blocks@size     = %lx @ %lx\n", static_cast<unsigned long>(Word32(M, 4)),
             static_cast<unsigned long>(Word32(M, 8)));
  Out.Format(" sects:segs:trks = %x:%x:%x\n", unsigned(Word16(M, 12)), unsigned(Word16(M, 14)), unsigned(M[16]));
  Out.Format(" sects:cyls:hds  = %x:%x:%x\n", unsigned(M[17]), unsigned(M[18]), unsigned(M[19]));
}

VOID PmonMediaBox(TraceText& Out, const UCHAR* M) {
  struct Cell {
    const CHAR* Name;
    UCHAR Word;  // 0 status, 1 features, 2 kinds
    UCHAR Bit;
  };
  // Rows of three cells; a cell without a name is empty.
  static const Cell kRows[16][3] = {
      {{"Changed", 0, 0}, {"ABS Seeks", 1, 5}, {"Filemarks", 0, 8}},
      {{"Formatted", 0, 1}, {"REL Seeks", 1, 6}, {"Early Warning", 0, 9}},
      {{"Write Protect", 0, 2}, {"Multi Format", 1, 2}, {"Rewrites", 0, 10}},
      {{"Unreadable", 0, 6}, {"Accutrak", 1, 4}, {"Overwrt Erase", 0, 11}},
      {{"Writeable", 0, 3}, {"HW ECC", 1, 0}, {"Hidden Defect", 0, 12}},
      {{"Formattable", 0, 4}, {"HW compress", 1, 1}, {"Hidden ECC", 0, 13}},
      {{}, {"QFA", 1, 3}, {"EOD", 0, 14}},
      {{}, {"Reverse Seeks", 1, 7}, {"Closed", 0, 5}},
      {{}, {"Rem. Cap.", 1, 8}, {}},
      {{}, {"Sessions", 1, 9}, {}},
      {{}, {}, {}},
      {{"CD", 2, 0}, {"Write-once", 2, 8}, {"Rewritable", 2, 9}},
      {{"DVD", 2, 1}, {"+R", 2, 10}, {"RAM", 2, 11}},
      {{"DDCD", 2, 2}, {"DL", 2, 12}, {"BD", 2, 3}},
      {{"HDDVD", 2, 4}, {}, {}},
      {{}, {}, {}},
  };
  // The third word starts at the odd offset 29; Word16 puts it together from single bytes, so
  // alignment does not matter.
  const ULONG words[3] = {Word16(M, 20), Word16(M, 22), Word16(M, 29)};
  const bool extendedValid = words[0] & MI_EXTENDED_VALID;
  Out.Text("   ------STATUS-----   ----FEATURES-----   ----EXTENDED-----\n");
  for (const auto& row : kRows) {
    CHAR cells[3][18];
    for (ULONG i = 0; i < 3; ++i) {
      const Cell& c = row[i];
      cells[i][0] = 0;
      if (!c.Name) continue;
      CHAR mark = (words[c.Word] >> c.Bit) & 1 ? 'x' : ' ';
      // The extended status marks say something only while the record says they are valid.
      if (c.Word == 0 && c.Bit >= 8 && !extendedValid) mark = '-';
      Label(cells[i], c.Name, mark);
    }
    Out.Format("   %s   %s   %s \n", cells[0], cells[1], cells[2]);
  }
  // Bit 15 of the status and bits 11 to 15 of the features have no cell in the table above and are
  // expected to be zero.
  if ((words[0] & 0x8000) || (words[1] & 0xF800)) Out.Text("WARNING: Reserved field in MEDIA_INFO is not clear.");
  // 0x7F00 covers status bits 8 to 14, the ones shown as '-' while the valid flag is clear. With
  // that flag clear, a status of 0x0104 marks Write Protect with 'x', shows Filemarks as '-' and
  // gives this warning.
  if (!extendedValid && (words[0] & 0x7F00))
    Out.Text("WARNING: An extended feature field is set. eflag_valid is clear.");
}

VOID PmonTimingLines(TraceText& Out, const UCHAR* E) {
  static const CHAR* const kLabels[] = {"Retension: ", "BulkErase: ", "Preformat: ", "Format:    ", "Verify:    "};
  Out.Format("\n  KB/Min:     %lu", static_cast<unsigned long>(Word16(E, 0) * 60));
  // Five 16-bit times in seconds follow the rate, at offsets 2 to 10. A value of 125 prints as "
  // 2:05".
  for (ULONG i = 0; i < 5; ++i) {
    ULONG seconds = Word16(E, 2 + 2 * i);
    Out.Format("\n  %s%2lu:%02lu", kLabels[i], static_cast<unsigned long>(seconds / 60),
               static_cast<unsigned long>(seconds % 60));
  }
}

// Writes no newline, so the three fields stay on the completion row that calls it.
VOID PmonTaskModeLines(TraceText& Out, const DRIVER_CONFIG& D) {
  UnknownText unknown;
  Out.Format("  Task Mode:   %s", Lookup(kTaskModes, D.TaskMode, &unknown));
  Out.Format("  Max Rate:    %04xh", unsigned(D.MaxRate));
  Out.Format("  Burst:       %s", (D.Flags & DCF_BURST) ? "On" : "Off");
}

VOID PmonBatteryLines(TraceText& Out, const UCHAR* C) {
  static const CHAR* const kValid[] = {"battery", "writable", "bg formatting", "hiddendefects", "needs leadout", "drtdm"};
  UnknownText unknown;
  // Bit 0 is both the guard for the battery lines and the first mark in the list below. With C[0]
  // = 5 the battery lines appear, and "battery" and "bg formatting" are marked.
  if (C[0] & 1) {
    Out.Text("Battery Info:\n");
    Out.Format(" power source = %s\n", Lookup(kPowerSources, C[2], &unknown));
    // The current life lies at offset 10, behind the total at 6, so the print order is the reverse
    // of the record's.
    Out.Format(" current life = %3lu min(s)\n", static_cast<unsigned long>(Word32(C, 10)));
    Out.Format(" total   life = %3lu min(s)\n", static_cast<unsigned long>(Word32(C, 6)));
  }
  Out.Text("\n   ------VALID------\n");
  for (ULONG bit = 0; bit < 6; ++bit) {
    CHAR cell[18];
    // Label cuts a cell to 17 characters, which leaves 13 for the name; the longest names here
    // fill that exactly.
    Label(cell, kValid[bit], (C[0] >> bit) & 1 ? 'x' : ' ');
    Out.Format("   %s\n", cell);
  }
}

}  // namespace pmon
