// Background formatting of DVD+RW and Mount Rainier media: the drive answers at once, formats
// while the host reads and writes, can be stopped (CLOSE TRACK/SESSION) and resumed (FORMAT
// UNIT), and reports its state in READ DISC INFORMATION and its progress in the sense data.
// A quick-formatted DVD-RW reports its intermediate state the same way: its format is started
// and not complete until the host has its lead-out recorded.
#include "recorder_core.h"

namespace storage {

uint8_t BackgroundFormatStatus(const MediumState& S) {
  if (!HasBackgroundFormat(S.Profile)) return 0;
  switch (S.Format) {
    case FormatState::Unformatted: return 0;
    case FormatState::Stopped: return 1;
    case FormatState::Background: return 2;
    case FormatState::Formatted: return S.FormatDone ? 3 : 0;
  }
  return 0;
}

uint16_t BackgroundFormatProgress(const MediumState& S) {
  if (!S.FormattedBlocks) return 0;
  uint64_t P = uint64_t(S.FormatDone) * 65536 / S.FormattedBlocks;
  return uint16_t(P > 65535 ? 65535 : P);
}

void StartBackgroundFormat(RecorderCore& C, uint32_t Blocks, bool Resume) {
  MediumState& S = C.State();
  if (!Resume) {
    C.Disc->DiscardImage();
    SetSingleTrackLayout(S, Blocks);
    S.FormatDone = 0;
    S.ReplacedBlocks.clear();
  }
  S.Format = FormatState::Background;
  C.BackgroundFormatLastMs = RecorderNowMs();
}

void RecorderCore::AdvanceBackgroundFormat(uint64_t NowMs) {
  if (!Disc || Disc->State().Format != FormatState::Background) {
    BackgroundFormatLastMs = NowMs;
    return;
  }
  MediumState& S = Disc->State();
  uint64_t Elapsed = NowMs > BackgroundFormatLastMs ? NowMs - BackgroundFormatLastMs : 0;
  uint64_t Total = FullDiscTimeMs(*this, S.FormattedBlocks);
  uint64_t Blocks = Total ? Elapsed * S.FormattedBlocks / Total : S.FormattedBlocks;
  if (Blocks == 0) return;  // keep the remainder for the next look
  BackgroundFormatLastMs = NowMs;
  uint64_t Done = S.FormatDone + Blocks;
  if (Done >= S.FormattedBlocks) {
    S.FormatDone = S.FormattedBlocks;
    S.Format = FormatState::Formatted;
    SaveDisc();
  } else {
    S.FormatDone = uint32_t(Done);
  }
}

}  // namespace storage
