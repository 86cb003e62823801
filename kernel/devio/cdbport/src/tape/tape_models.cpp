// Tape drive models the engine treats apart: the families whose configuration flags differ, the
// 8 mm drives with their own density table, the drives that need their own partition, close or
// capacity handling, and the tape kinds of the configuration report.
#include "tape/tape_engine.h"

namespace {

constexpr ULONG kVendorWidth = 8, kProductWidth = 16;

// Identity fields arrive padded with spaces or NULs; a name "matches" the whole field when
// only padding follows it.
bool Begins(const char* Field, ULONG Width, const char* Text) {
  if (Field == nullptr) return false;
  for (ULONG i = 0; Text[i] != '\0'; ++i)
    if (i >= Width || Field[i] != Text[i]) return false;
  return true;
}
bool Whole(const char* Field, ULONG Width, const char* Text) {
  if (!Begins(Field, Width, Text)) return false;
  ULONG i = 0;
  while (Text[i] != '\0') ++i;
  for (; i < Width && Field[i] != '\0'; ++i)
    if (Field[i] != ' ') return false;
  return true;
}
bool VendorIs(const char* Vendor, const char* Name) { return Whole(Vendor, kVendorWidth, Name); }
bool ProductIs(const char* Product, const char* Name) { return Whole(Product, kProductWidth, Name); }
bool ProductBegins(const char* Product, const char* Prefix) { return Begins(Product, kProductWidth, Prefix); }

template <size_t N>
bool ProductBeginsAny(const char* Product, const char* const (&Prefixes)[N]) {
  for (const char* p : Prefixes)
    if (ProductBegins(Product, p)) return true;
  return false;
}
template <size_t N>
bool ProductIsAny(const char* Product, const char* const (&Names)[N]) {
  for (const char* n : Names)
    if (ProductIs(Product, n)) return true;
  return false;
}

const char kQxVendor[] = "QX";
// DAT models of the QX line: those known to work, and those whose capacity log reads low.
const char* const kQxTestedDat[] = {"QXD-1300", "QXD-2000", "QXD-4000", "QXD-8000"};
const char* const kQxScaledDat[] = {"QXD-2000", "QXD-4000", "QXD-8000", "QXD-12000"};
// Revisions whose second byte is '4' to '8' predate the working firmware, except "x812".
constexpr char kOldFirmwareLow = '4', kOldFirmwareHigh = '8';
const char kGoodOldFirmware[] = "812";

const char* const k8mmFamily[] = {"EXB-8", "IBM-8", "EXB8", "IBM8"};
const char* const kOnStreamKind[] = {"SC-30", "SC-50", "DI-30", "DP-30", "SI-30"};
const char* const kAiwaKind[] = {"TD-A3220", "TD-A10", "TD-P10"};
const char* const kArchiveDat[] = {"ANCDA", "VIPER 2525", "Python"};

}  // namespace

USHORT CdbExabyte8mmModel(const char* Vendor, const char* Product) {
  if (!VendorIs(Vendor, "EXABYTE")) return 0;
  if (ProductIs(Product, "EXB-8200") || ProductIs(Product, "IBM-8200")) return 8200;
  if (ProductIs(Product, "EXB-8205") || ProductBegins(Product, "EXB8205")) return 8205;
  if (ProductIs(Product, "EXB-8900")) return 8900;
  if (ProductBeginsAny(Product, k8mmFamily)) return 8000;
  return 0;
}

USHORT CdbExabyte25Model(const char* Vendor, const char* Product) {
  if (VendorIs(Vendor, "Excel")) return 2501;
  if (!VendorIs(Vendor, "EXABYTE")) return 0;
  if (ProductIs(Product, "EXB-2501")) return 2501;
  if (ProductIs(Product, "EXB-2502")) return 2502;
  return 0;
}

BOOLEAN CdbDatFamily(const char* Vendor, const char* Product) {
  if (VendorIs(Vendor, "SONY") || VendorIs(Vendor, kQxVendor) || VendorIs(Vendor, "WangDAT") || VendorIs(Vendor, "CIPHER"))
    return TRUE;
  if (VendorIs(Vendor, "ARCHIVE") && ProductBeginsAny(Product, kArchiveDat)) return TRUE;
  return CdbExabyte8mmModel(Vendor, Product) != 0;
}

BOOLEAN CdbWangtekFamily(const char* Vendor, const char* Product) {
  return VendorIs(Vendor, "WANGTEK") || CdbExabyte8mmModel(Vendor, Product) != 0;
}

UCHAR CdbTapeKind(const char* Vendor, const char* Product) {
  if (VendorIs(Vendor, "OnStream") && ProductBeginsAny(Product, kOnStreamKind)) return 1;
  if (VendorIs(Vendor, "AIWA") && ProductIsAny(Product, kAiwaKind)) return 2;
  if (VendorIs(Vendor, "SONY") && ProductBegins(Product, "SuperStation")) return 2;
  return 0;
}

BOOLEAN CdbViperModel(const char* Vendor, const char* Product) {
  return VendorIs(Vendor, "ARCHIVE") && ProductBegins(Product, "VIPER");
}

BOOLEAN CdbTestedTapeModel(const char* Vendor, const char* Product, const char* Revision) {
  if (!VendorIs(Vendor, kQxVendor) || !ProductIsAny(Product, kQxTestedDat)) return FALSE;
  if (Revision == nullptr) return FALSE;
  const char r1 = Revision[1];
  if (r1 < kOldFirmwareLow || r1 > kOldFirmwareHigh) return TRUE;
  return Revision[1] == kGoodOldFirmware[0] && Revision[2] == kGoodOldFirmware[1] && Revision[3] == kGoodOldFirmware[2];
}

BOOLEAN CdbRemainingScaledModel(const char* Vendor, const char* Product) {
  return VendorIs(Vendor, kQxVendor) && ProductIsAny(Product, kQxScaledDat);
}

BOOLEAN CdbVendorIs(const CdbClient* Client, const char* Vendor) {
  return VendorIs(Client->Config.Vendor, Vendor);
}

BOOLEAN CdbProductIs(const CdbClient* Client, const char* Product) {
  return ProductIs(Client->Config.Product, Product);
}
