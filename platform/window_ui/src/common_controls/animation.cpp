// The animation control: a clip of the module's resources (a strip of frames), shown one frame
// at a time on the control's timer.
#include <image_resources/image_resources.h>

#include "common_control_support.h"

namespace ui {
namespace {

constexpr UINT_PTR kFrameTimer = 1;
constexpr WORD kLastFrame = 0xFFFF;

struct AnimationRecord {
  // Owned here: Close and WM_NCDESTROY delete hbmFrames. A null hbmFrames means no clip is open,
  // and Play, Paint and AnimationFrameOf test it first.
  ANIMATIONSTRIP Clip = {};
  HINSTANCE Module = nullptr;  // the creator's, for a clip opened without one
  int Frame = 0, From = 0, To = 0;
  int RepeatsLeft = 0;  // -1: without end
  bool Playing = false;
};

void Redraw(HWND W) { InvalidateRect(W, nullptr, TRUE); }

// Playing is cleared before the notice, so a parent that sends ACM_STOP while handling it gets no
// second one. An idle control stops silently.
void Stop(HWND W, AnimationRecord& A) {
  KillTimer(W, kFrameTimer);
  if (!A.Playing) return;
  A.Playing = false;
  NotifyParent(W, ACN_STOP);
}

void Close(HWND W, AnimationRecord& A) {
  Stop(W, A);
  if (A.Clip.hbmFrames) DeleteObject(A.Clip.hbmFrames);
  A.Clip = {};
  A.Frame = 0;
  Redraw(W);
}

// The range is checked before Stop, so a refused call leaves the current playback running. With 8
// frames, To 0xFFFF becomes 7, while To 8 is refused. Repeats of 0 plays one round.
LRESULT Play(HWND W, AnimationRecord& A, int Repeats, WORD From, WORD To) {
  if (!A.Clip.hbmFrames) return FALSE;
  const int last = A.Clip.cFrames - 1;
  const int to = To == kLastFrame ? last : To;
  if (From > to || to > last) return FALSE;
  Stop(W, A);
  A.From = A.Frame = From;
  A.To = to;
  Redraw(W);
  if (From == to) return TRUE;  // one frame: shown, nothing plays
  A.RepeatsLeft = Repeats < 0 ? -1 : Repeats == 0 ? 1 : Repeats;
  A.Playing = true;
  SetTimer(W, kFrameTimer, A.Clip.msFrameDelay, nullptr);
  NotifyParent(W, ACN_START);
  return TRUE;
}

// The old clip is closed before the new one loads, so a failed load leaves the control closed.
LRESULT Open(HWND W, AnimationRecord& A, HINSTANCE Module, LPCSTR Name) {
  Close(W, A);
  if (!Name) return TRUE;  // no clip: closed
  ANIMATIONSTRIP clip = {};
  if (!LoadAnimationStripA(Module ? Module : A.Module, Name, &clip)) return FALSE;
  A.Clip = clip;
  const DWORD style = GetWindowLongA(W, GWL_STYLE);
  // Without ACS_CENTER the control takes the frames' size.
  if (!(style & ACS_CENTER))
    SetWindowPos(W, nullptr, 0, 0, clip.cxFrame, clip.cyFrame, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Redraw(W);
  if (style & ACS_AUTOPLAY) Play(W, A, -1, 0, kLastFrame);
  return TRUE;
}

// With From 2, To 4 and two repeats the frames run 2, 3, 4, 2, 3, 4, and the next tick stops on 4.
// A RepeatsLeft of -1 fails the > 0 test and is never counted down. The Playing test drops a
// WM_TIMER still queued when the timer was killed.
void NextFrame(HWND W, AnimationRecord& A) {
  if (!A.Playing) return;
  if (++A.Frame > A.To) {
    A.Frame = A.From;
    if (A.RepeatsLeft > 0 && --A.RepeatsLeft == 0) {
      A.Frame = A.To;  // the last round ends on its last frame
      Stop(W, A);
    }
  }
  Redraw(W);
}

void Paint(HWND W, const AnimationRecord& A) {
  PaintControl(W, WM_CTLCOLORSTATIC, [&](HDC Dc, RECT Client) {
    if (!A.Clip.hbmFrames) return;
    int x = 0, y = 0;
    if (GetWindowLongA(W, GWL_STYLE) & ACS_CENTER) {
      x = (Client.right - A.Clip.cxFrame) / 2;
      y = (Client.bottom - A.Clip.cyFrame) / 2;
    }
    HDC source = CreateCompatibleDC(Dc);
    HGDIOBJ old = SelectObject(source, A.Clip.hbmFrames);
    // Frames lie side by side in the strip: with frames 32 wide, frame 3 starts at 96.
    const int sx = A.Frame * A.Clip.cxFrame;
    if (GetWindowLongA(W, GWL_STYLE) & ACS_TRANSPARENT) {
      // The colour of the first frame's corner is the background.
      TransparentBlt(Dc, x, y, A.Clip.cxFrame, A.Clip.cyFrame, source, sx, 0, A.Clip.cxFrame, A.Clip.cyFrame,
                     GetPixel(source, 0, 0));
    } else {
      BitBlt(Dc, x, y, A.Clip.cxFrame, A.Clip.cyFrame, source, sx, 0, SRCCOPY);
    }
    // The strip must leave this DC before the DC goes, as a bitmap still selected into one can't
    // be deleted by Close.
    SelectObject(source, old);
    DeleteDC(source);
  });
}

}  // namespace

int AnimationFrameOf(HWND W) {
  const AnimationRecord* a = Records().Find<AnimationRecord>(W);
  return a && a->Clip.hbmFrames ? a->Frame : -1;
}

LRESULT AnimationProcedure(HWND W, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    Records().Make<AnimationRecord>(W)->Module = reinterpret_cast<const CREATESTRUCTA*>(LParam)->hInstance;
  }
  AnimationRecord* a = Records().Find<AnimationRecord>(W);
  if (!a) return DefWindowProcA(W, Message, WParam, LParam);
  switch (Message) {
    case WM_NCDESTROY:
      // Frees the clip directly instead of through Close, so a window being destroyed sends no
      // ACN_STOP and asks for no redraw. The record must not be used after Drop.
      KillTimer(W, kFrameTimer);
      if (a->Clip.hbmFrames) DeleteObject(a->Clip.hbmFrames);
      Records().Drop(W);
      break;
    case WM_PAINT: Paint(W, *a); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_TIMER:
      if (WParam == kFrameTimer) NextFrame(W, *a);
      return 0;
    case ACM_OPENA: return Open(W, *a, reinterpret_cast<HINSTANCE>(WParam), reinterpret_cast<LPCSTR>(LParam));
    case ACM_PLAY:
      // Narrowing to UINT and then int turns 0xFFFFFFFF into -1 even where WPARAM is 64 bits wide,
      // so it still means endless.
      return Play(W, *a, static_cast<int>(static_cast<UINT>(WParam)), LOWORD(LParam), HIWORD(LParam));
    case ACM_STOP: Stop(W, *a); return TRUE;
    case ACM_ISPLAYING: return a->Playing;
    default: break;
  }
  return DefWindowProcA(W, Message, WParam, LParam);
}

}  // namespace ui
