// The ids of the property pages and the eject settings dialog: their templates, controls and
// texts in the resource library, and the application's messages they send.
#pragma once
#include <window_ui.h>

namespace tovshell {

// Templates.
constexpr UINT kDrivePageTemplate = 154;
constexpr UINT kMediaPageTemplate = 245;
constexpr UINT kEjectPageTemplate = 293;
constexpr UINT kToolsPageTemplate = 133;
constexpr UINT kEjectSettingsTemplate = 1140;

// Drive page.
constexpr int kLabelEdit = 1005;
constexpr int kMediumTypeText = 1006;
constexpr int kUsedBytes = 1007, kFreeBytes = 1008, kUsedScaled = 1009, kFreeScaled = 1010;
constexpr int kUsedUnit = 1011, kFreeUnit = 1012;
constexpr int kTotalBytes = 1013, kTotalScaled = 1014, kTotalUnit = 1015;
constexpr int kChartArea = 1016, kChartDepthArea = 1017, kChartRule = 1018;
constexpr int kUsedSwatch = 1022, kFreeSwatch = 1023;
constexpr int kDriveIcon = 1029, kFileSystemText = 1030, kExtraText = 1031, kCoreFigures = 1103;

// Media page.
constexpr int kFirmwareText = 1012, kCapabilityText = 1011, kDriveNameText = 1033;
constexpr int kFirstSpeedList = 1037, kSecondSpeedList = 1040, kMediumText = 1041, kMediaHeading = 1048;

// Eject-options page.
constexpr int kCloseChoice = 1003, kKeepChoice = 1037, kPromptCheck = 1033, kSettingsButton = 1032;

// Tools page.
constexpr int kDiscToolButton = 1051, kEraseButton = 1053, kToolsHelpButton = 1055;

// Eject settings dialog.
constexpr int kFirstWordHeading = 1179, kSecondWordHeading = 1173;
constexpr int kFirstWordCombos[3] = {1195, 1196, 1197};
constexpr int kFirstWordChecks[3] = {1198, 1199, 2000};
constexpr int kFirstWordLabels[3] = {1192, 1193, 1194};
constexpr int kSecondWordCombos[3] = {1132, 1187, 1188};
constexpr int kSecondWordChecks[3] = {1189, 1190, 1191};
constexpr int kSecondWordLabels[3] = {1184, 1185, 1186};
constexpr int kSettingsHelp = 1141, kSettingsDefaults = 2001;

// Texts.
constexpr UINT kStringSettingsCaption = 103;
constexpr UINT kStringToolMissing = 104;  // formatted with the program's name
constexpr UINT kStringUnitMB = 105, kStringUnitKB = 106, kStringUnitBytes = 107, kStringUnitGB = 57366;
constexpr UINT kStringBlank = 114;
constexpr UINT kStringUdfRevision = 129;  // formatted with the major and minor revision
constexpr UINT kStringCapacity = 132;     // formatted with the size in MB
constexpr UINT kStringExtraText = 417, kStringExtraTextFinal = 57346;
constexpr UINT kStringMediaHeading = 409;
constexpr UINT kStringSpeed = 410;  // formatted with the two speed values
constexpr UINT kStringDiscTool = 57345;
constexpr UINT kStringBadLabel = 57367;
constexpr UINT kStringRevision = 57373;  // formatted with the revision's text
constexpr UINT kStringRevisionNote = 57375, kStringRevisionNone = 57376, kStringRevisionOther = 57374;

// Messages to the application's window.
constexpr UINT WM_USER_REFRESH_REG = 0x800D;
constexpr UINT WM_USER_REFRESH = 0x8012;

}  // namespace tovshell
