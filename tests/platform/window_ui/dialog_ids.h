// The ids of the window tests' resource script, for the script and the tests.
#define IDD_DISC 100
#define IDD_BROKEN_CLASS 101
#define IDC_LABEL 1001
#define IDC_NAME 1002
#define IDC_VERIFY 1003
#define IDC_SPEED_GROUP 1010
#define IDC_SPEED_LOW 1011
#define IDC_SPEED_HIGH 1012
#define IDC_FORMATS 1020
#define IDC_DRIVES 1021
#define IDC_LEVEL 1022
#define IDC_DRIVE_ICON 1023
#define IDI_DISC 128
#define IDR_KEYS 200
#define ID_REFRESH 2001
#define ID_RENAME 2002
#define ID_EXTRA 2003
