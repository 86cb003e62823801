// The hand-off's remembered answers in the application's settings: per kind of content, whether
// to ask and the choice made last.
#pragma once
#include <windows.h>

namespace disc {

enum class ChoiceKind { Audio, Mp3, Video, DvdVideo, Slide, Image };

struct ChoiceSetting {
  DWORD Ask = 1;
  DWORD Choice = 0;
};

ChoiceSetting ReadChoiceSetting(ChoiceKind Kind);
void SaveChoiceSetting(ChoiceKind Kind, const ChoiceSetting& Setting);
// The "OnTop" setting: the main window stays above the others.
bool MainWindowKeptOnTop();
// The "MakeWritable" setting: closed discs are offered to be made writable again.
bool MakeWritableOffered();

}  // namespace disc
