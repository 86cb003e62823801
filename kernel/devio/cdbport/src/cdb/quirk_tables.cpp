// The built-in model tables and their lookups.
#include "cdb/quirks.h"

namespace {

// Turns a drive's INQUIRY strings into a quirk word, a command-set class, default tape rates or a
// yes/no on rewritable optical models, by bounded, case-sensitive prefix matching. The flag lookup
// tries the tape table first and then the recorder table, and in both the first matching row wins,
// so row order is part of the data. The class is read from bits of the resulting word, while the
// tape rates come from the tape row itself. The rewritable-optical check uses neither table. All
// shared data is constant, so no call depends on an earlier one.
constexpr ULONG kVendorWidth = 8, kProductWidth = 16, kRevisionWidth = 4;

// Whether Prefix starts the Width-bounded string S.
bool HasPrefix(const char* S, ULONG Width, const char* Prefix) {
  // The loop runs over Prefix, so an empty prefix accepts any string, even a null one. That is how
  // "" in a table row acts as a wildcard.
  ULONG i = 0;
  for (; Prefix[i] != '\0'; ++i) {
    // The width and null tests must come before S[i] is read, because an INQUIRY string that fills
    // its field may have no terminator. A string shorter than the prefix fails: product "CD-R"
    // does not match the row prefix "CD-R ", whose trailing blank also keeps "CD-RW" out.
    if (i >= Width || S == nullptr || S[i] == '\0' || S[i] != Prefix[i]) return false;
  }
  return true;
}

// Plain byte comparison of the minimum against the drive's revision: true when Min <= Rev.
bool RevisionAtLeast(const char* Rev, const char* Min) {
  // Runs only as far as Min goes, so an empty minimum passes for any revision, including null.
  for (ULONG i = 0; Min[i] != '\0'; ++i) {
    // A null revision, or a position past the four bytes, reads as 0 and so ranks below any
    // character of Min. The unsigned casts make bytes from 0x80 up rank above ASCII instead of
    // turning negative.
    unsigned char r = (Rev != nullptr && i < kRevisionWidth) ? static_cast<unsigned char>(Rev[i]) : 0;
    unsigned char m = static_cast<unsigned char>(Min[i]);
    // The first differing byte decides, and the numbers are not parsed: "1.9" passes a minimum of
    // "1.15" because '9' > '1'. A revision that ends early, such as "1.2" against "1.26", compares
    // 0 with '6' and fails, so nothing after its terminator is read.
    if (r != m) return r > m;
    if (r == 0) break;
  }
  return true;
}

// Gives the first tape row whose vendor and product prefixes both match, or null. The pointer
// refers to the constant table, so callers neither free it nor need to copy the row.
const CdbTapeModel* FindTape(const char* Vendor, const char* Product) {
  // The header declares the array with its bound, which lets this loop stand before the table's
  // definition.
  for (const CdbTapeModel& row : CdbTapeModelTable) {
    if (HasPrefix(Vendor, kVendorWidth, row.Vendor) && HasPrefix(Product, kProductWidth, row.Product)) return &row;
  }
  return nullptr;
}

}  // namespace

// Keep kCdbTapeModelCount equal to the number of rows. Too small a count does not compile; too
// large a one leaves zeroed rows at the end, whose null Vendor HasPrefix would dereference for
// every drive that is not a listed tape.
const CdbTapeModel CdbTapeModelTable[kCdbTapeModelCount] = {
    {"ARCHIVE", "", 0x10, 0},
    {"QX", "QXT-150", 0x8, 1},
    {"QX", "QXT-250", 0x8, 2},
    {"QX", "QXT-525", 0x408, 2},
    {"QX", "QXT-1000", 0x408, 2},
    {"QX", "QXT-2000", 0x808, 2},
    {"QX", "QXT-4000", 0x808, 2},
    {"OnStream", "ADR", 0x8, 0},
    {"TANDBERG", "", 0x10, 0},
};

// Put a longer prefix before a shorter one that covers it: PHILIPS "CDD36" must precede "CDD3" to
// get its own word. Rows with an empty vendor come first and override vendor rows, so an ATAPI
// "CD-R/RW RW80" gets 0x04A04000, not 0x200002. Rows that differ only in revision go from highest
// minimum down: RICOH MP6 "1.20" fails "2.20", passes "1.13" and gets 0x204006. The last row
// matches everything and must stay last.
const CdbRecorderQuirk CdbRecorderQuirkTable[kCdbRecorderQuirkCount] = {
    {"", "ARW4420", "", 0x204002},
    {"", "DVD/CDRW", "", 0x204000},
    {"", "CD-R/RW RW80", "", 0x04A04000},
    {"", "CD-R/RW RW7", "", 0x204002},
    {"", "CRW9420", "", 0x204002},
    {"", "OME-W141", "", 0x204002},
    {"", "CD-R/RW RW7063A", "", 0x204002},
    {"Actima", "ARW4420S", "", 0x204002},
    {"ATAPI", "CD-R/RW 8X4X32", "", 0x200002},
    {"ATAPI", "CD-R/RW 10X4X32", "", 0x200002},
    {"ATAPI", "CD-R/RW", "", 0x200002},
    {"BACKPACK", "CD-REWRITER-2A", "", 0x204002},
    {"BACKPACK", "CD-REWRITER-4A", "", 0x200002},
    {"BACKPACK", "CD-REWRITER-4B", "", 0xA01021},
    {"BACKPACK", "CD-REWRITER-4C", "", 0x200002},
    {"BACKPACK", "CD-REWRITER-4D", "", 0x204002},
    {"BACKPACK", "CD-REWRITER-4E", "", 0xA01021},
    {"BACKPACK", "CD-REWRITER-4F", "", 0x204002},
    {"BACKPACK", "CD-REWRITER-4G", "", 0x200002},
    {"BACKPACK", "CD-REWRITER-4H", "", 0x200002},
    {"BACKPACK", "CD-REWRITER-8A", "", 0xA01021},
    {"BACKPACK", "CD-REWRITER-8B", "", 0x200002},
    {"BACKPACK", "CD-REWRITER-8C", "", 0x200002},
    {"BTC", "BCE", "", 0x200000},
    {"CARAVELL", "CD-R ", "", 0x200000},
    {"CDWriter", "IDE4x4x32", "", 0x200002},
    {"CDWriter", "IDE", "", 0x200000},
    {"CREATIVE", "CD-RW", "", 0x200000},
    {"Creative", "RW", "", 0x200000},
    {"DELTA", "OIP-RW", "", 0x204002},
    {"GENERIC", "CD-R ", "", 0x200000},
    {"Goldstar", "CD-RW", "", 0x200002},
    {"Grundig", "CDR100IPW", "1.26", 0x88003},
    {"HI-VAL", "H2242", "", 0x200001},
    {"HL-DT-ST", "CD-RW", "", 0x01200002},
    {"HL-DT-ST", "DVD RW GCA-4040N", "", 0x09200002},
    {"HL-DT-ST", "DVD+-RW GWA4040N", "", 0x09200002},
    {"HL-DT-ST", "DVD-RW GWA-4040N", "", 0x09200002},
    {"HL-DT-ST", "Combo", "", 0x01200002},
    {"QX", "QXW-2100", "1.26", 0x88003},
    {"QX", "QXW-2200", "", 0x200000},
    {"QX", "QXW-4400", "", 0xA00002},
    {"QX", "QXW-4410", "", 0xA00002},
    {"QX", "QXW-4420", "", 0xA00002},
    {"QX", "QXW-6400", "", 0xA00002},
    {"QX", "QXW-6500", "", 0x88002},
    {"QX", "QXR-1000", "", 0xE00000},
    {"QX", "QXR-1200", "", 0x200002},
    {"QX", "QXR-2400 DVD", "", 0x01E00000},
    {"qx", "QXR-2600 DVD", "", 0x01A00002},
    {"QX", "QXW-8800", "", 0xA00002},
    {"QX", "QXW-8810", "", 0x200002},
    {"QX", "QXR-3200 DVD", "", 0x01A00002},
    {"QX", "QXR-3300 DVD", "", 0x01A00000},
    {"QX", "QXW-9200", "", 0x204002},
    {"QX", "QXW-9210", "", 0x204002},
    {"QX", "QXW-9220", "", 0x204002},
    {"QX", "QXW-9900", "", 0xA00002},
    {"IDE-CD", "ReWritable 2x", "", 0x200000},
    {"IDE-CD", "ReWritable", "", 0x200001},
    {"IDE-CD", "R/RW 2x", "", 0x200003},
    {"IDE-CD", "R/RW 4x", "", 0x02200001},
    {"IDE-CD", "R/RW 8x", "", 0x200001},
    {"IMATION", "CD-R IMR", "", 0x200000},
    {"IMATION", "CD-RW IMW08", "", 0x200000},
    {"IMATION", "CD-RW IMW", "", 0x204002},
    {"IMS", "CDD2000/00", "1.26", 0x88003},
    {"IMS", "CDD2600", "", 0x88002},
    {"IOMEGA", "ZIP CD", "", 0x200001},
    {"IOMEGA", "ZIPCD", "", 0x200001},
    {"JVC", "XR-RW222", "1.15", 0x200001},
    {"JVC", "XR-W204", "", 0x48309},
    {"JVC", "XR-W208", "1.15", 0x200001},
    {"JVC", "XR-W408", "", 0x200001},
    {"Kodak", "CDR-240", "1.26", 0x88003},
    {"LG", "CD-RW CED-8080B", "", 0x200002},
    {"LG", "CD-RW", "", 0x200002},
    {"Lite-ON", "LTR", "", 0x200002},
    {"LITE-ON", "LTR", "", 0x200002},
    {"MATSHITA", "CD-R   CW-7502", "", 0x201083},
    {"MATSHITA", "CD-R   CW-7503", "", 0x201000},
    {"MATSHITA", "CD-R   CW-7582", "", 0x201003},
    {"MATSHITA", "CD-RW", "", 0x201002},
    {"Matshita", "UJDA3", "", 0x04A00000},
    {"MATSHITA", "UJDA3", "", 0x04A00000},
    {"MATSHITA", "UJDA750", "", 0x0DA00002},
    {"MEMOREX", "CD-RW4224", "", 0x200001},
    {"MEMOREX", "CRW", "", 0x200000},
    {"Memorex", "CRW", "", 0x200000},
    {"Memorex", "CDRW-2216", "", 0x200000},
    {"Memorex", "CDRW-2224", "", 0x200001},
    {"Memorex", "CDRW-4420", "", 0x204002},
    {"MITSBISH", "CDRW226", "", 0x204006},
    {"MITSBISH", "CDRW4420", "", 0x204002},
    {"MITSUMI", "CR-260", "", 0xA01021},
    {"MITSUMI", "CR-280", "", 0xA01021},
    {"MITSUMI", "CR-480", "", 0xA01021},
    {"_NEC", "DVD+RW ND-5100", "", 0x0D200002},
    {"_NEC", "NR-7700A", "", 0x200000},
    {"OTI", "SOCRATES", "", 0x204006},
    {"PHILIPS", "CDD2600", "", 0x88002},
    {"PHILIPS", "CDD36", "", 0x200000},
    {"PHILIPS", "CDD3", "", 0x200001},
    {"PHILIPS", "CDD4", "", 0x200001},
    {"PHILIPS", "OMNIWRITER26", "", 0x204006},
    {"Philips", "OMNIWRITER26", "", 0x204006},
    {"PHILIPS", "PCA3", "", 0x200001},
    {"PHILIPS", "PCRW4", "", 0x200001},
    {"PHILIPS", "PCRW8", "", 0x200001},
    {"PINNACLE", "RCDW2X6", "", 0x204006},
    {"PIONEER", "DVD-RW DVR-K13", "", 0x0D200002},
    {"PLEXTOR", "CD-R ", "", 0x200000},
    {"PLEXTOR", "PX-R820T", "", 0x200000},
    {"Plasmon", "KWR4420", "1.26", 0x88003},
    {"QPS", "CD-R ", "", 0x200000},
    {"QPS", "CD-RW", "", 0x200000},
    {"RICOH", "CD-R", "", 0x204002},
    {"RICOH", "DVD/CDRW", "", 0x204000},
    {"RICOH", "MP6", "2.20", 0x204002},
    {"RICOH", "MP6", "1.13", 0x204006},
    {"RICOH", "MP6", "", 0x20C006},
    {"SAF", "CD-R8020", "", 0x200000},
    {"SAF", "CD-RW226", "", 0x48309},
    {"SAF", "CD-RW6424", "", 0x204002},
    {"SAF", "CD-RW4224", "", 0x200001},
    {"SAF", "XR-W208", "1.15", 0x200001},
    {"SAMSUNG", "CD-R/RW SW-206F", "", 0x204002},
    {"SAMSUNG", "CD-R/RW SW-207F", "", 0x204002},
    {"SAMSUNG", "CD-R/RW SW-208T", "", 0x204002},
    {"SAMSUNG", "CD-R/RW SW-408B", "", 0x204002},
    {"SAMSUNG", "CD-R/RW", "", 0x200002},
    {"SAMSUNG", "CDRW/DVD SM-308B", "", 0x200002},
    {"SAMSUNG", "CDRW/DVD", "", 0x200002},
    {"SANYO", "CD-R ", "", 0x200000},
    {"SANYO", "CRD-RW", "", 0x200001},
    {"SCSI-CD", "ReWritable", "", 0x200000},
    {"Slimtype", "DVDRW SDW-200D", "", 0x05200002},
    {"Slimtype", "DVD+RW SDW", "", 0x0D200002},
    {"Slimtype", "DVDRW SDW", "", 0x0D200002},
    {"SONY", "CD-R   CDU924", "", 0x100000},
    {"SONY", "CD-R   CDU926", "", 0x100000},
    {"SONY", "CD-R   CDU928", "", 0x202020},
    {"SONY", "CD-R   CDU948", "", 0x100000},
    {"SONY", "CD-RW  CRX100", "", 0x01E02000},
    {"SONY", "CD-R   CRX", "", 0xA02000},
    {"SONY", "CD-RW  CRX14", "", 0x01A02000},
    {"SONY", "CD-RW  CRX12", "", 0x01A02000},
    {"SONY", "CD-RW  CRX10", "", 0x01A02000},
    {"SONY", "DVD RW DW-U5", "", 0x0D200002},
    {"SONY", "DVD+RW DW-P54A", "", 0x0D200002},
    {"TDK", "CDRW8432", "", 0x200000},
    {"TDK", "CDRW121032", "", 0x200000},
    {"TDK", "CDRW", "", 0xA00002},
    {"TEAC", "CD-P", "", 0x200000},
    {"TEAC", "CD-R50S", "", 0x68149},
    {"TEAC", "CD-R55S", "", 0x68149},
    {"TEAC", "CD-R56", "", 0x200002},
    {"TEAC", "CD-R58", "", 0x200002},
    {"TEAC", "CD-R824", "", 0x200002},
    {"TEAC", "CD-W54E", "", 0x200002},
    {"TEAC", "CD-W54", "", 0x200002},
    {"TEAC", "DV-W23", "", 0x0D200002},
    {"TEAC", "DV-W24", "", 0x0D200002},
    {"TEAC", "PD-1 CD-P", "", 0x200000},
    {"TOSHIBA", "DVD-ROM SD-R", "", 0x200002},
    {"TOSHIBA", "ODD-DVD SD-R", "", 0x0D200002},
    {"TRAXDATA", "CDRW4260", "", 0x200002},
    {"Traxdata", "CDRW4424", "", 0x200001},
    {"Traxdata", "CDRW4432", "", 0x200001},
    {"Traxdata", "CDRW22", "", 0x200001},
    {"Traxdata", "CRW2260", "", 0x200000},
    {"WAITEC", "SHUTTLE", "", 0x200001},
    {"WAITEC", "WT2422", "", 0x200001},
    {"WAITEC", "WT2444", "", 0x200001},
    {"WAITEC", "WT3244", "", 0x200001},
    {"WPI", "CDR-632P", "", 0x88002},
    {"WPI", "CDRW-622", "", 0x204006},
    {"WPI", "CDRW-4424", "", 0x200002},
    {"YAMAHA", "CDR200t", "", 0x20000A},
    {"YAMAHA", "KWR4", "", 0x20000A},
    {"YAMAHA", "CRW88", "", 0x200002},
    {"YAMAHA", "CRW2100", "", 0x200002},
    {"YAMAHA", "CRW2200", "", 0x200002},
    {"", "", "", 0x05800002},
};

ULONG CdbLookupDeviceFlags(const char* Vendor, const char* Product, const char* Revision) {
  // Tapes must be tried first, since the recorder table's final row would otherwise claim them and
  // give them recorder quirks. Revision plays no part for a tape.
  if (const CdbTapeModel* tape = FindTape(Vendor, Product)) return tape->Quirks;
  for (const CdbRecorderQuirk& row : CdbRecorderQuirkTable) {
    if (HasPrefix(Vendor, kVendorWidth, row.Vendor) && HasPrefix(Product, kProductWidth, row.Product) &&
        RevisionAtLeast(Revision, row.MinRevision))
      return row.Quirks;
  }
  return CDB_QUIRK_DEFAULT;
}

// Tests one bit per class, and the order matters only for a word with several class bits. For
// example 0x88003 contains 0x00080000 and gives 1, 0x48309 contains 0x00040000 and gives 4, and
// 0xA01021 contains 0x00200000 and gives 3.
UCHAR CdbRecorderClassOf(ULONG Quirks) {
  if (Quirks & CDB_QUIRK_CLASS1) return 1;
  if (Quirks & CDB_QUIRK_CLASS2) return 2;
  if (Quirks & CDB_QUIRK_CLASS4) return 4;
  if (Quirks & CDB_QUIRK_CLASS3) return 3;
  // Tape words and the default word 0x05800002 carry no class bit and end here.
  return 0;
}

UCHAR CdbRecorderClass(const char* Vendor, const char* Product, const char* Revision) {
  return CdbRecorderClassOf(CdbLookupDeviceFlags(Vendor, Product, Revision));
}

BOOLEAN CdbTapeRates(const char* Vendor, const char* Product, USHORT* Rates, USHORT* MaxRate) {
  // Indexed by TapeType; the first column goes to Rates, the second to MaxRate. A QXT-525 has type
  // 2 and yields 0xF000 and 0x8000.
  static const USHORT kRates[3][2] = {{0, 0}, {0x5000, 0x4000}, {0xF000, 0x8000}};
  const CdbTapeModel* tape = FindTape(Vendor, Product);
  USHORT rate = 0, max = 0;
  // The bound must follow the number of rows in kRates. A larger type would keep the zeros while
  // the function still returns TRUE.
  if (tape != nullptr && tape->TapeType < 3) {
    rate = kRates[tape->TapeType][0];
    max = kRates[tape->TapeType][1];
  }
  // Either output may be null. Both are written even without a match, so the caller never keeps
  // stale values.
  if (Rates) *Rates = rate;
  if (MaxRate) *MaxRate = max;
  // TRUE means only that a tape row matched: an ARCHIVE drive has type 0 and returns TRUE with
  // both rates 0.
  return tape != nullptr;
}

BOOLEAN CdbDvdRamModel(const char* Vendor, const char* Product) {
  auto is = [&](const char* V, const char* P) {
    ULONG n = 0;
    while (V[n] != '\0') ++n;
    // Unlike the tables, the vendor must match in full, so "SONY" does not accept a longer name.
    // An eight-character vendor such as "MATSHITA" fills its field and may lack a terminator, so
    // Vendor[n] is read only for shorter names, and only after the prefix has matched.
    bool whole = HasPrefix(Vendor, kVendorWidth, V) && (n >= kVendorWidth || Vendor[n] == '\0');
    return whole && HasPrefix(Product, kProductWidth, P);
  };
  // Null means no match here, whereas in the tables it can still match an empty field.
  if (Vendor == nullptr || Product == nullptr) return FALSE;
  if (is("MATSHITA", "PD-2")) return TRUE;
  // Accepts the LF-D family except two branches: "DVD-RAM LF-D200" gives TRUE, while "DVD-RAM
  // LF-D310" falls through to the last test, which has no MATSHITA entry, and gives FALSE.
  if (is("MATSHITA", "DVD-RAM LF-D") && !is("MATSHITA", "DVD-RAM LF-D31") && !is("MATSHITA", "DVD-RAM LF-D5"))
    return TRUE;
  return is("HITACHI", "GF-10") || is("HITACHI", "GF-C1") || is("CREATIVE", "DVD-RAM") || is("TOSHIBA", "SD-W") ||
         is("SONY", "DRX101");
}
