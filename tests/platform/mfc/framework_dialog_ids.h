// The ids of the framework tests' own dialog template, bitmaps and clip.
#define IDD_TEMPLATE_LABEL 150
#define IDC_TEMPLATE_LABEL 1035
#define IDC_TEMPLATE_DONT_ASK 1133
#define IDC_TEMPLATE_FAST 1140
#define IDC_TEMPLATE_SAFE 1141
#define IDC_TEMPLATE_EJECT 1000
#define IDB_EJECT_NORMAL 200
#define IDB_EJECT_PRESSED 201
#define IDC_TEMPLATE_TABS 1206
#define IDA_TEMPLATE_BUSY 300
