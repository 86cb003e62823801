// The test extension's page and control ids, for its script, its code and the tests' answers.
// Defines only, as the resource compiler reads them (which is also why it has no include guard).

#define IDD_TEST_PAGE 200
#define IDC_TEST_LABEL 201
