/*
 * Unpacks the core's configuration record into driver options and switches, and writes the
 * switches back. The options go one way: current or factory values are read into a zeroed record,
 * and DriverOptionsOf turns them into flags, two packed media words and content numbers. The four
 * switches go both ways. Nothing is cached, so each get or set reads the configuration anew, and
 * when that read fails it returns 0 and leaves the caller's record alone.
 */
#include <disc/driver_options.h>

#include "disc/api_binding.h"

#include <cstring>

namespace disc {
namespace {

// The configuration's file-system numbers as the media words' nibbles.
constexpr uint32_t kNibbleOfNumber[] = {0x0, 0xB, 0x2, 0x1, 0x8, 0x9};

// Number 1 gives 0xB and number 3 gives 0x1. A number past the table, 6 or more, gives 0 just as
// number 0 does.
uint32_t Nibble(UCHAR Number) {
  return Number < sizeof kNibbleOfNumber / sizeof kNibbleOfNumber[0] ? kNibbleOfNumber[Number] : 0;
}

// The indexes of ConfigValues::Udf and the Joliet bits of one medium family per word.
struct Family {
  size_t Udf;
  UCHAR Joliet;
};
struct WordSource {
  Family Bd, Cd, Dvd;
};
// Positions in ConfigValues::Udf; they have to follow the order of that array.
constexpr size_t kBdr = 0, kBdre = 1, kCdr = 2, kCdrw = 3, kDvdr = 4, kDvdrw = 5;
constexpr WordSource kWriteOnce = {{kBdr, CONFIG_JOLIET_BDR}, {kCdr, CONFIG_JOLIET_CDR}, {kDvdr, CONFIG_JOLIET_DVDR}};
constexpr WordSource kRewritable = {
    {kBdre, CONFIG_JOLIET_BDRE}, {kCdrw, CONFIG_JOLIET_CDRW}, {kDvdrw, CONFIG_JOLIET_DVDRW}};

// Made from nothing but the configuration: no bit of an older record survives.
uint32_t MediaWord(const ConfigValues& V, const WordSource& S) {
  uint32_t w = 0;
  const auto put = [&](const Family& F, uint32_t Shift, uint32_t Joliet) {
    // The nibble is ORed in, so each family needs a shift of its own that overlaps no other field
    // of the word.
    w |= Nibble(V.Udf[F.Udf]) << Shift;
    if (V.Joliet & F.Joliet) w |= Joliet;
  };
  put(S.Bd, MEDIA_WORD_BD_SHIFT, MEDIA_WORD_BD_JOLIET);
  put(S.Cd, MEDIA_WORD_CD_SHIFT, MEDIA_WORD_CD_JOLIET);
  put(S.Dvd, MEDIA_WORD_DVD_SHIFT, MEDIA_WORD_DVD_JOLIET);
  // The session bits are not kept per medium, so the write-once and the rewritable word get the
  // same ones.
  if (V.Session & CONFIG_SESSION_CLOSE) w |= MEDIA_WORD_CLOSE;
  if (V.Session & CONFIG_SESSION_FINALIZE) w |= MEDIA_WORD_FINALIZE;
  if (V.Session & CONFIG_SESSION_SHOWDIALOG) w |= MEDIA_WORD_SHOW_DIALOG;
  return w;
}

// Reduces a masked bit to exactly 0 or 1, whatever its position, so that it fits a BYTE and can be
// negated with !.
BYTE Bit(ULONG Word, ULONG Bit) { return (Word & Bit) != 0; }

// A template because the configuration fields may differ in width; the cast brings the result back
// to the field's own type.
template <typename Word>
void Set(Word* W, ULONG Bit, bool On) {
  *W = static_cast<Word>(On ? *W | Bit : *W & ~Bit);
}

int FillFrom(int (*Read)(ConfigValues*), DriverOptions* Options) {
  if (!Options) return 0;
  ConfigValues values;
  std::memset(&values, 0, sizeof values);
  const int read = Read(&values);
  // Options is written only after a successful read, and the reader's own answer is passed on.
  if (read) DriverOptionsOf(values, Options);
  return read;
}

bool ReadCurrent(ConfigValues* Values) {
  std::memset(Values, 0, sizeof *Values);
  return api::MekGetCurrentConfigValues(Values) != 0;
}

}  // namespace

void DriverOptionsOf(const ConfigValues& V, DriverOptions* O) {
  // Clears the record first, so fields not set below are 0 and nothing of the caller's earlier
  // content remains.
  std::memset(O, 0, sizeof *O);
  O->VerifyAfterFormat = Bit(V.Application, CONFIG_APP_VERIFYFORMAT);
  // Stored the other way round: the configuration allows, the option forbids, so a clear bit gives
  // 1.
  O->NoEasyWrite = !Bit(V.Flags0, CONFIG_F0_ALLOWEASYWRITE);
  O->MountBlankMedia = Bit(V.Flags0, CONFIG_F0_BLANKMOUNT);
  O->DefectManagement = Bit(V.Application, CONFIG_APP_DRTDM);
  O->StartLowerRight = Bit(V.Display, CONFIG_DISPLAY_STARTLOWERRIGHT);
  O->WriteOnceWord = MediaWord(V, kWriteOnce);
  O->RewritableWord = MediaWord(V, kRewritable);
  O->Hidden = Bit(V.Display, CONFIG_DISPLAY_HIDDEN);
  O->IconView = Bit(V.Display, CONFIG_DISPLAY_ICONVIEW);
  O->FrontMost = Bit(V.Display, CONFIG_DISPLAY_FRONTMOST);
  O->DisplayOnInsert = Bit(V.Display, CONFIG_DISPLAY_DISPLAYONINSERT);
  O->ShowTray = Bit(V.Display, CONFIG_DISPLAY_SHOWTRAY);
  O->VolumeNumber = V.VolNumber;
  O->Finalize = Bit(V.Session, CONFIG_SESSION_FINALIZE);
  // The order of this list is the order of V.Content: Audio takes element 0 and Video element 5.
  // Moving an entry would swap the content settings.
  uint32_t* const content[] = {&O->Audio, &O->DvdVideo, &O->Image, &O->Mp3, &O->SlideShow, &O->Video};
  for (size_t i = 0; i < sizeof content / sizeof content[0]; ++i) *content[i] = V.Content[i];
  O->InstallDisabled = Bit(V.Flags0, CONFIG_F0_INSTALLDISABLED);
  O->ApplicationEnabled = Bit(V.Application, CONFIG_APP_APPLICATIONENABLED);
}

int GetCurrentConfig(DriverOptions* Options) { return FillFrom(api::MekGetCurrentConfigValues, Options); }

int GetFactoryConfig(DriverOptions* Options) { return FillFrom(api::MekGetFactoryConfigValues, Options); }

int GetDriverSwitches(DriverSwitches* S) {
  ConfigValues v;
  if (!S || !ReadCurrent(&v)) return 0;
  S->NoBlankMount = !(v.Flags0 & CONFIG_F0_BLANKMOUNT);
  S->VerifyAfterFormat = (v.Application & CONFIG_APP_VERIFYFORMAT) != 0;
  S->NoEasyWrite = !(v.Flags0 & CONFIG_F0_ALLOWEASYWRITE);
  S->DefectManagement = (v.Application & CONFIG_APP_DRTDM) != 0;
  return 1;
}

// Starts from the current values and changes four bits, so every other setting is written back as
// it was read. Passing a zeroed record to the core instead would reset them.
int SetDriverSwitches(const DriverSwitches* S) {
  ConfigValues v;
  if (!S || !ReadCurrent(&v)) return 0;
  // The two No... switches are negated, mirroring GetDriverSwitches: NoBlankMount = 0 sets the bit
  // and 1 clears it.
  Set(&v.Flags0, CONFIG_F0_BLANKMOUNT, !S->NoBlankMount);
  Set(&v.Flags0, CONFIG_F0_ALLOWEASYWRITE, !S->NoEasyWrite);
  Set(&v.Application, CONFIG_APP_VERIFYFORMAT, S->VerifyAfterFormat);
  Set(&v.Application, CONFIG_APP_DRTDM, S->DefectManagement);
  return api::MekSetUserConfigValues(&v);
}

}  // namespace disc
