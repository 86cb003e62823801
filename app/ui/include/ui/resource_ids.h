// Ids of the application's resources (TVLRes.dll) that the main window uses.
#pragma once

// Dialogs.
#define IDD_MAIN_DIALOG 100
#define IDD_PROGRESS 189
#define IDD_DISC_PREP 208
// The main window's controls.
#define IDC_EJECT 1000
#define IDC_HELP_BUTTON 1100
#define IDC_OPTIONS 1200
#define IDC_MINI 1300
#define IDC_HIDE 1400
#define IDC_OPEN_DISC 2300
#define IDC_ANIMATION 1024
// Icons and accelerators.
#define IDI_MAIN 128
#define IDR_ACCELERATORS 207

// Texts.
#define IDS_MAIN_TOOLTIP 108
#define IDS_CAPTION 164
#define IDS_UNKNOWN_USER 165
#define IDS_DRIVE_HELD 166
#define IDS_VOLUME_NAME 168
#define IDS_TRAY_TIP 169
#define IDS_HELP_FILE 172
#define IDS_SEND_TO_DESCRIPTION 173
#define IDS_SEND_TO_LINK 174
#define IDS_DROP_NOT_STARTED 212
#define IDS_BLANK_DISC 214
#define IDS_NO_API_SESSION 57438

// Menu and command ids the window's map names.
#define ID_SELECT_DRIVE_FIRST 4001
#define ID_SELECT_DRIVE_LAST 4020
