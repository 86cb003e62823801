/*
 * Translates the core's status and profile words and the drive's speeds into the library's own
 * bits, without state and without calling the drive. Media flags come from combinations of status
 * bits, so one medium can carry several; speeds and profiles go through constant tables. A speed
 * or capability that has no entry yields no bit and no error.
 */
#include "ccilib_tables.h"

#include <fscore/wire/status_words.h>

#include <disc/ccilib.h>

namespace ccilib {
namespace {

constexpr uint32_t kSpeedUnit = 176;  // kB/s of 1x

// The speeds below 20x each have a bit of their own; from 20x every step of 4 takes the next.
struct SpeedRow {
  uint32_t Multiple;
  uint32_t Bit;
};
constexpr SpeedRow kLowSpeeds[] = {{1, 0x1},   {2, 0x2},   {4, 0x4},   {6, 0x8},
                                   {8, 0x10},  {10, 0x20}, {12, 0x40}, {16, 0x80}};
// 20x to 96x makes 20 steps, with bits from 0x100 up to 0x100 << 19 = 0x08000000.
constexpr uint32_t kStepFrom = 20, kStepBy = 4, kStepTo = 96;
constexpr uint32_t kFirstStepBit = 0x100;

struct ProfileRow {
  ULONG Capability;
  uint32_t Bit;
};
constexpr ProfileRow kProfiles[] = {
    {CAPS_CDR, CCI_PROFILE_CDR},           {CAPS_CDRW, CCI_PROFILE_CDRW},
    {CAPS_DVD_D_R, CCI_PROFILE_DVD_DASH_R}, {CAPS_DVD_D_RW, CCI_PROFILE_DVD_DASH_RW},
    {CAPS_DVD_P_R, CCI_PROFILE_DVD_PLUS_R}, {CAPS_DVD_P_RW, CCI_PROFILE_DVD_PLUS_RW},
    {CAPS_DVD_RAM, CCI_PROFILE_DVD_RAM},   {CAPS_EASYWRITE, CCI_PROFILE_EASYWRITE},
    {CAPS_BD_R, CCI_PROFILE_BD_R},         {CAPS_BD_RE, CCI_PROFILE_BD_RE},
    {CAPS_HD_DVD_R, CCI_PROFILE_HD_DVD_R}, {CAPS_HD_DVD_RAM, CCI_PROFILE_HD_DVD_RAM},
};

}  // namespace

uint32_t MediaFlags(ULONGLONG S) {
  const auto has = [S](ULONGLONG Bit) { return (S & Bit) != 0; };
  const bool dvd = has(S1_OPTICAL_DVD), plusR = has(S1_OPTICAL_PLUSR), ram = has(S1_OPTICAL_RAM);
  const bool rewritable = has(S1_OPTICAL_REWRITABLE), writable = has(S1_PHYSWRITABLE);
  // The absence of both bits counts as read-only, so a status word of 0 gives CCI_MEDIA_READ_ONLY
  // alone.
  const bool readOnly = !writable && !rewritable;
  uint32_t f = 0;
  if (has(S1_OPTICAL_CD) && !dvd && readOnly) f |= CCI_MEDIA_CD_ROM;
  if (has(S1_OPTICAL_DOUBLE_DENSITY)) f |= CCI_MEDIA_DOUBLE_DENSITY;
  if (has(S1_OPTICAL_WRITEONCE) && writable) f |= CCI_MEDIA_WRITE_ONCE;
  if (rewritable) f |= CCI_MEDIA_REWRITABLE;
  // With the plus bit, the rewritable bit decides: set it means DVD+RW, clear it means DVD+R
  // further down.
  if (dvd && plusR && rewritable) f |= CCI_MEDIA_DVD_PLUS_RW;
  if (dvd && ram) f |= CCI_MEDIA_DVD_RAM;
  if (dvd && !plusR && !ram && rewritable) f |= CCI_MEDIA_DVD_DASH_RW;
  if (dvd && readOnly) f |= CCI_MEDIA_DVD_ROM;
  if (readOnly) f |= CCI_MEDIA_READ_ONLY;
  if (dvd && !plusR && !ram && !rewritable) f |= CCI_MEDIA_DVD_DASH_R;
  if (has(S1_MOUNT_RAINER_DEVICE) && has(S1_HARDWARE_DEFECT_MAPPING)) f |= CCI_MEDIA_MOUNT_RAINER;
  if (dvd && plusR && !rewritable) f |= CCI_MEDIA_DVD_PLUS_R;
  // Lets in rewritable CDs and DVD+RW, but not other DVDs, Blu-ray, HD DVD or dual-layer media.
  if (rewritable && (has(S1_OPTICAL_CD) || (dvd && plusR)) &&
      !has(S1_OPTICAL_BD) && !has(S1_OPTICAL_HD_DVD) && !has(S1_DUALLAYER))
    f |= CCI_MEDIA_BACKGROUND_FORMATTABLE;
  if (dvd && has(S1_DUALLAYER)) f |= CCI_MEDIA_DVD_DUAL_LAYER;
  if (has(S1_OPTICAL_BD)) f |= CCI_MEDIA_BD;
  return f;
}

uint32_t WriteSpeedBit(uint32_t KiloBytesPerSecond) {
  // Rounds down, so drives that report slightly more than the exact multiple still match: 4234 /
  // 176 = 24, which gives 0x100 << 1 = 0x200.
  const uint32_t multiple = KiloBytesPerSecond / kSpeedUnit;
  for (const SpeedRow& row : kLowSpeeds)
    if (row.Multiple == multiple) return row.Bit;
  // The lower bound is tested first because the unsigned subtraction would wrap below 20. A
  // multiple between steps has no bit: for 22, (22 - 20) % 4 = 2.
  if (multiple < kStepFrom || multiple > kStepTo || (multiple - kStepFrom) % kStepBy) return 0;
  return kFirstStepBit << ((multiple - kStepFrom) / kStepBy);
}

uint32_t ProfileBits(ULONG Profiles) {
  uint32_t bits = 0;
  for (const ProfileRow& row : kProfiles)
    if (Profiles & row.Capability) bits |= row.Bit;
  return bits;
}

}  // namespace ccilib
