// Queries and configuration of the drive access library.
#include <cstring>
#include <string>

#include "api_fixture.h"

namespace {

using test::ApiOnMachine;
using test::kDrive;

TEST_F(ApiOnMachine, QueriesAnswer) {
  ULONGLONG status1 = 0;
  ULONG status2 = 0, status3 = 0, instance = 0;
  // The status and instance read here are the reference for the checks below: the low half at
  // MekGetDriveStatus1, the instance at MekGetMediaMetrics.
  ASSERT_EQ(1, MekGetDriveStatus2(kDrive, &status1, &status2, &status3, &instance));
  EXPECT_TRUE(status1 & S1_ENABLED) << std::hex << status1;
  EXPECT_EQ(1, MekGetDriveStatus2(kDrive, nullptr, nullptr, nullptr, nullptr)) << "outputs may all be null";
  ULONG low = 0;
  EXPECT_EQ(1, MekGetDriveStatus1(kDrive, &low, nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<ULONG>(status1), low);

  ULONG caps = 0, profiles = 0;
  EXPECT_EQ(1, MekGetDriveCaps(kDrive, &caps));
  EXPECT_EQ(1, MekGetDriveMediaProfiles(kDrive, &profiles));
  EXPECT_EQ(caps, profiles) << "both come from the same slot";
  // Starts as all ones so that an output left unwritten can be told from an answer.
  ULONGLONG fs = ~0ull;
  EXPECT_EQ(1, MekGetFileSystemStatus(&fs));
  EXPECT_NE(~0ull, fs);

  char label[80] = {}, format[16] = {};
  ULONG value = 0;
  EXPECT_EQ(1, MekGetMediaInfo(kDrive, label, sizeof label, format, sizeof format, &value));
  FileSystemInformation information;
  std::memset(&information, 0x5A, sizeof information);
  // The result is left unchecked on purpose; the overwritten 0x5A in the first byte is what shows
  // that the structure was filled.
  MekGetTVLFileSystemInformation(kDrive, &information);
  EXPECT_NE(0x5A, reinterpret_cast<UCHAR*>(&information)[0]) << "copied whether or not it succeeded";
  MediaMetrics metrics = {};
  // Adding 'a' - 'A', which is 32, gives the lower-case letter, as 'E' (69) becomes 'e' (101).
  EXPECT_EQ(1, MekGetMediaMetrics(kDrive + ('a' - 'A'), instance, &metrics)) << "the one export that upper-cases";
  EXPECT_EQ(0, MekGetMediaMetrics(kDrive, instance + 1, &metrics)) << "not the current medium";
  MediaStats stats = {};
  MekGetMediaStats(kDrive, &stats);
  DriveProgress progress = {};
  EXPECT_EQ(1, MekGetDriveProgress(kDrive, &progress));

  // Formats the core knows, counted over every formatter; past the last the output stays.
  char name[16];
  // Ends as both the number of formats and the first index past them, which the next call uses.
  // The limit of 64 keeps the loop finite should every index be accepted.
  int formats = 0;
  while (formats < 64 && MekGetFormatName(formats, name, sizeof name)) ++formats;
  std::strcpy(name, "untouched");
  EXPECT_EQ(0, MekGetFormatName(formats, name, sizeof name));
  EXPECT_STREQ("untouched", name);
}

TEST_F(ApiOnMachine, ConfigurationRoundTrips) {
  ConfigValues current = {}, factory = {};
  // Must succeed before anything is changed: these values are written back below, and a failed
  // read would store zeroes as the settings.
  ASSERT_EQ(1, MekGetCurrentConfigValues(&current));
  ASSERT_EQ(1, MekGetFactoryConfigValues(&factory));
  // Every user-settable switch turned over; what the user may not set stays as it is.
  ConfigValues turned = current;
  // Turns over every bit, including those a user may not set, so the check below asks only that
  // the flags differ from before, not that they equal these.
  turned.Flags0 = ~current.Flags0;
  turned.VolNumber = current.VolNumber + 7;
  ASSERT_EQ(1, MekSetUserConfigValues(&turned));
  ConfigValues now = {};
  ASSERT_EQ(1, MekGetCurrentConfigValues(&now));
  EXPECT_NE(current.Flags0, now.Flags0);
  EXPECT_EQ(current.VolNumber, now.VolNumber);
  // Puts the settings back for whatever runs next; the byte-wise comparison then shows that
  // nothing of the change remained.
  ASSERT_EQ(1, MekSetUserConfigValues(&current));
  ASSERT_EQ(1, MekGetCurrentConfigValues(&now));
  EXPECT_EQ(0, std::memcmp(&current, &now, sizeof now));
  EXPECT_EQ(0, MekSetUserConfigValues(nullptr));
  EXPECT_EQ(0, MekGetCurrentConfigValues(nullptr));

  // Per-drive strings and values fall back to the caller's defaults.
  char text[64];
  // The result is the length without the terminator: "default" has 7 characters.
  EXPECT_EQ(7, MekGetConfigString(kDrive, "NoSuchKey", "default", text, sizeof text));
  EXPECT_STREQ("default", text);
  EXPECT_EQ(7, MekGetConfigString(kDrive, "NoSuchKey", "default", nullptr, 0)) << "the length without a buffer";
  EXPECT_EQ(0, MekGetConfigString(kDrive, "NoSuchKey", nullptr, text, sizeof text));
  EXPECT_EQ(42u, MekGetConfigValue('Q', "ROM version", 42)) << "a letter of no drive";
  EXPECT_EQ(0u, MekGetDriveFirmware('Q'));

  // The switches answer; each disable is undone.
  EXPECT_EQ(1, MekDisableAutoFlush(kDrive));
  EXPECT_EQ(1, MekEnableAutoFlush(kDrive));
  EXPECT_EQ(1, MekDisableAutoMount(kDrive));
  EXPECT_EQ(1, MekEnableAutoMount(kDrive));
  EXPECT_EQ(1, MekSetDisableMountMask(kDrive));
  ASSERT_EQ(1, MekGetCurrentConfigValues(&now));
  // One bit for each letter, counted from 'A' as bit 0: 'E' would be bit 4, 0x10.
  EXPECT_TRUE(now.MountDisabledMask & (1u << (kDrive - 'A')));
  EXPECT_EQ(1, MekClearDisableMountMask(kDrive));
  EXPECT_EQ(1, MekBlockEjectingMountedMedia());
  // Sent between block and unblock, while the block is in force.
  EXPECT_EQ(1, MekBlockEjectHeartbeat());
  EXPECT_EQ(1, MekUnBlockEjectingMountedMedia());
  MekDisableAutoRewind();
  MekEnableAutoRewind();
  ExclusiveAccessRecord reservation = {};
  // SubCode selects the question and Answer brings the reply in the same record. The call's own
  // result, 1, says only that the question was answered.
  reservation.SubCode = EXCLUSIVE_IS_OWN;
  EXPECT_EQ(1, MekGetExclusiveAccess(kDrive, &reservation));
  EXPECT_EQ(0u, reservation.Answer) << "nobody holds the drive";
  EXPECT_EQ(0, MekGetExclusiveAccess(kDrive, nullptr));
}

}  // namespace
