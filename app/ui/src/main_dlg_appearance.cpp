// The main window's appearance: its skin and shape, the buttons and their tips, the drive line,
// the two forms and the slide of the small one, placement on the screen, the context menu, the
// notification-area icon, help and the web link.
#include <disc/app_log.h>
#include <disc/app_strings.h>
#include <disc/ccilib.h>
#include <disc/drive_status.h>
#include <disc/storage_sequences.h>
#include <image_resources/image_resources.h>
#include <shell32/drop_files.h>
#include <shell32/shell_execute.h>
#include <strings.h>
#include <ui/bitmap_region.h>
#include <ui/drive_text.h>
#include <ui/help_video.h>
#include <ui/hover_text.h>
#include <ui/option_menu.h>
#include <ui/placement.h>
#include <ui/pump_messages.h>
#include <ui/skin_bitmaps.h>
#include <ui/tray_icon.h>
#include <ui/web_link.h>

#include <cstdlib>
#include <cstring>

#include "ui/main_dlg.h"
#include "ui/shell_announce.h"
#include "ui/private_messages.h"
#include "ui/start_state.h"

namespace {

#ifndef TTS_ALWAYSTIP
// Draws the main window from skin bitmaps and keeps its shape, buttons, tips and place in step
// with its state. One window has two forms: m_mini tells which is shown, and OnMini exchanges
// buttons, bitmap, region and size. In the small form a mouse move opens a slide, and a leave
// message or a timer closes it; s_animationLock keeps a slide and the change to the small form
// apart. The hover text is cached until s_hoverComputed is cleared, while the option menu and the
// drive line are built from the current drive state at each use.
#define TTS_ALWAYSTIP 0x01
#endif
#ifndef SPI_GETICONTITLELOGFONT
#define SPI_GETICONTITLELOGFONT 0x001F
#endif
#ifndef BSF_FORCEIFHUNG
#define BSF_FORCEIFHUNG 0x00000020
#endif

constexpr UINT kTipLogging = 167, kTipPlain = 108, kTrayTip = 169, kCaption = 164, kHelpVideoFailed = 57346;
constexpr int kTipWidth = 350;
constexpr UINT kSlideCheckMs = 500;
constexpr DWORD kDisplaySettleMs = 1000;
constexpr int kSmallScreenWidth = 800;
// OnMini waits this long for a slide to end (a slide runs on this thread, so it can only be one
// whose pumped messages asked for the change).
constexpr DWORD kSlideWaitMs = 1000, kSlideWaitStepMs = 10;
// Locales whose drive line is written in an East Asian face.
constexpr const char* kEastAsian[] = {"CHS", "CHT", "ZHH", "ZHI", "ZHM", "JPN", "VIT", "KOR"};
constexpr char kEastAsianFace[] = "MS P Gothic";

// A skin number outside the table, such as -1, falls back to skin 0, so callers can pass m_skin
// unchecked.
const skin::SkinBitmaps& SkinOf(int Skin) { return skin::kSkins[Skin >= 0 && Skin < skin::kSkinCount ? Skin : 0]; }

HBITMAP LoadSkin(UINT Id) { return LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(Id)); }

// A bitmap or region member given a new object; the old one is deleted.
void Replace(HGDIOBJ* Slot, HGDIOBJ Object) {
  // The slot owns its object. The new object must therefore not be the one already held, which
  // would be deleted and then stored. A null object simply empties the slot.
  if (*Slot) DeleteObject(*Slot);
  *Slot = Object;
}

// The animation lock: taken when it was free.
bool TakeLock(LONG* Lock) {
  LONG free = 0;
  // Exchanges 0 for 1 in one atomic step and does not wait. The lock doesn't know its holder: a
  // second request on the same thread is refused too, which is what stops a slide from starting
  // inside another slide's pumped messages.
  return __atomic_compare_exchange_n(Lock, &free, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}
void ReleaseLock(LONG* Lock) { __atomic_store_n(Lock, 0, __ATOMIC_RELEASE); }

// The region belongs to the caller. The bitmap is needed only to work out the outline and is
// deleted here.
HRGN RegionOf(UINT Id) {
  HBITMAP bitmap = LoadSkin(Id);
  HRGN region = ui::BitmapRegion(bitmap, skin::kTransparent, TRUE, FALSE);
  if (bitmap) DeleteObject(bitmap);
  return region;
}

RECT ToRect(const skin::Rect& R) { return {R.Left, R.Top, R.Right, R.Bottom}; }

bool Logging() { return disc::AppLogging(); }
bool ValidDrive(int Drive) { return Drive >= 0 && Drive < kDriveCount; }

// The machine has one monitor: the virtual screen is its rectangle.
RECT MonitorRectOf(HWND Window, bool Work) {
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  // Without monitor data the whole primary screen is used, even where the work area was asked for,
  // so a task bar is then not left out.
  if (!GetMonitorInfoA(MonitorFromWindow(Window, MONITOR_DEFAULTTONEAREST), &info)) {
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return Work ? info.rcWork : info.rcMonitor;
}
RECT VirtualScreen(HWND Window) { return MonitorRectOf(Window, false); }
// With one monitor its work area limits a move, with several the virtual screen.
RECT MoveLimits(HWND Window) { return MonitorRectOf(Window, GetSystemMetrics(SM_CMONITORS) <= 1); }

bool EastAsianLocale() {
  char name[16] = "";
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, name, sizeof name) <= 0) return false;
  for (const char* locale : kEastAsian)
    if (std::strcmp(name, locale) == 0) return true;
  return false;
}

// The order of this array must match the button numbers in skin, because the same index also picks
// ids, tips, bitmaps and places. Button is not range-checked.
CHotBitmapButton& ButtonOf(CMainDlg& Dialog, int Button) {
  CHotBitmapButton* buttons[skin::kButtonCount] = {&Dialog.m_optionsButton, &Dialog.m_openButton,
                                                   &Dialog.m_helpButton,    &Dialog.m_ejectButton,
                                                   &Dialog.m_miniButton,    &Dialog.m_hideButton};
  return *buttons[Button];
}

UINT TipOf(int Button, bool Small) {
  return Button == skin::kMini && Small ? skin::kMiniTipSmall : skin::kButtonTips[Button];
}

// The capable drives with the names they report, in mask order.
std::vector<ui::MenuDrive> DrivesForMenu(ULONG Mask) {
  std::vector<ui::MenuDrive> drives;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!(Mask & (1u << i))) continue;
    CciDriveIdentity identity = {};
    std::string name;
    // A drive that doesn't answer is still listed, with an empty name. The length is bounded by
    // the field's size, since the reported name may fill it without a terminator.
    if (CCI_GetDriveDetails(i, &identity, nullptr) == kCciSuccess)
      name.assign(identity.Name, strnlen(identity.Name, sizeof identity.Name));
    drives.push_back({i, name});
  }
  return drives;
}

bool ClipboardHasDroppedFiles(HWND Owner) {
  // The clipboard must be closed again on the way out, or other programs can't open it. The drop
  // handle stays the clipboard's property and is not freed; the index 0xFFFFFFFF asks for the
  // number of files.
  if (!IsClipboardFormatAvailable(CF_HDROP) || !OpenClipboard(Owner)) return false;
  HDROP drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  const bool any = drop && DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0) > 0;
  CloseClipboard();
  return any;
}

ui::OptionMenuState MenuStateOf(const CMainDlg& D, HWND Window) {
  ui::OptionMenuState s;
  s.Hidden = D.m_hidden;
  s.Small = D.m_mini != 0;
  s.OnTop = D.m_OnTop != 0;
  s.Drives = DrivesForMenu(D.m_dwCurDrives);
  s.Current = D.m_curDrive;
  s.OsClass = ui::Start().OsClass;
  s.Admin = disc::IsUserAdmin();
  s.ClipboardHasFiles = ClipboardHasDroppedFiles(Window);
  s.HelpVideo = ui::IsHelpVideoPresent();
  const int d = D.m_curDrive;
  // The drive is queried only when its number is valid. Otherwise those fields keep the defaults
  // of OptionMenuState and the menu is built without a drive.
  if (ValidDrive(d)) {
    s.Enabled = disc::IsDriveEnabled(d);
    s.MediumPresent = disc::IsMediaPresent(d);
    CciMediaInfo media = {};
    if (CCI_GetMediaInfo(d, &media) == kCciSuccess) s.MediaFlags = media.Flags;
    int rewritable = 0, blank = 0;
    s.Mounted = disc::IsDriveMounted(d, &rewritable, &blank) != 0;
    bool read = false;
    s.StateByte = disc::GetDriveState(d, &read);
    s.DriveBusy = s.StateByte != 0;
    s.ReadOnly = disc::IsMediaReadOnly(d);
    s.WriteOnce = disc::IsWriteOnceMedia(d);
  }
  return s;
}

// Older systems learn of a disc through a broadcast; the record must outlive the posted
// messages, so each drive has one for the process.
void BroadcastArrival(int Drive) {
  static DEV_BROADCAST_VOLUME records[kDriveCount];
  DEV_BROADCAST_VOLUME& r = records[Drive];
  r.dbcv_size = sizeof r;
  r.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  // Bit n stands for drive n: drive 3, which is D:, gives 1 << 3 = 8. DBTF_MEDIA marks the event
  // as a change of the medium and not of the drive itself.
  r.dbcv_unitmask = 1u << Drive;
  r.dbcv_flags = DBTF_MEDIA;
  DWORD recipients = BSM_ALLCOMPONENTS;
  BroadcastSystemMessageA(BSF_IGNORECURRENTTASK | BSF_POSTMESSAGE | BSF_FORCEIFHUNG, &recipients, WM_DEVICECHANGE,
                          DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&r));
}

// Only web addresses are opened from the configured link.
bool IsWebAddress(const std::string& Link) {
  return strncasecmp(Link.c_str(), "http://", 7) == 0 || strncasecmp(Link.c_str(), "https://", 8) == 0;
}

}  // namespace

// ---- Skin, shape and drawing ----

void CMainDlg::LoadSkinBitmaps() {
  const skin::SkinBitmaps& k = SkinOf(m_skin);
  Replace(&m_backgroundBitmap, LoadSkin(m_active ? k.FullActive : k.FullInactive));
  Replace(&m_expandedBitmap, LoadSkin(k.Strip));
}

void CMainDlg::ApplyRegion(HRGN Region) {
  if (!m_hWnd) return;
  HRGN copy = nullptr;
  if (Region) {
    // SetWindowRgn hands the region over to the system, which later deletes it. A copy is given
    // away so that the member can be applied again at the next change of form. A null Region
    // removes the shape.
    copy = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(copy, Region, nullptr, RGN_COPY);
  }
  ::SetWindowRgn(m_hWnd, copy, TRUE);
}

void CMainDlg::BuildRegions() {
  const skin::SkinBitmaps& k = SkinOf(m_skin);
  Replace(&m_fullRegion, RegionOf(k.FullActive));
  Replace(&m_expandedRegion, RegionOf(k.Strip));
  ApplyRegion(m_mini ? m_expandedRegion : m_fullRegion);
}

void CMainDlg::DrawBackground() {
  if (!m_hWnd) return;
  // In the small form m_expandedBitmap is shown as it stands, because it may hold a frame of the
  // slide; reloading the strip here would undo that frame.
  if (!m_mini) {
    const skin::SkinBitmaps& k = SkinOf(m_skin);
    Replace(&m_backgroundBitmap, LoadSkin(m_active ? k.FullActive : k.FullInactive));
  }
  if (HBITMAP shown = m_mini ? m_expandedBitmap : m_backgroundBitmap) {
    BITMAP shape = {};
    GetObjectA(shown, sizeof shape, &shape);
    HDC dc = ::GetDC(m_hWnd);
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, shown);
    BitBlt(dc, 0, 0, shape.bmWidth, shape.bmHeight, source, 0, 0, SRCCOPY);
    // The bitmap has to leave the device context before anyone deletes it: a bitmap still selected
    // can't be deleted, and Replace does so at the next load.
    SelectObject(source, old);
    DeleteDC(source);
    ::ReleaseDC(m_hWnd, dc);
  }
  if (m_hidden) ::ShowWindow(m_hWnd, SW_HIDE);
}

// Returns a font that the caller selects but must not delete: it is the dialog's, a stock one or
// one of the two cached members. An East Asian locale comes before the small form's title font, so
// the latter is used for other locales only.
HFONT CMainDlg::DriveTextFont(int* Height) {
  HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
  if (!dialogFont) dialogFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HFONT font = dialogFont;
  if (EastAsianLocale()) {
    if (!m_eastAsianFont) {
      LOGFONTA face = {};
      GetObjectA(dialogFont, sizeof face, &face);
      // Enlarges the face by a tenth in whole numbers and keeps the sign, which in a LOGFONT tells
      // character height from cell height: -11 becomes -121 / 10 = -12.
      face.lfHeight = face.lfHeight * 11 / 10;
      std::strncpy(face.lfFaceName, kEastAsianFace, sizeof face.lfFaceName - 1);
      m_eastAsianFont = CreateFontIndirectA(&face);
    }
    if (m_eastAsianFont) font = m_eastAsianFont;
  } else if (m_mini) {
    if (!m_displayFont) {
      LOGFONTA title = {};
      if (SystemParametersInfoA(SPI_GETICONTITLELOGFONT, sizeof title, &title, 0)) {
        m_displayFont = CreateFontIndirectA(&title);
        m_miniFontHeight = std::abs(title.lfHeight);
      }
    }
    if (m_displayFont) font = m_displayFont;
  }
  LOGFONTA shape = {};
  GetObjectA(font, sizeof shape, &shape);
  *Height = m_mini && m_displayFont && font == m_displayFont ? m_miniFontHeight : std::abs(shape.lfHeight);
  return font;
}

// A nonzero Broadcast also announces the disc to other programs on systems older than Windows XP;
// plain repaints pass 0 so that they don't repeat the announcement.
void CMainDlg::DrawDriveText(int Broadcast) {
  if (!m_hWnd) return;
  ui::DriveTextState state;
  state.Drive = m_curDrive;
  state.EjectingDrive = m_ejectInProgress ? m_ejectDrive : kNoDrive;
  const int d = m_curDrive;
  if (ValidDrive(d)) {
    state.Enabled = disc::IsDriveEnabled(d);
    state.JobRunning = m_jobRunning[d] != 0;
    state.ProgressShown = m_progressShown[d] != 0;
    state.MediumPresent = disc::IsMediaPresent(d);
    bool read = false;
    // A nonzero state byte counts as blank even when m_currentDiscBlank is 0; either one is
    // enough.
    state.Blank = disc::GetDriveState(d, &read) != 0 || m_currentDiscBlank != 0;
    state.VolumeName = m_volumeName;
  }
  const std::string text = ui::DriveText(state);
  const ui::TextColours colours = ui::DriveTextColours(m_skin, m_mini != 0, m_active, ui::Start().OsClass);
  RECT place = ToRect(m_mini ? skin::kSmallTextRect : skin::kFullTextRect);

  HDC dc = ::GetDC(m_hWnd);
  HBRUSH back = CreateSolidBrush(colours.Back);
  FillRect(dc, &place, back);
  DeleteObject(back);
  int height = 0;
  // This call also fills height, so it has to come before DrawTextA, whose format flags depend on
  // it.
  HGDIOBJ oldFont = SelectObject(dc, DriveTextFont(&height));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colours.Text);
  DrawTextA(dc, text.c_str(), -1, &place, ui::DriveTextFormat(m_mini != 0, height));
  SelectObject(dc, oldFont);
  ::ReleaseDC(m_hWnd, dc);

  if (Broadcast && ValidDrive(d) && ui::Start().OsClass < ui::OS_WINXP) BroadcastArrival(d);
}

LRESULT CMainDlg::OnPaint(WPARAM, LPARAM) {
  // When minimised the icon is drawn in place of the form. BeginPaint and EndPaint mark the area
  // as painted; without them WM_PAINT would keep coming. The icon is centred: a client width of 36
  // and an icon of 32 give (36 - 32 + 1) / 2 = 2.
  if (GetStyle() & WS_MINIMIZE) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    RECT client;
    GetClientRect(&client);
    const int side = GetSystemMetrics(SM_CXICON);
    DrawIcon(dc, (client.right - side + 1) / 2, (client.bottom - side + 1) / 2, m_mainIcon);
    ::EndPaint(m_hWnd, &paint);
    return 0;
  }
  // The order is from bottom to top: the default painting, the bitmap over it, then the text,
  // which the bitmap would otherwise cover.
  const LRESULT result = Default();
  DrawBackground();
  DrawDriveText(0);
  return result;
}

// ---- Buttons and tips ----

void CMainDlg::CreateTooltip() {
  if (!m_tooltip.Create(this, TTS_ALWAYSTIP)) return;
  m_tooltip.Activate(TRUE);
  // Tips stay half as long again as the control's own setting: 5000 ms becomes 7500 ms.
  m_tooltip.SetDelayTime(TTDT_AUTOPOP, m_tooltip.GetDelayTime(TTDT_AUTOPOP) * 3 / 2);
  m_tooltip.SetMaxTipWidth(kTipWidth);
}

void CMainDlg::AddTools() {
  if (!m_tooltip.m_hWnd) return;
  for (int b = 0; b < skin::kButtonCount; ++b) {
    CHotBitmapButton& button = ButtonOf(*this, b);
    if (button.m_hWnd) m_tooltip.AddTool(&button, TipOf(b, m_mini != 0));
  }
  m_tooltipText = disc::AppString(Logging() ? kTipLogging : kTipPlain);
  ui::Start().MainTooltipText = m_tooltipText;
  // m_shownTip records what the control now holds for the window. OnMouseMove compares with it, so
  // a text set without updating it could leave a wrong tip standing.
  m_shownTip = m_tooltipText;
  m_tooltip.AddTool(this, m_tooltipText.c_str());
}

// CreateFormButtons has already added tools to the old control when OnMini calls this. Starting
// with an empty control leaves a single entry for each button and for the window.
void CMainDlg::RecreateTooltips() {
  if (m_tooltip.m_hWnd) m_tooltip.DestroyWindow();
  CreateTooltip();
  AddTools();
}

void CMainDlg::CreateFormButtons(bool Small) {
  const skin::SkinBitmaps& k = SkinOf(m_skin);
  for (int b = 0; b < skin::kButtonCount; ++b) {
    CHotBitmapButton& button = ButtonOf(*this, b);
    const RECT place = ToRect(Small ? skin::kSmallButtons[b] : skin::kFullButtons[b]);
    // A button that can't be created is skipped and the rest still appear. The other loops over
    // the buttons therefore test m_hWnd before they use one.
    if (!button.Create(nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, place, this, skin::kButtonIds[b]))
      continue;
    button.SetOverButtonFlag(&m_overButton);
    const skin::ButtonBitmaps& ids = Small ? k.Small[b] : k.Full[b];
    button.SetBitmapIds(ids.Normal, ids.Pressed, ids.Focused);
  }
  AddTools();
}

void CMainDlg::CreateFullButtons() { CreateFormButtons(false); }
void CMainDlg::CreateMiniButtons() { CreateFormButtons(true); }
// The window starts in the full form; OnInitDialog changes it to the small one when asked.
void CMainDlg::CreateButtons() { CreateFullButtons(); }

void CMainDlg::DestroyButtons() {
  for (int b = 0; b < skin::kButtonCount; ++b) {
    CHotBitmapButton& button = ButtonOf(*this, b);
    if (!button.m_hWnd) continue;
    // The tool is removed while the button still has its window handle, by which the tip control
    // finds it.
    if (m_tooltip.m_hWnd) m_tooltip.DelTool(&button);
    button.DestroyWindow();
  }
  // A destroyed button can't report that the pointer has left it. If the flag stayed set,
  // CloseSlideWhenLeft would hold the next slide open.
  m_overButton = FALSE;
}

void CMainDlg::OnActivate(UINT nState, CWnd*, BOOL) {
  Default();
  // Set before the drawing, which picks the active or inactive bitmap by it. Of the six buttons,
  // mini and hide are the two given different pictures for an inactive window, and only in the
  // full form.
  m_active = nState != WA_INACTIVE;
  DrawBackground();
  DrawBackground();
  if (!m_mini) {
    const skin::SkinBitmaps& k = SkinOf(m_skin);
    for (int b : {skin::kMini, skin::kHide}) {
      const skin::ButtonBitmaps& ids =
          m_active ? k.Full[b] : (b == skin::kMini ? k.InactiveMini : k.InactiveHide);
      CHotBitmapButton& button = ButtonOf(*this, b);
      if (button.m_hWnd) button.SetBitmapIds(ids.Normal, ids.Pressed, ids.Focused);
    }
  }
  DrawDriveText(0);
}

// ---- The pointer, the hover tip and the small form's slide ----

std::string CMainDlg::ComputeHoverText() {
  const int d = m_curDrive;
  const std::string plain = disc::AppString(Logging() ? kTipLogging : kTipPlain);
  // A running job, copy or eject gives the plain tip at once, so the drive isn't asked for its
  // mount state or free space meanwhile.
  const bool busy = m_jobStateFlags[0] || m_jobStateFlags[1] || m_ejectInProgress ||
                    (ValidDrive(d) && (m_jobRunning[d] || m_copyRunning[d]));
  int rewritable = 0, blank = 0;
  if (!ValidDrive(d) || busy || !disc::IsDriveMounted(d, &rewritable, &blank)) return plain;
  const char root[] = {static_cast<char>('A' + d), ':', '\\', '\0'};
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExA(root, &available, nullptr, nullptr)) return plain;
  return ui::FreeSpaceTip(available.QuadPart, Logging());
}

void CMainDlg::RefreshHover() {
  // Sends a made-up move to (1, 1) with no button down, so the text is computed now and not at the
  // user's next move. It runs the whole of OnMouseMove, which can also open the small form's
  // slide.
  if (!s_hoverComputed && m_hWnd) ::SendMessageA(m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
}

LRESULT CMainDlg::OnMouseMove(WPARAM wParam, LPARAM lParam) {
  if (!s_hoverComputed) {
    m_hoverText = ComputeHoverText();
    s_hoverComputed = true;
  }
  // Must come before the slide below: it chooses the side to open to and sets m_miniButtonRects,
  // to which SlideSmallForm moves the buttons.
  UpdateSmallLayout();
  if (!(wParam & MK_LBUTTON)) {
    KeepOnMonitor();
    if (!m_OnTop)
      ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The halves of lParam are signed; the cast turns 0xFFFF into -1 and not 65535.
    const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const RECT linkArea = ToRect(skin::kLinkHoverRect);
    std::string tip = m_hoverText;
    if (!m_mini && !m_webLink.empty() && PtInRect(&linkArea, at)) {
      tip = m_webLinkText.empty() ? ui::MakeWebLink("").Display : m_webLinkText;
      s_mouseOverLink = true;
    } else if (s_mouseOverLink) {
      s_mouseOverLink = false;
      // Leaving the link also discards the cached text, so the next move works out the free space
      // anew.
      s_hoverComputed = false;
    }
    if (tip != m_shownTip && m_tooltip.m_hWnd) {
      m_tooltip.UpdateTipText(tip.c_str(), this);
      m_shownTip = tip;
    }
    if (m_mini && !m_expanded) {
      SlideSmallForm(1);
      // The timer repeats the closing check every half second. It is needed when the pointer goes
      // from the window to a button and then off the form, because the window itself gets no
      // second leave message.
      SetTimer(kSlideTimer, kSlideCheckMs);
    }
  }
  // Windows ends the tracking when it delivers a leave message, so it is asked for again with each
  // move.
  TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, m_hWnd, 0};
  ::TrackMouseEvent(&track);
  return Default();
}

LRESULT CMainDlg::OnMouseLeave(WPARAM, LPARAM) {
  s_hoverComputed = false;
  if (m_tooltip.m_hWnd && m_shownTip != m_tooltipText) {
    m_tooltip.UpdateTipText(m_tooltipText.c_str(), this);
    m_shownTip = m_tooltipText;
  }
  CloseSlideWhenLeft();
  return 0;
}

void CMainDlg::CloseSlideWhenLeft() {
  if (m_mini && m_expanded && !m_overButton && !IsCursorInHotRegion()) SlideSmallForm(0);
}

void CMainDlg::OnSlideTimer() {
  CloseSlideWhenLeft();
  if (!m_mini || !m_expanded) KillTimer(kSlideTimer);
}

void CMainDlg::ShowSmallFrame(UINT BitmapId) {
  HBITMAP frame = LoadSkin(BitmapId);
  HRGN region = ui::BitmapRegion(frame, skin::kTransparent, TRUE, FALSE);
  DrawDriveText(0);
  // Handlers run from here can draw the window. The new frame is stored afterwards, so until then
  // they still find the previous bitmap whole. The frame then belongs to m_expandedBitmap, and the
  // region to the system.
  ui::PumpMessages();
  Replace(&m_expandedBitmap, frame);
  ::SetWindowRgn(m_hWnd, region, TRUE);
  DrawBackground();
  DrawDriveText(0);
}

void CMainDlg::SlideSmallForm(int Open) {
  if (!m_mini || !m_hWnd) return;
  if (!TakeLock(&s_animationLock)) return;
  const skin::SkinBitmaps& k = SkinOf(m_skin);
  const uint16_t* frames = s_miniLayout ? k.SlideMirrored : k.Slide;
  // Set before the first frame: mouse moves pumped during the slide then neither ask for it again
  // nor let UpdateSmallLayout change its side halfway.
  m_expanded = Open;
  if (Open) {
    for (int i = 0; i < 3; ++i) ShowSmallFrame(frames[i]);
    for (int b = 0; b < skin::kButtonCount; ++b) {
      const RECT& r = m_miniButtonRects[b];
      CHotBitmapButton& button = ButtonOf(*this, b);
      if (button.m_hWnd) button.MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
  } else {
    // Closing shows the frames backwards. It begins with frames[1], since frames[2] is already on
    // the screen after opening, and ends with the closed strip.
    for (UINT id : {UINT(frames[1]), UINT(frames[0]), UINT(k.Strip)}) ShowSmallFrame(id);
  }
  ReleaseLock(&s_animationLock);
}

void CMainDlg::UpdateSmallLayout() {
  // The side is settled only while the form is closed; an open one has to close with the frames it
  // was opened with.
  if (!m_mini || m_expanded || !m_hWnd) return;
  RECT window;
  GetWindowRect(&window);
  const RECT area = MoveLimits(m_hWnd);
  s_miniLayout = ui::SmallLayoutMirrored(window.right, area.right - area.left) ? 1 : 0;
  skin::Rect places[skin::kButtonCount];
  skin::SlidButtonRects(s_miniLayout != 0, places);
  for (int b = 0; b < skin::kButtonCount; ++b) m_miniButtonRects[b] = ToRect(places[b]);
}

bool CMainDlg::IsCursorInHotRegion() {
  POINT cursor;
  if (!GetCursorPos(&cursor)) return false;
  ::ScreenToClient(m_hWnd, &cursor);
  const RECT hot[] = {ToRect(skin::kSmallTabRect), ToRect(skin::kSmallLabelRect),
                      ToRect(s_miniLayout ? skin::kSmallBarMirrored : skin::kSmallBarNormal)};
  for (const RECT& r : hot)
    if (PtInRect(&r, cursor)) return true;
  return false;
}

// ---- Forms, hiding and staying on top ----

void CMainDlg::OnMini() {
  ui::Log(1, "OnMini, Minimize (or Maximize) button clicked");
  if (m_animationShown && m_animation.m_hWnd) {
    m_animation.Stop();
    m_animation.Close();
  }
  // Read before anything moves, because the place of either form is worked out from the rectangle
  // of the one being left.
  RECT old;
  GetWindowRect(&old);
  const RECT screen = VirtualScreen(m_hWnd);
  const int osClass = ui::Start().OsClass;
  const skin::SkinBitmaps& k = SkinOf(m_skin);
  if (m_mini) {
    DestroyButtons();
    // Changed ahead of MoveWindow, since OnWindowPosChanging limits the move by the form that
    // m_mini names. With the old value the new place would be clamped for the wrong size.
    m_mini = 0;
    m_expanded = 0;
    CreateFullButtons();
    Replace(&m_backgroundBitmap, LoadSkin(m_active ? k.FullActive : k.FullInactive));
    ApplyRegion(m_fullRegion);
    const POINT p = ui::FullFormPlace(old, screen, osClass);
    ::MoveWindow(m_hWnd, p.x, p.y, skin::kFullWidth, skin::kFullHeight, TRUE);
    m_displayPosition = p;
    Replace(&m_expandedRegion, RegionOf(k.Strip));
  } else {
    DWORD waited = 0;
    while (!TakeLock(&s_animationLock)) {
      if (waited >= kSlideWaitMs) {
        ui::Log(1, "OnMini, the small form is still sliding");
        return;
      }
      Sleep(kSlideWaitStepMs);
      waited += kSlideWaitStepMs;
    }
    // The lock is held until the new bitmap, region and place are set. A slide asked for meanwhile
    // is refused by SlideSmallForm and so can't draw into a half-changed window.
    m_mini = 1;
    m_expanded = 0;
    DestroyButtons();
    CreateMiniButtons();
    Replace(&m_expandedBitmap, LoadSkin(k.Strip));
    ApplyRegion(m_expandedRegion);
    const POINT p = ui::SmallFormPlace(old, MonitorRectOf(m_hWnd, false), screen, osClass);
    ::MoveWindow(m_hWnd, p.x, p.y, skin::kSmallWidth, skin::kSmallHeight, TRUE);
    KeepOnMonitor();
    Replace(&m_fullRegion, RegionOf(k.FullActive));
    ReleaseLock(&s_animationLock);
  }
  RecreateTooltips();
  if (m_animationShown && m_animation.m_hWnd) {
    m_animation.MoveWindow(m_mini ? skin::kSmallAnimationX : skin::kFullAnimationX,
                           m_mini ? skin::kSmallAnimationY : skin::kFullAnimationY, skin::kAnimationWidth,
                           skin::kAnimationHeight, TRUE);
    if (!m_hidden) m_animation.ShowWindow(SW_SHOW);
    // Plays from frame 0 to the last, which 0xFFFF stands for, and repeats without end because the
    // count is -1.
    m_animation.Play(0, 0xFFFF, static_cast<UINT>(-1));
  }
  UpdateReg();
  DrawBackground();
  DrawDriveText(0);
}

void CMainDlg::OnHide() {
  ui::Log(1, "OnHide, Hide button clicked");
  m_hidden = !m_hidden;
  // m_jobs keeps its own copy of the hidden state, so the two are changed together, here and in
  // OnTrayIcon.
  m_jobs.Hidden = m_hidden;
  ::ShowWindow(m_hWnd, m_hidden ? SW_HIDE : SW_SHOWNORMAL);
}

void CMainDlg::OnOnTopToggle() {
  // SWP_SHOWWINDOW would bring a hidden window back, so it is left out while m_hidden is set.
  const UINT show = m_hidden ? 0 : SWP_SHOWWINDOW;
  if (!m_OnTop) {
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | show);
    m_OnTop = 1;
  } else {
    ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | show);
    m_OnTop = 0;
  }
  ui::Log(9, "OnTop menu item selected, m_bOnTop = %d", m_OnTop);
  UpdateReg();
}

LRESULT CMainDlg::OnOnTopMessage(WPARAM, LPARAM) {
  OnOnTopToggle();
  return 1;
}

// ---- Placement ----

LRESULT CMainDlg::OnWindowPosChanging(WPARAM, LPARAM lParam) {
  auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
  // The proposed place is corrected in the message's own structure before the window moves, so no
  // second move is needed. A mere change of size or order carries SWP_NOMOVE and is left alone.
  if (position && !(position->flags & SWP_NOMOVE)) {
    const POINT p = ui::ClampMove({position->x, position->y}, m_mini != 0, MoveLimits(m_hWnd), VirtualScreen(m_hWnd));
    position->x = p.x;
    position->y = p.y;
  }
  return Default();
}

void CMainDlg::KeepOnMonitor() {
  if (!m_hWnd) return;
  RECT window;
  GetWindowRect(&window);
  const POINT p = ui::KeepOnWork({window.left, window.top}, m_mini != 0, MonitorRectOf(m_hWnd, true));
  if (p.x != window.left || p.y != window.top)
    ::SetWindowPos(m_hWnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The corrected place is remembered even if the window didn't have to move; OnDisplayChange can
  // bring the window back to it.
  m_displayPosition = p;
}

LRESULT CMainDlg::OnDisplayChange(WPARAM, LPARAM lParam) {
  const int width = LOWORD(lParam);
  bool restore = false;
  // A width of 640 sets m_smallScreen; a later change to 1024 clears it and asks for the
  // remembered place. From 1024 to 1280 there is nothing to restore, and the window moves only if
  // it now lies partly outside the work area.
  if (width < kSmallScreenWidth) {
    m_smallScreen = true;
  } else if (m_smallScreen) {
    m_smallScreen = false;
    restore = true;
  }
  RECT window;
  GetWindowRect(&window);
  const RECT work = MonitorRectOf(m_hWnd, true);
  const bool inside = window.left >= work.left && window.top >= work.top && window.right <= work.right &&
                      window.bottom <= work.bottom;
  if (inside && !restore) return 0;
  Sleep(kDisplaySettleMs);
  const POINT p = ui::DisplayChangePlace(window, work, m_Anchor != 0, ui::Start().OsClass, restore, m_displayPosition);
  ::SetWindowPos(m_hWnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A place forced by a small screen is not stored here, so the earlier one is still there to go
  // back to when the width returns.
  if (width >= kSmallScreenWidth) m_displayPosition = p;
  return 0;
}

// The Windows Sidebar is not part of this system: nothing to clear.
void CMainDlg::MoveOutOfSidebar() {}
LRESULT CMainDlg::OnMoveForVista(WPARAM, LPARAM) { return 0; }

// ---- Mouse, context menu and drive choice ----

LRESULT CMainDlg::OnLButtonDown(WPARAM, LPARAM lParam) {
  POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  const RECT linkArea = ToRect(skin::kLinkClickRect);
  if (!m_mini && IsWebAddress(m_webLink) && PtInRect(&linkArea, at))
    ShellExecuteA(nullptr, "open", m_webLink.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  POINT screen = at;
  ::ClientToScreen(m_hWnd, &screen);
  // A press anywhere in the client area is passed on as one on the caption, which lets the user
  // drag a window that has no title bar. Being posted, it is handled after this function returns.
  PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(screen.x, screen.y));
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return Default();
}

LRESULT CMainDlg::OnRButtonDown(WPARAM wParam, LPARAM) {
  // Ctrl and Shift with the right button switch logging on or off. It can be switched on only if a
  // log was set at the start; otherwise the tip text stays the same.
  if ((wParam & MK_CONTROL) && (wParam & MK_SHIFT)) {
    if (Logging()) {
      disc::SetAppLog(nullptr);
      m_tooltipText = disc::AppString(kTipPlain);
    } else if (ui::Start().Log) {
      disc::SetAppLog(ui::Start().Log);
      m_tooltipText = disc::AppString(kTipLogging);
    }
    ui::Start().MainTooltipText = m_tooltipText;
    if (m_tooltip.m_hWnd) m_tooltip.UpdateTipText(m_tooltipText.c_str(), this);
    m_shownTip = m_tooltipText;
  }
  return Default();
}

LRESULT CMainDlg::OnRButtonUp(WPARAM, LPARAM) {
  ui::Log(1, "OnRButtonUp, Mouse right click");
  if (m_tooltip.m_hWnd) m_tooltip.Pop();
  OnOption();
  return 0;
}

void CMainDlg::OnOption() {
  ui::Log(1, "OnOption, Option button clicked or right click");
  HMENU menu = ui::BuildOptionMenu(MenuStateOf(*this, m_hWnd));
  POINT at = {};
  // Without a usable pointer position, or with one left of the primary screen, the menu opens at
  // the window's upper left corner.
  if (!GetCursorPos(&at) || at.x < 0) {
    RECT window;
    GetWindowRect(&window);
    at = {window.left, window.top};
  }
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
  // An empty message after the menu is a known need of menus opened from the notification area, as
  // OnTrayIcon does: it makes the menu's closing take effect properly.
  PostMessage(WM_NULL);
  DestroyMenu(menu);
}

void CMainDlg::OnDriveChoice() {
  HMENU menu = ui::BuildDriveMenu(DrivesForMenu(m_dwCurDrives), m_curDrive);
  RECT window;
  GetWindowRect(&window);
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, (window.left + window.right) / 2, (window.top + window.bottom) / 2, 0,
                   m_hWnd, nullptr);
  DestroyMenu(menu);
}

// ---- Notification area, system colours ----

void CMainDlg::AddTrayIcon() {
  // The program's own small icon, else the resource library's.
  HICON icon = static_cast<HICON>(
      LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(skin::kTrayIcon), IMAGE_ICON, 16, 16, 0));
  if (!icon)
    icon = static_cast<HICON>(
        LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(skin::kTrayIcon), IMAGE_ICON, 16, 16, 0));
  ui::AddTrayIcon(m_hWnd, icon, WM_USER_ICON, disc::AppString(kTrayTip).c_str());
}

LRESULT CMainDlg::OnTrayIcon(WPARAM, LPARAM lParam) {
  // lParam carries the mouse message itself. Pressing shows the window and brings it forward;
  // releasing then clears both hidden flags. A double click also sends the first press and
  // release, so the window is already shown when the disc opens.
  switch (static_cast<UINT>(lParam)) {
    case WM_LBUTTONDOWN:
      ::ShowWindow(m_hWnd, SW_SHOW);
      ::SetForegroundWindow(m_hWnd);
      break;
    case WM_LBUTTONUP:
      m_hidden = false;
      m_jobs.Hidden = false;
      ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
      break;
    case WM_LBUTTONDBLCLK:
      OnOpenDisc();
      break;
    case WM_RBUTTONUP:
      OnOption();
      break;
    default:
      break;
  }
  return 1;
}

LRESULT CMainDlg::OnSysColorChange(WPARAM, LPARAM) {
  Default();
  const int skin = ui::ChooseSkin();
  // Other colour changes end here, without hiding and rebuilding the window.
  if (skin == m_skin) return 0;
  m_skin = skin;
  ::ShowWindow(m_hWnd, SW_HIDE);
  LoadSkinBitmaps();
  BuildRegions();
  // Two changes of form lead back to the one that was shown, and each builds its buttons anew, so
  // they take their bitmaps from the new skin.
  for (int i = 0; i < 2; ++i) {
    OnMini();
    if (m_mini && m_expanded) SlideSmallForm(0);
  }
  if (!m_hidden) ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
  return 0;
}

// ---- Help and links ----

void CMainDlg::OnHelp() {
  ui::Log(1, "OnHelp, Help button clicked");
  if (CWinApp* app = AfxGetApp()) app->WinHelp(IDD_MAIN_DIALOG, 0);
}

void CMainDlg::OnHelpVideo() {
  const std::string page = ui::HelpVideoPath();
  // ShellExecute reports success with a value above 32. A missing page is given 0, so it takes the
  // same way to the message as a failed start.
  const INT_PTR opened =
      page.empty() ? 0
                   : reinterpret_cast<INT_PTR>(ShellExecuteA(m_hWnd, "open", page.c_str(), nullptr, nullptr, SW_SHOW));
  if (opened <= 32) {
    MessageBoxA(nullptr, disc::AppString(kHelpVideoFailed).c_str(), disc::AppString(kCaption).c_str(),
                MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
  }
}

void CMainDlg::GetWebLink() {
  const ui::WebLink link = ui::ReadWebLink();
  m_webLink = link.Target;
  m_webLinkText = link.Display;
}

void CMainDlg::ReadStagingFolder() {
  char path[MAX_PATH + 1] = "";
  // The buffer has 261 bytes but only 260 are offered, because registry text may come without its
  // terminator; the spare last byte is set to zero below. A failed read or another value type
  // gives an empty path.
  DWORD type = 0, size = MAX_PATH;
  if (!ReadRegistryValue(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         "CD Burning", &type, path, &size) ||
      type != REG_SZ)
    path[0] = '\0';
  path[MAX_PATH] = '\0';
  ui::Start().StagingFolderPath = path;
  ui::Log(1, "GetIMAPIStashPath, path = %s", path);
}

bool CMainDlg::StartIdleWatcher() {
  HANDLE thread = CreateThread(nullptr, 0, ui::IdleVistaThread, nullptr, 0, nullptr);
  if (!thread) return false;
  // Closing the handle doesn't end the thread; it only gives up this reference. The result tells
  // that the thread was started, not that it has done anything yet.
  CloseHandle(thread);
  return true;
}
void CMainDlg::RemoveTrayIcon() {}
