// Animation clips: a strip header, then the PNG strip of frames (image_resources/animation_strip.h).
#include <gdi/dc_api.h>
#include <gdi/surface_api.h>
#include <win32/error_codes.h>

#include <cstring>

#include "png_resource.h"
#include "image_resources/animation_strip.h"
#include "image_resources/image_resources.h"

IMAGE_RESOURCESAPI BOOL LoadAnimationStripA(HINSTANCE hInstance, LPCSTR lpName, ANIMATIONSTRIP* pStrip) {
  if (!pStrip) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The error code here is the one the resource lookup left; *pStrip is written only on success.
  if (!resources::ResourceBytes(hInstance, lpName, RT_ANIMATION, &data, &size)) return FALSE;
  AnimationStripHeader header = {};
  // A resource shorter than the header leaves it all zeros, which fails the magic check below.
  if (size >= sizeof header) std::memcpy(&header, data, sizeof header);
  HBITMAP strip = size > sizeof header && header.Magic == kAnimationStripMagic && header.FrameCount && header.FrameDelay
                      ? GdiLoadPngFromMemory(data + sizeof header, static_cast<DWORD>(size - sizeof header))
                      : nullptr;
  BITMAP shape = {};
  // A zero frame count leaves strip null, so the remainder is never taken with 0. Frames must
  // divide the width evenly: 320 pixels in 8 frames gives 40 each, while 330 leaves 2 over and is
  // refused.
  if (!strip || !GetObjectA(strip, sizeof shape, &shape) || shape.bmWidth % header.FrameCount != 0) {
    if (strip) DeleteObject(strip);
    // Set after DeleteObject, so that the cleanup cannot replace the error the caller reads.
    SetLastError(ERROR_BAD_FORMAT);
    return FALSE;
  }
  *pStrip = {strip, header.FrameCount, shape.bmWidth / header.FrameCount, shape.bmHeight, header.FrameDelay};
  return TRUE;
}
