// The error dialog's template and controls in the application's resource library. Read by the
// resource script too, so it holds #define lines only.
#define IDD_ERROR_DIALOG 30000
#define IDC_ERROR_HEADING 31001
#define IDC_ERROR_MESSAGE 31002
