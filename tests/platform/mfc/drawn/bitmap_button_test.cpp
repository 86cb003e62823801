// The framework's bitmap button on a framework dialog: the dialog reflects WM_DRAWITEM to the
// button's object, which shows its normal bitmap, the pressed one while the mouse holds it down,
// and takes its normal bitmap's size.
#include <gtest/gtest.h>
#include <mfc/bitmap_button.h>
#include <mfc/mfc.h>

#include <string>

#include "../framework_dialog_ids.h"

namespace {

class ButtonDialog : public CDialog {
 public:
  ButtonDialog() : CDialog(IDD_TEMPLATE_LABEL) {}
  CBitmapButton Eject;
  BOOL Loaded = FALSE;

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    const RECT place = {140, 30, 200, 60};
    Eject.Create(nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, place, this, IDC_TEMPLATE_EJECT);
    Loaded = Eject.LoadBitmaps(IDB_EJECT_NORMAL, IDB_EJECT_PRESSED);
    Eject.SizeToContent();
    return TRUE;
  }
};

// The colour shown at a point of the window's client area, as its picture has it.
COLORREF ShownAt(HWND Window, POINT Client) {
  const std::string path = testing::TempDir() + "/bitmap_button_" + std::to_string(GetCurrentProcessId()) + ".png";
  if (!WindowUiWritePng(Window, path.c_str())) return CLR_INVALID;
  HBITMAP shot = GdiLoadPng(path.c_str());
  std::remove(path.c_str());
  POINT origin = {0, 0};
  ClientToScreen(Window, &origin);
  RECT frame;
  GetWindowRect(Window, &frame);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, shot);
  const COLORREF colour = GetPixel(dc, Client.x + origin.x - frame.left, Client.y + origin.y - frame.top);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(shot);
  return colour;
}

void Pump(HWND Dialog) {
  MSG msg;
  for (int n = 0; n < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n)
    if (!IsDialogMessageA(Dialog, &msg)) DispatchMessageA(&msg);
}

TEST(FrameworkBitmapButton, ShowsTheBitmapOfItsStateAndTakesItsSize) {
  GuiResponderReset(FALSE);
  ButtonDialog dialog;
  ASSERT_TRUE(dialog.Create(IDD_TEMPLATE_LABEL));
  dialog.ShowWindow(SW_SHOW);
  Pump(dialog.m_hWnd);
  EXPECT_TRUE(dialog.Loaded);
  RECT r;
  dialog.Eject.GetWindowRect(&r);
  EXPECT_EQ(6, r.right - r.left) << "the normal bitmap's size";
  EXPECT_EQ(4, r.bottom - r.top);

  POINT inButton = {1, 1};
  MapWindowPoints(dialog.Eject.m_hWnd, dialog.m_hWnd, &inButton, 1);
  EXPECT_EQ(RGB(40, 60, 200), ShownAt(dialog.m_hWnd, inButton)) << "the normal bitmap";
  POINT screen = {2, 2};
  ClientToScreen(dialog.Eject.m_hWnd, &screen);
  InputMouseButton(screen, VK_LBUTTON, TRUE);
  Pump(dialog.m_hWnd);
  EXPECT_EQ(RGB(0, 0x50, 0), ShownAt(dialog.m_hWnd, inButton)) << "the pressed bitmap";
  InputMouseButton(screen, VK_LBUTTON, FALSE);
  Pump(dialog.m_hWnd);
  EXPECT_EQ(RGB(40, 60, 200), ShownAt(dialog.m_hWnd, inButton));

  // A bitmap that is not there leaves the button without any.
  EXPECT_FALSE(dialog.Eject.LoadBitmaps(IDB_EJECT_NORMAL, 4242));
  dialog.DestroyWindow();
}

}  // namespace
