// The core's product configuration as the options pages see it: a DriverOptions record filled
// from the current or the factory configuration, and the four driver switches of the
// administrator page and the drop handling.
#pragma once
#include <windows.h>

#include <cstdint>

#include <fscore/wire/config_values.h>

namespace disc {

struct DriverOptions {
  BYTE VerifyAfterFormat;
  BYTE NoEasyWrite;
  BYTE MountBlankMedia;
  BYTE DefectManagement;
  BYTE StartLowerRight;
  uint32_t WriteOnceWord;   // BD-R, CD-R, DVD-R choices and the session options (MEDIA_WORD_...)
  uint32_t RewritableWord;  // BD-RE, CD-RW, DVD-RW choices and the session options
  BYTE Hidden;
  BYTE IconView;
  BYTE FrontMost;
  BYTE DisplayOnInsert;
  BYTE ShowTray;
  uint32_t VolumeNumber;
  BYTE Finalize;
  // The hand-off choice per content kind.
  uint32_t Audio, DvdVideo, Image, Mp3, SlideShow, Video;
  BYTE InstallDisabled;
  BYTE ApplicationEnabled;
};

// The media words: a file-system nibble per medium family with its Joliet bit, and the session
// options.
enum : uint32_t {
  MEDIA_WORD_SHOW_DIALOG = 0x1,
  MEDIA_WORD_CLOSE = 0x10,
  MEDIA_WORD_BD_SHIFT = 8,
  MEDIA_WORD_BD_JOLIET = 0x400,
  MEDIA_WORD_CD_SHIFT = 16,
  MEDIA_WORD_CD_JOLIET = 0x40000,
  MEDIA_WORD_DVD_SHIFT = 20,
  MEDIA_WORD_DVD_JOLIET = 0x400000,
  MEDIA_WORD_FINALIZE = 0x1000000,
};

// Driver switches, in the order the pages keep them.
struct DriverSwitches {
  BOOL NoBlankMount;
  BOOL VerifyAfterFormat;
  BOOL NoEasyWrite;
  BOOL DefectManagement;
};

// The result of the configuration read (1 read), 0 when Options is null.
int GetCurrentConfig(DriverOptions* Options);
int GetFactoryConfig(DriverOptions* Options);
// The record filled from Values; every field and bit comes from Values alone.
void DriverOptionsOf(const ConfigValues& Values, DriverOptions* Options);
// 1, or 0 when Switches is null or the current configuration cannot be read.
int GetDriverSwitches(DriverSwitches* Switches);
// The result of the configuration write; 0 when Switches is null or the current configuration
// cannot be read. Only the four items change.
int SetDriverSwitches(const DriverSwitches* Switches);

}  // namespace disc
