// The record the settings command fills for the options dialog and reads back when the dialog
// accepts.
#pragma once
#include <cstdint>

struct OptionsRecord {
  uint32_t bShow;               // low nibble of the write-once eject options word
  uint32_t bPopUp;
  uint32_t bOnTop;
  uint32_t RewritableOptions;   // eject_optionsRW
  uint32_t WriteOnceOptions;    // eject_options; bits 4-7 are the close choice
  uint32_t bSysTray;
  uint32_t bAnchor;
  uint32_t Compress;
  uint32_t AllowCompression;
  uint32_t showWindow;
  // The file types: ask flags of audio, MP3, video, DVD-Video, slide show and image, and the
  // seventh one; choices of audio, video, MP3, DVD-Video, slide show and image; a word passed on.
  uint32_t AskFlags[7];
  uint32_t Choices[6];
  uint32_t PassedOn;
};
static_assert(sizeof(OptionsRecord) == 24 * 4);
