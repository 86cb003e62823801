// The product configuration: the 72-byte ConfigValues record of behaviour switches, exchanged
// whole with user mode, and the item numbers of its single switches.
#pragma once
#include <shared/base_types.h>

struct ConfigValues {
  ULONG Flags0;             // CONFIG_F0_...
  ULONG Flags1;             // CONFIG_F1_...
  ULONG MountDisabledMask;  // bit n: no mounting on drive letter "A" + n
  UCHAR Zero12[12];
  UCHAR Joliet;             // CONFIG_JOLIET_... bits
  UCHAR Zero25;
  UCHAR Udf[6];             // BDR, BDRE, CDR, CDRW, DVDR, DVDRW
  UCHAR Zero32[4];
  UCHAR Session;            // CONFIG_SESSION_...
  UCHAR Zero37;
  UCHAR Display;            // CONFIG_DISPLAY_...
  UCHAR Zero39;
  UCHAR Application;        // CONFIG_APP_...
  UCHAR Zero41[7];
  ULONG VolNumber;
  UCHAR Zero52[12];
  UCHAR Content[6];         // Audio, DVDVideo, Image, MP3, SlideShow, Video
  UCHAR Zero70[2];
};
static_assert(sizeof(ConfigValues) == 72);
static_assert(offsetof(ConfigValues, MountDisabledMask) == 8);
static_assert(offsetof(ConfigValues, Joliet) == 24);
static_assert(offsetof(ConfigValues, Udf) == 26);
static_assert(offsetof(ConfigValues, Session) == 36);
static_assert(offsetof(ConfigValues, Display) == 38);
static_assert(offsetof(ConfigValues, Application) == 40);
static_assert(offsetof(ConfigValues, VolNumber) == 48);
static_assert(offsetof(ConfigValues, Content) == 64);

// Flags word 0.
enum : ULONG {
  CONFIG_F0_ALLOWDRTDM = 1u << 0,
  CONFIG_F0_ALLOWEASYWRITE = 1u << 1,
  CONFIG_F0_ALLOWWRITE = 1u << 2,
  CONFIG_F0_ALLOWHDDVD = 1u << 3,
  CONFIG_F0_BLANKMOUNT = 1u << 4,
  CONFIG_F0_DISABLEFENCING = 1u << 5,
  CONFIG_F0_DISABLEIMAPI = 1u << 6,
  CONFIG_F0_EJECTAFTERFORMAT = 1u << 8,
  CONFIG_F0_IGNOREISO = 1u << 9,
  CONFIG_F0_INSTALLDISABLED = 1u << 10,
  CONFIG_F0_MEI_DVDRAM = 1u << 11,
  CONFIG_F0_MEIINSTALLED = 1u << 12,
  CONFIG_F0_MOUNTALLUDF = 1u << 13,
  CONFIG_F0_MOUNTAOMEDIA = 1u << 14,
  CONFIG_F0_MOUNTBLANKBDR = 1u << 15,
  CONFIG_F0_MOUNTBLANKBDRE = 1u << 16,
  CONFIG_F0_MOUNTBLANKHDDVDR = 1u << 17,
  CONFIG_F0_MOUNTBLANKHDDVDRW = 1u << 18,
  CONFIG_F0_MOUNTBLANKHDDVDRAM = 1u << 19,
  CONFIG_F0_MOUNTBLANKCDR = 1u << 20,
  CONFIG_F0_MOUNTBLANKCDRW = 1u << 21,
  CONFIG_F0_MOUNTBLANKDDCDR = 1u << 22,
  CONFIG_F0_MOUNTBLANKDDCDRW = 1u << 23,
  CONFIG_F0_MOUNTBLANKDVDDR = 1u << 24,
  CONFIG_F0_MOUNTBLANKDVDDRW = 1u << 25,
  CONFIG_F0_MOUNTBLANKDVDPR = 1u << 26,
  CONFIG_F0_MOUNTBLANKDVDPRW = 1u << 27,
  CONFIG_F0_MOUNTBLANKDVDRAM = 1u << 28,
  CONFIG_F0_MOUNTBLANKSLOW = 1u << 29,
  CONFIG_F0_MOUNTDASHVRONLY = 1u << 30,
  CONFIG_F0_MOUNTDVDROM = 1u << 31,
};

// Flags word 1.
enum : ULONG {
  CONFIG_F1_MOUNTEWREADONLY = 1u << 0,
  CONFIG_F1_NOTIFYEJECTREQUEST = 1u << 1,
  CONFIG_F1_RECALCULATEESTIMATES = 1u << 2,
  CONFIG_F1_USEUDF15 = 1u << 3,
  CONFIG_F1_USEIMAPI2 = 1u << 4,
  CONFIG_F1_NOSETSPEED = 1u << 5,
};

enum : UCHAR {
  CONFIG_JOLIET_BDR = 1u << 0,
  CONFIG_JOLIET_BDRE = 1u << 1,
  CONFIG_JOLIET_CDR = 1u << 2,
  CONFIG_JOLIET_CDRW = 1u << 3,
  CONFIG_JOLIET_DVDR = 1u << 4,
  CONFIG_JOLIET_DVDRW = 1u << 5,

  CONFIG_SESSION_CLOSE = 1u << 0,
  CONFIG_SESSION_FINALIZE = 1u << 1,
  CONFIG_SESSION_SHOWDIALOG = 1u << 2,

  CONFIG_DISPLAY_DISPLAYONINSERT = 1u << 0,
  CONFIG_DISPLAY_FRONTMOST = 1u << 1,
  CONFIG_DISPLAY_HIDDEN = 1u << 2,
  CONFIG_DISPLAY_ICONVIEW = 1u << 3,
  CONFIG_DISPLAY_SHOWTRAY = 1u << 4,
  CONFIG_DISPLAY_STARTLOWERRIGHT = 1u << 5,

  CONFIG_APP_APPLICATIONENABLED = 1u << 0,
  CONFIG_APP_DISCLAIMER = 1u << 1,
  CONFIG_APP_DRTDM = 1u << 2,
  CONFIG_APP_EASYWRITE = 1u << 3,
  CONFIG_APP_LOADED = 1u << 4,  // set once "PConfig.KCF" was read
  CONFIG_APP_VERIFYFORMAT = 1u << 5,
  CONFIG_APP_WRITEPROTECT = 1u << 6,
};

// Item numbers of GetPCLongValue and SetPCLongValue. 9 to 12 do not exist; 39 can only be set.
enum : ULONG {
  PC_ALLOWDRTDM = 0,
  PC_ALLOWEASYWRITE = 1,
  PC_ALLOWWRITE = 2,
  PC_ALLOWHDDVD = 3,
  PC_APPLICATIONENABLED = 4,
  PC_BLANKMOUNT = 5,
  PC_DISABLEFENCING = 6,
  PC_MEI_DVDRAM = 7,
  PC_EJECTAFTERFORMAT = 8,
  PC_IGNOREISO = 13,
  PC_INSTALLDISABLED = 14,
  PC_MEIINSTALLED = 15,
  PC_MOUNTALLUDF = 16,
  PC_MOUNTAOMEDIA = 17,
  PC_MOUNTBLANKBDR = 18,
  PC_MOUNTBLANKBDRE = 19,
  PC_MOUNTBLANKHDDVDR = 20,
  PC_MOUNTBLANKHDDVDRW = 21,
  PC_MOUNTBLANKHDDVDRAM = 22,
  PC_MOUNTBLANKCDR = 23,
  PC_MOUNTBLANKCDRW = 24,
  PC_MOUNTBLANKDDCDR = 25,
  PC_MOUNTBLANKDDCDRW = 26,
  PC_MOUNTBLANKDVDDR = 27,
  PC_MOUNTBLANKDVDDRW = 28,
  PC_MOUNTBLANKDVDPR = 29,
  PC_MOUNTBLANKDVDPRW = 30,
  PC_MOUNTBLANKDVDRAM = 31,
  PC_MOUNTBLANKSLOW = 32,
  PC_MOUNTDVDROM = 33,
  PC_MOUNTDASHVRONLY = 34,
  PC_MOUNTEWREADONLY = 35,
  PC_NOTIFYEJECTREQUEST = 36,
  PC_RECALCULATEESTIMATES = 37,
  PC_DRTDM = 38,
  PC_EASYWRITE = 39,
  PC_USEUDF15 = 40,
  PC_USEIMAPI2 = 41,
  PC_NOSETSPEED = 42,
  PC_VERIFYFORMAT = 43,
  PC_ITEM_COUNT = 44,
};
