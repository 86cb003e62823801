// The common dialogs' templates and the ids of their controls, for the resource script and for
// answers that act on them (set 1152 "C:\\LOG.TXT"; press IDOK). Defines only, as the resource
// compiler reads them (which is also why it has no include guard).

#define FILEOPENORD 1536
#define FORMATDLGORD31 1543

#define chx1 1040
#define grp1 1072
#define stc1 1088
#define stc2 1089
#define stc3 1090
#define stc4 1091
#define stc5 1092
#define lst1 1120
#define lst2 1121
#define cmb1 1136
#define cmb2 1137
#define cmb3 1138
#define edt1 1152
