// The ids of the shell's General page, for its script and its code. Defines only, as the
// resource compiler reads them (which is also why it has no include guard).

#define IDD_GENERAL_PAGE 100
#define IDC_GENERAL_TYPE 101
#define IDC_GENERAL_PLACE 102
#define IDC_GENERAL_VOLUME 103
#define IDC_GENERAL_SIZE 104
