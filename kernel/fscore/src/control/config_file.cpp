// Reading "PConfig.KCF": the scrambled product text of key=value lines that overrides the
// built-in defaults of the configuration record.
#include <fscore/config_values.h>
#include <nt/ex.h>
#include <runtime/files.h>
#include <runtime/kcf.h>
#include <runtime/text.h>

#include "control/config_bits.h"
#include "control/core_data.h"

// Overrides the live configuration record with the key=value lines of a scrambled text file.
// LoadProductConfig opens the first location that answers, reads the whole text into pool memory,
// descrambles it in place, and has the parser cut it into terminated keys and values. Each pair
// goes through ApplyConfigKey, which looks the key up in one table and writes a bit or a
// little-endian number into CurrentConfig. A file refused on the way leaves the record as it was,
// because the header is checked before the first key is applied. After a successful parse the live
// record is copied to FactoryConfig.
const WCHAR* const ProductConfigPaths[2] = {
    u"\\SystemRoot\\System32\\Drivers\\PConfig.KCF",
    u"\\SystemRoot\\System32\\ZEV\\PConfig.KCF",
};

namespace {

// The allocation and both frees of the text buffer must pass this same tag.
constexpr ULONG CONFIG_POOL_TAG = TAG4('C', 'O', 'W', 'R');
// The product's file is a few hundred bytes; anything this large is not ours.
constexpr ULONG PCONFIG_MAX_SIZE = 0x10000;
// Zero room after the text, so that the last line always ends in a terminator.
constexpr ULONG PCONFIG_SLACK = 2048;

enum KeyKind : UCHAR { SWITCH, NUMBER };

// One row of the key table. Kind decides which of the other fields count: a SWITCH row uses Bit, a
// NUMBER row uses Offset and Width.
struct ConfigKey {
  const CHAR* Name;
  KeyKind Kind;
  ConfigBit Bit;   // SWITCH
  UCHAR Offset;    // NUMBER: field offset
  UCHAR Width;     // NUMBER: 1 or 4 bytes
};

constexpr ConfigKey Switch(const CHAR* Name, ConfigBit Bit) { return {Name, SWITCH, Bit, 0, 0}; }
// Offset and Width are narrowed to a byte, so a field must start below byte 256 of the record.
constexpr ConfigKey Number(const CHAR* Name, ULONG Offset, ULONG Width) {
  return {Name, NUMBER, {0, 0}, static_cast<UCHAR>(Offset), static_cast<UCHAR>(Width)};
}

// The positions are those of the ConfigValues layout, not a running count: Flags0Bit(7) and
// ByteBit(40, 4) have no key here, so a new row must not renumber its neighbours. For example,
// EjectAfterFormat at Flags0Bit(8) is byte 1, bit 0, and UseUDF15 at Flags1Bit(3) is byte 4, bit
// 3.
constexpr ConfigKey Keys[] = {
    Switch("AllowDRTDM", Flags0Bit(0)),
    Switch("AllowEasyWrite", Flags0Bit(1)),
    Switch("AllowWrite", Flags0Bit(2)),
    Switch("AllowHDDVD", Flags0Bit(3)),
    Switch("BlankMount", Flags0Bit(4)),
    Switch("DisableFencing", Flags0Bit(5)),
    Switch("DisableIMAPI", Flags0Bit(6)),
    Switch("EjectAfterFormat", Flags0Bit(8)),
    Switch("IgnoreISO", Flags0Bit(9)),
    Switch("InstallDisabled", Flags0Bit(10)),
    Switch("MEI_DVDRAM", Flags0Bit(11)),
    Switch("MEIInstalled", Flags0Bit(12)),
    Switch("MountAllUDF", Flags0Bit(13)),
    Switch("MountAOMedia", Flags0Bit(14)),
    Switch("MountBlankBDR", Flags0Bit(15)),
    Switch("MountBlankBDRE", Flags0Bit(16)),
    Switch("MountBlankHDDVDR", Flags0Bit(17)),
    Switch("MountBlankHDDVDRW", Flags0Bit(18)),
    Switch("MountBlankHDDVDRAM", Flags0Bit(19)),
    Switch("MountBlankCDR", Flags0Bit(20)),
    Switch("MountBlankCDRW", Flags0Bit(21)),
    Switch("MountBlankDDCDR", Flags0Bit(22)),
    Switch("MountBlankDDCDRW", Flags0Bit(23)),
    Switch("MountBlankDVDDR", Flags0Bit(24)),
    Switch("MountBlankDVDDRW", Flags0Bit(25)),
    Switch("MountBlankDVDPR", Flags0Bit(26)),
    Switch("MountBlankDVDPRW", Flags0Bit(27)),
    Switch("MountBlankDVDRAM", Flags0Bit(28)),
    Switch("MountBlankSlow", Flags0Bit(29)),
    Switch("MountDashVROnly", Flags0Bit(30)),
    Switch("MountDVDROM", Flags0Bit(31)),
    Switch("MountEWReadOnly", Flags1Bit(0)),
    Switch("NotifyEjectRequest", Flags1Bit(1)),
    Switch("RecalculateEstimates", Flags1Bit(2)),
    Switch("UseUDF15", Flags1Bit(3)),
    Switch("UseIMAPI2", Flags1Bit(4)),
    Switch("NoSetSpeed", Flags1Bit(5)),
    Switch("BDR_Joliet", ByteBit(24, 0)),
    Switch("BDRE_Joliet", ByteBit(24, 1)),
    Switch("CDR_Joliet", ByteBit(24, 2)),
    Switch("CDRW_Joliet", ByteBit(24, 3)),
    Switch("DVDR_Joliet", ByteBit(24, 4)),
    Switch("DVDRW_Joliet", ByteBit(24, 5)),
    Number("BDR_UDF", 26, 1),
    Number("BDRE_UDF", 27, 1),
    Number("CDR_UDF", 28, 1),
    Number("CDRW_UDF", 29, 1),
    Number("DVDR_UDF", 30, 1),
    Number("DVDRW_UDF", 31, 1),
    Switch("Close", ByteBit(36, 0)),
    Switch("Finalize", ByteBit(36, 1)),
    Switch("ShowDialog", ByteBit(36, 2)),
    Switch("DisplayOnInsert", ByteBit(38, 0)),
    Switch("FrontMost", ByteBit(38, 1)),
    Switch("Hidden", ByteBit(38, 2)),
    Switch("IconView", ByteBit(38, 3)),
    Switch("ShowTray", ByteBit(38, 4)),
    Switch("StartLowerRight", ByteBit(38, 5)),
    Switch("ApplicationEnabled", ByteBit(40, 0)),
    Switch("Disclaimer", ByteBit(40, 1)),
    Switch("DRTDM", ByteBit(40, 2)),
    Switch("EasyWrite", ByteBit(40, 3)),
    Switch("VerifyFormat", ByteBit(40, 5)),
    Switch("WriteProtect", ByteBit(40, 6)),
    Number("VolNumber", 48, 4),
    Number("Audio", 64, 1),
    Number("DVDVideo", 65, 1),
    Number("Image", 66, 1),
    Number("MP3", 67, 1),
    Number("SlideShow", 68, 1),
    Number("Video", 69, 1),
};

// Exact, case-sensitive comparison. The final test needs both texts to end together: "CDR_UDF"
// against "CDR_UDF2" stops at the terminator of the first and fails on the '2'.
bool SameText(const CHAR* a, const CHAR* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// The order of ProductConfigPaths is the priority. Once a file opens, the later path is not tried,
// even if the content is refused afterwards.
ULONG_PTR OpenFirstLocation() {
  for (const WCHAR* path : ProductConfigPaths)
    if (ULONG_PTR handle = FileOpen(path)) return handle;
  return 0;
}

// The whole file into a zeroed buffer with PCONFIG_SLACK spare bytes; null on any failure.
PUCHAR ReadWholeFile(ULONG_PTR Handle, ULONG* Size) {
  ULONG size = 0;
  // The limit also keeps size + PCONFIG_SLACK and the failure mark size + 1 far from overflow.
  if (!FileGetSize(Handle, &size) || size >= PCONFIG_MAX_SIZE) return nullptr;
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size + PCONFIG_SLACK,
                                                           CONFIG_POOL_TAG));
  if (!buffer) return nullptr;
  for (ULONG i = 0; i < size + PCONFIG_SLACK; ++i) buffer[i] = 0;
  ULONG done = 0;
  // With done at size + 1 the read loop is skipped and the check after it frees the buffer. An
  // empty file needs no seek and passes with size 0; the header check deals with it later.
  if (size && !FileSetPointer(Handle, 0)) done = size + 1;  // marks failure
  while (done < size) {
    ULONG moved = FileRead(Handle, buffer + done, size - done);
    // A read that moves nothing would repeat forever. Leaving here keeps done below size, so a
    // partly read file is refused as a whole.
    if (moved == 0) break;
    done += moved;
  }
  if (done != size) {
    ExFreePoolWithTag(buffer, CONFIG_POOL_TAG);
    return nullptr;
  }
  *Size = size;
  return buffer;
}

// Offset of the next CR LF at or after From, or Size when there is none.
ULONG FindLineEnd(const UCHAR* Text, ULONG From, ULONG Size) {
  // Testing i + 1 rather than Size - 1 keeps the look-ahead inside the text and also holds for
  // Size 0. A real match is at most Size - 2, so Size can stand for "none".
  for (ULONG i = From; i + 1 < Size; ++i)
    if (Text[i] == '\r' && Text[i + 1] == '\n') return i;
  return Size;
}

bool HasHeader(const UCHAR* Text, ULONG Size) {
  if (Size < KcfHeaderLength) return false;
  for (ULONG i = 0; i < KcfHeaderLength; ++i)
    if (Text[i] != static_cast<UCHAR>(KcfHeader[i])) return false;
  return true;
}

// Every line after the header that ends in CR LF and holds "=" is a key and its value.
bool ParseConfigText(PUCHAR Text, ULONG Size) {
  // Both refusals come before the first ApplyConfigKey, so a false result means that CurrentConfig
  // has not been touched.
  if (!HasHeader(Text, Size)) return false;
  ULONG end = FindLineEnd(Text, 0, Size);
  if (end == Size) return false;
  // Adding 2 steps over the CR LF. After the last line this may equal Size, where FindLineEnd
  // returns Size and the loop ends. Text behind the last CR LF is ignored.
  for (ULONG line = end + 2;; line = end + 2) {
    end = FindLineEnd(Text, line, Size);
    if (end == Size) break;
    Text[end] = 0;
    for (ULONG i = line; i < end; ++i) {
      // The first '=' splits the line, so "A=B=C" gives key "A" and value "B=C". Blanks are not
      // trimmed and would become part of the key or value. A line without '=' is skipped.
      if (Text[i] == '=') {
        Text[i] = 0;
        ApplyConfigKey(reinterpret_cast<CHAR*>(Text + line), reinterpret_cast<CHAR*>(Text + i + 1));
        break;
      }
    }
  }
  return true;
}

}  // namespace

// Writes straight into CurrentConfig, so the caller must hold the system lock. A null argument or
// an unknown key changes nothing and is not reported.
VOID ApplyConfigKey(const CHAR* Key, const CHAR* Value) {
  if (!Key || !Value) return;
  for (const ConfigKey& k : Keys) {
    if (!SameText(k.Name, Key)) continue;
    if (k.Kind == SWITCH) {
      // The first character alone decides: "1" and "10" set the bit, while "0", "true" and an
      // empty value clear it.
      ConfigBitSet(CurrentConfig, k.Bit, Value[0] == '1');
    } else {
      ULONG number = Rtl::atol(Value);
      auto* field = reinterpret_cast<UCHAR*>(&CurrentConfig) + k.Offset;
      // Stores the low byte first and keeps Width bytes: 258 in a 4-byte field becomes 02 01 00
      // 00, while 300 in a 1-byte field is cut to 44.
      for (ULONG i = 0; i < k.Width; ++i) field[i] = static_cast<UCHAR>(number >> (8 * i));
    }
    return;
  }
}

BOOLEAN LoadProductConfig() {
  ULONG_PTR handle = OpenFirstLocation();
  if (!handle) return 0;
  ULONG size = 0;
  PUCHAR text = ReadWholeFile(handle, &size);
  FileClose(handle);
  if (!text) return 0;
  // The parser must see descrambled text, so it runs on the same buffer only after KcfDescramble
  // has succeeded.
  bool parsed = KcfDescramble(text, size) && ParseConfigText(text, size);
  ExFreePoolWithTag(text, CONFIG_POOL_TAG);
  if (!parsed) return 0;
  // The mark is set before the copy, so FactoryConfig carries it as well.
  CurrentConfig.Application |= CONFIG_APP_LOADED;
  FactoryConfig = CurrentConfig;
  return 1;
}
