// Drawing objects and DCs: selection, deletion while selected, stale handles, saved states,
// icons and PNG files.
#include <gtest/gtest.h>
#include <wingdi.h>
#include <unistd.h>
#include <string>
#include "gdi_canvas.h"
#include "temp_folder.h"

namespace {

// Drives GDI objects through creation, selection, drawing and deletion, judging by what the calls
// return and by the pixels of a Canvas. The handle tests go on using handles after deletion to see
// that they are refused. The icon tests build two bitmaps from bit arrays, turn them into an icon
// through an ICONINFO and then read the icon back by drawing it or as a picture. The PNG tests
// send a bitmap through a file and give the loader data it must turn down. Bitmaps have to leave
// their DC before they can be deleted, so the order of selecting back and deleting matters
// throughout.
TEST(Selection, ABitmapGoesIntoOneMemoryDCAtATime) {
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
  HDC first = CreateCompatibleDC(nullptr), second = CreateCompatibleDC(nullptr);
  HGDIOBJ original = SelectObject(first, bitmap);
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));  // still selected
  SelectObject(first, original);
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  DeleteDC(first);
  DeleteDC(second);  // lets the bitmap go with it
  EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(Selection, APenDeletedWhileSelectedStaysUsableUntilLetGo) {
  Canvas canvas(4, 4);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(canvas.dc(), pen);
  // Unlike a bitmap, a selected pen accepts deletion at once; the DC goes on drawing with it, but
  // the handle can't be selected again.
  EXPECT_TRUE(DeleteObject(pen));
  MoveToEx(canvas.dc(), 0, 0, nullptr);
  EXPECT_TRUE(LineTo(canvas.dc(), 3, 0));
  EXPECT_EQ(canvas.At(1, 0), RGB(255, 0, 0));
  EXPECT_EQ(SelectObject(canvas.dc(), pen), nullptr);  // the handle is gone
  SelectObject(canvas.dc(), old);
}

TEST(Handles, StaleAndForeignHandlesAreRefused) {
  HBRUSH brush = CreateSolidBrush(0);
  DeleteObject(brush);
  Canvas canvas(2, 2);
  RECT all{0, 0, 2, 2};
  EXPECT_FALSE(FillRect(canvas.dc(), &all, brush));
  EXPECT_EQ(SelectObject(canvas.dc(), brush), nullptr);
  EXPECT_EQ(GetObjectType(brush), 0u);
  HDC dc = CreateCompatibleDC(nullptr);
  DeleteDC(dc);
  EXPECT_FALSE(DeleteDC(dc));
  // BLACKNESS needs no source, so the null source can't be the reason for the failure: only the
  // deleted destination DC can.
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, nullptr, 0, 0, BLACKNESS));
  EXPECT_FALSE(BitBlt(canvas.dc(), 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
  EXPECT_FALSE(Ellipse(reinterpret_cast<HDC>(canvas.bitmap()), 0, 0, 1, 1));
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects stay
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), DWORD(OBJ_BRUSH));
}

TEST(SavedStates, RestoreBringsBackObjectsColoursAndOrigins) {
  Canvas canvas(4, 4);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  int level = SaveDC(canvas.dc());
  EXPECT_EQ(level, 1);
  HGDIOBJ before = SelectObject(canvas.dc(), red);
  SetTextColor(canvas.dc(), RGB(1, 2, 3));
  SetViewportOrgEx(canvas.dc(), 2, 2, nullptr);
  EXPECT_EQ(SaveDC(canvas.dc()), 2);
  // Asking for a level that was never saved must leave both saved states in place, or the restore
  // on the next line would fail.
  EXPECT_FALSE(RestoreDC(canvas.dc(), 5));
  // Going back to level 1 drops level 2 as well, which is why the later restore of -1 finds
  // nothing.
  ASSERT_TRUE(RestoreDC(canvas.dc(), 1));
  EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_BRUSH), before);
  EXPECT_EQ(GetTextColor(canvas.dc()), kBlack);
  POINT origin{};
  GetViewportOrgEx(canvas.dc(), &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_FALSE(RestoreDC(canvas.dc(), -1));  // nothing saved any more
  EXPECT_TRUE(DeleteObject(red));
}

TEST(Icons, TheMaskKeepsWhatIsUnderTheIcon) {
  Canvas canvas(4, 1);
  PatBlt(canvas.dc(), 0, 0, 4, 1, BLACKNESS);
  // The highest bit is the leftmost pixel: 0x50 is 0101 0000. The second byte only pads the row to
  // 16 bits.
  const uint8_t maskBits[2] = {0x50, 0x00};  // pixels 1 and 3 see-through
  HBITMAP mask = CreateBitmap(4, 1, 1, 1, maskBits);
  // These are 0x00RRGGBB, with red in the high byte, while a COLORREF keeps red in the low byte.
  const uint32_t colourBits[4] = {0x00FF0000, 0, 0x0000FF00, 0};
  HBITMAP colour = CreateBitmap(4, 1, 1, 32, colourBits);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);  // the icon keeps copies
  DeleteObject(colour);
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(DrawIcon(canvas.dc(), 0, 0, icon));
  EXPECT_EQ(canvas.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(1, 0), kBlack);
  EXPECT_EQ(canvas.At(2, 0), RGB(0, 255, 0));
  ICONINFO copy{};
  ASSERT_TRUE(GetIconInfo(icon, &copy));
  EXPECT_NE(copy.hbmMask, nullptr);
  DeleteObject(copy.hbmMask);
  DeleteObject(copy.hbmColor);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_FALSE(DrawIcon(canvas.dc(), 0, 0, icon));
}

TEST(Icons, APictureOfAnIconIsClearWhereTheMaskLetsThrough) {
  const uint8_t maskBits[4] = {0x40, 0x00, 0x80, 0x00};  // 2 x 2, rows of 16 bits: (1,0) and (0,1) see-through
  HBITMAP mask = CreateBitmap(2, 2, 1, 1, maskBits);
  // The last pixel has colour 0 and a clear mask bit, so it must come out as 0xFF000000, whereas
  // masked pixels come out as 0.
  const uint32_t colourBits[4] = {0x00FF0000, 0, 0, 0x00000000};
  HBITMAP colour = CreateBitmap(2, 2, 1, 32, colourBits);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(colour);
  DWORD picture[4] = {};
  ASSERT_TRUE(GdiIconPicture(icon, 2, picture));
  EXPECT_EQ(0xFFFF0000u, picture[0]);
  EXPECT_EQ(0u, picture[1]);
  EXPECT_EQ(0u, picture[2]);
  EXPECT_EQ(0xFF000000u, picture[3]);  // drawn black is opaque black
  EXPECT_FALSE(GdiIconPicture(icon, 0, picture));
  DestroyIcon(icon);
  EXPECT_FALSE(GdiIconPicture(icon, 2, picture));
}

TEST(Icons, SystemIconsAndCursorsAreSharedAndStay) {
  for (LPCSTR id : {IDI_APPLICATION, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK}) {
    HICON icon = GdiSystemIcon(id);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(GdiSystemIcon(id), icon);
    // Destroying a shared icon reports success but changes nothing; the DrawIcon below relies on
    // the same handle.
    EXPECT_TRUE(DestroyIcon(icon));
    Canvas canvas(32, 32);
    const COLORREF grey = RGB(128, 128, 128);
    Selected background(canvas.dc(), CreateSolidBrush(grey));
    PatBlt(canvas.dc(), 0, 0, 32, 32, PATCOPY);
    EXPECT_TRUE(DrawIcon(canvas.dc(), 0, 0, icon));
    EXPECT_EQ(canvas.At(0, 31), grey);  // a corner outside the shape
    // Fewer than 768 of the 1024 pixels may stay grey, so the icon has to paint at least 257.
    EXPECT_LT(canvas.Count(grey), 32 * 32 * 3 / 4);
  }
  for (LPCSTR id : {IDC_ARROW, IDC_IBEAM, IDC_WAIT, IDC_CROSS, IDC_HAND}) EXPECT_NE(GdiSystemCursor(id), nullptr);
  EXPECT_EQ(GdiSystemIcon(MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GdiSystemCursor("not a number"), nullptr);
  ICONINFO arrow{};
  ASSERT_TRUE(GetIconInfo(GdiSystemCursor(IDC_ARROW), &arrow));
  EXPECT_FALSE(arrow.fIcon);
  EXPECT_EQ(arrow.xHotspot, 0u);
  DeleteObject(arrow.hbmMask);
  DeleteObject(arrow.hbmColor);
}

TEST(PngFiles, ABitmapWrittenReadsBackTheSame) {
  testtools::TempFolder folder;
  std::string path = folder.Path + "/picture.png";
  Canvas canvas(5, 3);
  // The last pixel and three different channel values show up mistakes: flipped rows would move it
  // to (4, 0), and swapped red and blue would give (30, 200, 10).
  SetPixel(canvas.dc(), 4, 2, RGB(10, 200, 30));
  ASSERT_TRUE(GdiWritePng(canvas.bitmap(), path.c_str()));
  HBITMAP read = GdiLoadPng(path.c_str());
  ASSERT_NE(read, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, read);
  EXPECT_EQ(GetPixel(dc, 4, 2), RGB(10, 200, 30));
  EXPECT_EQ(GetPixel(dc, 0, 0), kWhite);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(read);
}

TEST(PngFiles, WhatIsNotAPngIsRefused) {
  // The eight signature bytes are right, so the refusal has to come from what follows them.
  const char garbage[] = "\x89PNG\r\n\x1a\n but then nothing of an image";
  EXPECT_EQ(GdiLoadPngFromMemory(garbage, sizeof(garbage)), nullptr);
  EXPECT_EQ(GdiLoadPngFromMemory(garbage, 0), nullptr);
  EXPECT_EQ(GdiLoadPng("/nonexistent/picture.png"), nullptr);
  EXPECT_FALSE(GdiWritePng(nullptr, "/tmp/never.png"));
}

}  // namespace
