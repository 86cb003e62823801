// The numbers of the SCSI command sets that the drivers send and the emulated devices answer:
// operation codes, MMC profiles and MMC feature numbers. One list, so that a command block and
// the device that executes it can never disagree on what a number means.
#pragma once
#include <cstdint>

// Operation codes (byte 0 of a command block).
namespace scsiop {
// Every device type.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;  // LOAD UNLOAD on a tape
constexpr uint8_t kPreventAllow = 0x1E;
constexpr uint8_t kReadFormatCapacities = 0x23;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kChangeDefinition = 0x40;
constexpr uint8_t kLogSense = 0x4D;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kRead12 = 0xA8;
constexpr uint8_t kWrite12 = 0xAA;

// MMC.
constexpr uint8_t kFormatUnit = 0x04;
constexpr uint8_t kReadTocPmaAtip = 0x43;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kGetEventStatus = 0x4A;
constexpr uint8_t kReadDiscInformation = 0x51;
constexpr uint8_t kReadTrackInformation = 0x52;
constexpr uint8_t kReserveTrack = 0x53;
constexpr uint8_t kSendOpcInformation = 0x54;
constexpr uint8_t kCloseTrackSession = 0x5B;
constexpr uint8_t kReadBufferCapacity = 0x5C;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kLoadUnloadMedium = 0xA6;
constexpr uint8_t kGetPerformance = 0xAC;
constexpr uint8_t kReadDiscStructure = 0xAD;
constexpr uint8_t kSetCdSpeed = 0xBB;
constexpr uint8_t kMechanismStatus = 0xBD;

// SSC (tapes).
constexpr uint8_t kRewind = 0x01;
constexpr uint8_t kRequestBlockAddress = 0x02;  // vendor
constexpr uint8_t kReadBlockLimits = 0x05;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kSeekBlock = 0x0C;            // vendor
constexpr uint8_t kPartition = 0x0D;            // vendor
constexpr uint8_t kWriteFilemarks = 0x10;
constexpr uint8_t kSpace = 0x11;
constexpr uint8_t kErase = 0x19;
constexpr uint8_t kLocate = 0x2B;               // SEEK(10) on other devices
constexpr uint8_t kReadPosition = 0x34;

// Vendor commands of the older recorder command-set classes. The same number means different
// things in different classes; the name says which.
constexpr uint8_t kBlocksLeft = 0x02;           // class 1
constexpr uint8_t kDefineTrack = 0xB3;          // class 4
constexpr uint8_t kSessionList = 0xC2;          // class 4
constexpr uint8_t kNextWritableQuery = 0xE2;    // class 1
constexpr uint8_t kWriteSetupOrSpeeds = 0xE3;   // class 1
constexpr uint8_t kWriteOutBuffer = 0xE4;       // class 4
constexpr uint8_t kVendorTrackInfo = 0xE5;      // class 1
constexpr uint8_t kLinkPosition = 0xE6;         // class 4
constexpr uint8_t kCloseOpenTrack = 0xE8;       // class 1
constexpr uint8_t kCloseOpenTrack2 = 0xE9;      // class 2
constexpr uint8_t kRecover = 0xEC;              // classes 1 and 4
constexpr uint8_t kVendorEF = 0xEF;
constexpr uint8_t kFixate4 = 0xF0;              // class 4
constexpr uint8_t kFixate2 = 0xF1;              // class 2
constexpr uint8_t kFixate1 = 0xF2;              // class 1
constexpr uint8_t kWriteOutBuffer2 = 0xF2;      // class 2
constexpr uint8_t kVendorF6 = 0xF6;
}  // namespace scsiop

namespace mmc {

// Profile numbers (GET CONFIGURATION).
enum Profile : uint16_t {
  kProfileNone = 0x0000,
  kProfileCdRom = 0x0008,
  kProfileCdR = 0x0009,
  kProfileCdRw = 0x000A,
  kProfileDvdRom = 0x0010,
  kProfileDvdR = 0x0011,
  kProfileDvdRam = 0x0012,
  kProfileDvdRwRestricted = 0x0013,  // restricted overwrite
  kProfileDvdRwSequential = 0x0014,
  kProfileDvdRDl = 0x0015,           // sequential recording
  kProfileDvdRDlJump = 0x0016,       // layer jump recording
  kProfileDvdPlusRw = 0x001A,
  kProfileDvdPlusR = 0x001B,
  kProfileDdcdRom = 0x0020,
  kProfileDdcdR = 0x0021,
  kProfileDdcdRw = 0x0022,
  kProfileDvdPlusRDl = 0x002B,
  kProfileBdRom = 0x0040,
  kProfileBdRSrm = 0x0041,
  kProfileBdRRrm = 0x0042,
  kProfileBdRe = 0x0043,
  kProfileHdDvdRom = 0x0050,
  kProfileHdDvdR = 0x0051,
  kProfileHdDvdRam = 0x0052,
  kProfileHdDvdRw = 0x0053,
  kProfileHdDvdRDl = 0x0058,
  kProfileHdDvdRwDl = 0x0059,
};

// Feature numbers (GET CONFIGURATION).
enum Feature : uint16_t {
  kFeatureProfileList = 0x0000,
  kFeatureCore = 0x0001,
  kFeatureMorphing = 0x0002,
  kFeatureRemovableMedium = 0x0003,
  kFeatureRandomReadable = 0x0010,
  kFeatureMultiRead = 0x001D,
  kFeatureCdRead = 0x001E,
  kFeatureDvdRead = 0x001F,
  kFeatureRandomWritable = 0x0020,
  kFeatureIncrementalStreaming = 0x0021,
  kFeatureFormattable = 0x0023,
  kFeatureDefectManagement = 0x0024,
  kFeatureWriteOnce = 0x0025,
  kFeatureRestrictedOverwrite = 0x0026,
  kFeatureCdRwCavWrite = 0x0027,
  kFeatureMrw = 0x0028,
  kFeatureEnhancedDefectReporting = 0x0029,
  kFeatureDvdPlusRw = 0x002A,
  kFeatureDvdPlusR = 0x002B,
  kFeatureRigidRestrictedOverwrite = 0x002C,
  kFeatureCdTrackAtOnce = 0x002D,
  kFeatureCdMastering = 0x002E,
  kFeatureDvdMinusWrite = 0x002F,
  kFeatureDdcdRead = 0x0030,
  kFeatureDdcdRWrite = 0x0031,
  kFeatureDdcdRwWrite = 0x0032,
  kFeatureCdRwMediaWrite = 0x0037,
  kFeatureBdRPseudoOverwrite = 0x0038,
  kFeatureDvdPlusRwDualLayer = 0x003A,
  kFeatureDvdPlusRDualLayer = 0x003B,
  kFeatureBdRead = 0x0040,
  kFeatureBdWrite = 0x0041,
  kFeatureHdDvdRead = 0x0050,
  kFeatureHdDvdWrite = 0x0051,
  kFeaturePowerManagement = 0x0100,
  kFeatureTimeout = 0x0105,
  kFeatureRealTimeStreaming = 0x0107,
  kFeatureDiscControlBlocks = 0x010A,
  kFeatureVendorSpeeds = 0xFFDE,  // a vendor's: which write speeds the medium takes
};

}  // namespace mmc
