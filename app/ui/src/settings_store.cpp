// The settings store: the user's settings in the registry and their mirror in the window. After
// the first read every value exists, with the built-in or the driver configuration's default.
#include <disc/app_strings.h>
#include <disc/driver_options.h>

#include <cstdio>
#include <vector>

#include "ui/main_dlg.h"
#include "ui/options_record.h"
#include "ui/private_messages.h"
#include "ui/start_state.h"

namespace {

// Used as (word & keep) | set: the bits of the second value are forced on, the other bits of the
// first survive from the old word, and the rest are cleared. A word of 0 becomes 0x620611.
constexpr DWORD kEjectKeep = 0xFF62F611, kEjectSet = 0x620611;
// A reset asks the eject question again: bits 1 to 3 cleared, bit 0 set.
constexpr DWORD kResetEjectKeep = 0xFFFFFFF1, kResetEjectSet = 0x1;
constexpr DWORD kLastVolumeNumber = 999999;

// One setting as GetRegValues reads it: a member, or a process-wide word.
struct Setting {
  const char* Name;
  // A row fills exactly one of Member and Word. GetRegValues tests Word first and dereferences
  // Member otherwise, so one of them must be set. Inverted counts for Member only.
  int* Member;
  DWORD* Word;
  bool Inverted;  // "Hidden": the member holds the opposite
};

}  // namespace

void CMainDlg::WriteSetting(const char* Name, DWORD Value) {
  // Only the subkey is passed; the root and base path are those m_settings was given, as UpdateReg
  // does. Without m_settings the write is silently dropped.
  if (m_settings) m_settings->SetDWORD(kSettingsSubKey, Name, Value);
}

// Succeeds only for a DWORD of exactly four bytes and leaves *Value untouched otherwise.
// ResetChoiceSettings and GetNextVolName rely on that by loading a fallback first.
bool CMainDlg::ReadSetting(const char* Name, DWORD* Value) {
  DWORD type = 0, data = 0, size = sizeof data;
  // Reading does not go through m_settings, so it needs the full path. No separator is added here:
  // the two constants must join into the same key that WriteSetting reaches.
  const std::string key = std::string(kSettingsBase) + kSettingsSubKey;
  if (!ReadRegistryValue(HKEY_CURRENT_USER, key.c_str(), Name, &type, &data, &size)) return false;
  if (type != REG_DWORD || size != sizeof data) return false;
  *Value = data;
  return true;
}

// Loads the layer between the built-in values and the stored ones. The window's present position
// serves as the default for UserX and UserY.
void CMainDlg::ReadDefaults() {
  const POINT at = CurrentPosition();
  m_UserX = at.x;
  m_UserY = at.y;
  disc::DriverOptions o = {};
  // Clearing the record again drops anything a failed call may have filled in. Fields not listed
  // stay 0, which the two negated ones below, m_ShowAtStart and m_UseMRW, turn into 1.
  if (disc::GetCurrentConfig(&o) != 1) {
    o = {};
    o.StartLowerRight = 1;
    o.VerifyAfterFormat = 1;
    o.DisplayOnInsert = 1;
    o.ShowTray = 1;
    o.VolumeNumber = 1;
    o.ApplicationEnabled = 1;
  }
  m_DefaultChoices[0] = o.Video;
  m_DefaultChoices[1] = o.Audio;
  m_DefaultChoices[2] = o.Mp3;
  m_DefaultChoices[3] = o.SlideShow;
  m_DefaultChoices[4] = o.Image;
  m_DefaultChoices[5] = o.DvdVideo;
  ui::eject_options = o.WriteOnceWord;
  ui::eject_optionsRW = o.RewritableWord;
  m_Anchor = o.StartLowerRight;
  m_SysTray = o.ShowTray;
  m_ShowAtStart = !o.Hidden;
  m_OnTop = o.FrontMost;
  m_Show = o.DisplayOnInsert;
  m_mini = o.IconView;
  m_WriteProtect = o.Finalize;
  m_UseDRTDM = o.DefectManagement;
  m_UseMRW = !o.NoEasyWrite;
  m_MountBlank = o.MountBlankMedia;
  m_VerifyRW = o.VerifyAfterFormat;
  m_ApplicationEnabled = o.ApplicationEnabled;
  m_Compress = m_AllowCompression = m_MakeWritable = 0;
  ui::Log(5, "ReadDefaults, Anchor = %d, Systray = %d, Hidden = %d, OnTop = %d, ShowOnArrival = %d, WriteProtect = %d",
          m_Anchor, m_SysTray, m_hidden ? 1 : 0, m_OnTop, m_Show, m_WriteProtect);
  ui::Log(5, "bMini = %d, UserX = %d, UserY = %d, Compress = %d, AllowMakeWritable = %d, AllowCompression = %d", m_mini,
          m_UserX, m_UserY, m_Compress, m_MakeWritable, m_AllowCompression);
}

// Turns the choice questions back on in the members and in the registry alike. GetRegValues passes
// false when it finds the stored flag at 1; UpdateReg passes true, which also resets the two
// writer warnings.
void CMainDlg::ResetChoiceSettings(bool FromWriter) {
  // The order is that of m_ShowChoices, since one index serves both. Registry value names ignore
  // case, so Showvideochoices here and ShowVideoChoices in GetRegValues are the same value.
  const char* shows[] = {"ShowAudioChoices", "ShowMP3AudioChoices", "Showvideochoices", "ShowDVDChoices",
                         "ShowSlideChoices", "ShowImageChoices",    "ShowVTSMixedChoices"};
  for (int i = 0; i < 7; ++i) {
    m_ShowChoices[i] = 1;
    WriteSetting(shows[i], 1);
  }
  if (FromWriter) {
    m_ShowDLWarning = 1;
    WriteSetting("ShowDLWarning", 1);
    WriteSetting("DontShowNeedEject", 0);
  }
  m_ResetChoices = 0;
  // Left at 1, the stored flag would make every later GetRegValues repeat the reset.
  WriteSetting("ResetChoices", 0);
  for (auto [name, word] : {std::pair{"eject_options", &ui::eject_options}, {"eject_optionsRW", &ui::eject_optionsRW}}) {
    // The stored word wins; the one in memory is only the fallback when the read fails. A stored
    // 0x62061E is masked to 0x620610 and ends as 0x620611, with the higher bits kept.
    DWORD stored = *word;
    ReadSetting(name, &stored);
    *word = (stored & kResetEjectKeep) | kResetEjectSet;
    WriteSetting(name, *word);
  }
  m_ShowEnableDlg = 1;
  WriteSetting("ShowEnableDlg", 1);
}

// Rebuilds the members in layers: built-in values, ReadDefaults, then the registry. Changes not
// yet stored are overwritten, so a caller must write them first, as UpdateReg does, or assign them
// afterwards, as OnSettings does.
void CMainDlg::GetRegValues() {
  // Built-in defaults, then the driver configuration's.
  for (DWORD& c : m_DefaultChoices) c = 0;
  ui::eject_options = (ui::eject_options & kEjectKeep) | kEjectSet;
  ui::eject_optionsRW = (ui::eject_optionsRW & kEjectKeep) | kEjectSet;
  m_Anchor = m_SysTray = m_ShowAtStart = m_Show = 1;
  m_OnTop = m_mini = m_Compress = m_MakeWritable = m_ResetChoices = 0;
  m_AskAudio = m_ShowPowerWarning = m_ShowDLWarning = 1;
  for (int& s : m_ShowChoices) s = 1;
  m_defaultDrive = kNoDrive;
  m_WriteProtect = m_UseDRTDM = m_MountBlank = 0;
  m_UseMRW = m_VerifyRW = m_ApplicationEnabled = m_ShowEnableDlg = 1;
  // What this call does not assign keeps its built-in value: the ask flags, the warnings,
  // m_ShowEnableDlg, m_ResetChoices and the default drive.
  ReadDefaults();

  if (!m_settings) return;
  const std::string key = std::string(kSettingsBase) + kSettingsSubKey;
  DWORD type = 0, size = 0;
  if (!ReadRegistryValue(HKEY_CURRENT_USER, key.c_str(), "0", &type, nullptr, &size)) {
    const BYTE zeros[4] = {};
    m_settings->SetBinary(kSettingsSubKey, "0", zeros, sizeof zeros);
  }
  DWORD reset = 0;
  // Must come before the table is read: a reset puts its new values in the registry, and the loop
  // below then picks them up. A stored number other than 1 resets nothing.
  if (!ReadSetting("ResetChoices", &reset)) WriteSetting("ResetChoices", 0);
  else if (reset == 1) ResetChoiceSettings(false);
  m_ResetChoices = 0;

  // SelectedDrive lands in a local first, so that a number out of range does not reach
  // m_defaultDrive. A stored 0xFFFFFFFF becomes -1 here and ends as kNoDrive.
  int selected = m_defaultDrive;
  const Setting table[] = {
      {"VideoDefaultChoice", nullptr, &m_DefaultChoices[0], false},
      {"AudioDefaultChoice", nullptr, &m_DefaultChoices[1], false},
      {"MP3DefaultChoice", nullptr, &m_DefaultChoices[2], false},
      {"SlideDefaultChoice", nullptr, &m_DefaultChoices[3], false},
      {"ImageDefaultChoice", nullptr, &m_DefaultChoices[4], false},
      {"DVD_VideoDefaultChoice", nullptr, &m_DefaultChoices[5], false},
      {"eject_options", nullptr, &ui::eject_options, false},
      {"eject_optionsRW", nullptr, &ui::eject_optionsRW, false},
      {"Anchor", &m_Anchor, nullptr, false},
      {"SysTray", &m_SysTray, nullptr, false},
      {"Hidden", &m_ShowAtStart, nullptr, true},
      {"OnTop", &m_OnTop, nullptr, false},
      {"Show", &m_Show, nullptr, false},
      {"Mini", &m_mini, nullptr, false},
      {"UserX", &m_UserX, nullptr, false},
      {"UserY", &m_UserY, nullptr, false},
      {"Compress", &m_Compress, nullptr, false},
      {"AskAudio", &m_AskAudio, nullptr, false},
      {"MakeWritable", &m_MakeWritable, nullptr, false},
      {"ShowPowerWarning", &m_ShowPowerWarning, nullptr, false},
      {"ShowDLWarning", &m_ShowDLWarning, nullptr, false},
      {"ShowAudioChoices", &m_ShowChoices[0], nullptr, false},
      {"ShowMP3AudioChoices", &m_ShowChoices[1], nullptr, false},
      {"ShowVideoChoices", &m_ShowChoices[2], nullptr, false},
      {"ShowDVDChoices", &m_ShowChoices[3], nullptr, false},
      {"ShowSlideChoices", &m_ShowChoices[4], nullptr, false},
      {"ShowImageChoices", &m_ShowChoices[5], nullptr, false},
      {"ShowVTSMixedChoices", &m_ShowChoices[6], nullptr, false},
      {"SelectedDrive", &selected, nullptr, false},
      {"WriteProtect", &m_WriteProtect, nullptr, false},
      {"UseDRTDM", &m_UseDRTDM, nullptr, false},
      {"UseMRW", &m_UseMRW, nullptr, false},
      {"MountBlank", &m_MountBlank, nullptr, false},
      {"VerifyRW", &m_VerifyRW, nullptr, false},
      {"ApplicationEnabled", &m_ApplicationEnabled, nullptr, false},
      {"ShowEnableDlg", &m_ShowEnableDlg, nullptr, false},
  };
  for (const Setting& s : table) {
    DWORD value = 0;
    // Hidden is flipped on the way in, so a stored 1 gives m_ShowAtStart 0. Other members take the
    // number by a cast, which keeps negative positions: 0xFFFFFFF8 in UserX comes back as -8.
    if (ReadSetting(s.Name, &value)) {
      if (s.Word) *s.Word = value;
      else *s.Member = s.Inverted ? value == 0 : static_cast<int>(value);
    } else {
      // The default is stored under the missing or mistyped value, flipped back for Hidden:
      // m_ShowAtStart 1 is written as 0.
      const DWORD current = s.Word ? *s.Word : static_cast<DWORD>(s.Inverted ? !*s.Member : *s.Member);
      WriteSetting(s.Name, current);
    }
  }
  // Only a drive the arrays hold is a default drive.
  m_defaultDrive = selected >= 0 && selected < kDriveCount ? selected : kNoDrive;

  ui::Log(5, "GetRegValues, Anchor = %d, Systray = %d, Hidden = %d, OnTop = %d, ShowOnArrival = %d", m_Anchor,
          m_SysTray, m_ShowAtStart ? 0 : 1, m_OnTop, m_Show);
  ui::Log(5, "bMini = %d, UserX = %d, UserY = %d, Compress = %d", m_mini, m_UserX, m_UserY, m_Compress);
  ui::Log(5, "ShowAudioChoices = %d", m_ShowChoices[0]);
}

void CMainDlg::UpdateReg() {
  if (!m_settings) return;
  // These calls must precede the writes, because WriteSetting names only the subkey. ReadSetting
  // builds its path from the same constants, so a change of place has to be made in both.
  m_settings->SetRoot(HKEY_CURRENT_USER);
  m_settings->SetBasePath(kSettingsBase);
  m_settings->SetNativeDword(true);
  const POINT at = CurrentPosition();
  m_UserX = at.x;
  m_UserY = at.y;
  ui::Log(5, "UpdateReg, GetRegValues, Anchor = %d, Systray = %d, Hidden = %d, OnTop = %d, ShowOnArrival = %d",
          m_Anchor, m_SysTray, m_ShowAtStart ? 0 : 1, m_OnTop, m_Show);
  ui::Log(5, "bMini = %d, UserX = %d, UserY = %d, Compress = %d", m_mini, m_UserX, m_UserY, m_Compress);
  const std::pair<const char*, DWORD> values[] = {
      {"eject_options", ui::eject_options},
      {"eject_optionsRW", ui::eject_optionsRW},
      {"Anchor", static_cast<DWORD>(m_Anchor)},
      {"SysTray", static_cast<DWORD>(m_SysTray)},
      {"Hidden", static_cast<DWORD>(!m_ShowAtStart)},
      {"OnTop", static_cast<DWORD>(m_OnTop)},
      {"Show", static_cast<DWORD>(m_Show)},
      {"Mini", static_cast<DWORD>(m_mini)},
      {"UserX", static_cast<DWORD>(m_UserX)},
      {"UserY", static_cast<DWORD>(m_UserY)},
      {"Compress", static_cast<DWORD>(m_Compress)},
      {"AskAudio", static_cast<DWORD>(m_AskAudio)},
      {"ShowDLWarning", static_cast<DWORD>(m_ShowDLWarning)},
      {"ShowPowerWarning", static_cast<DWORD>(m_ShowPowerWarning)},
      {"ShowAudioChoices", static_cast<DWORD>(m_ShowChoices[0])},
      {"ShowMP3AudioChoices", static_cast<DWORD>(m_ShowChoices[1])},
      {"Showvideochoices", static_cast<DWORD>(m_ShowChoices[2])},
      {"ShowDVDChoices", static_cast<DWORD>(m_ShowChoices[3])},
      {"ShowSlideChoices", static_cast<DWORD>(m_ShowChoices[4])},
      {"ShowImageChoices", static_cast<DWORD>(m_ShowChoices[5])},
      {"VideoDefaultChoice", m_DefaultChoices[0]},
      {"AudioDefaultChoice", m_DefaultChoices[1]},
      {"MP3DefaultChoice", m_DefaultChoices[2]},
      {"SlideDefaultChoice", m_DefaultChoices[3]},
      {"ImageDefaultChoice", m_DefaultChoices[4]},
      {"DVD_VideoDefaultChoice", m_DefaultChoices[5]},
      {"VerifyRW", static_cast<DWORD>(m_VerifyRW)},
      {"MountBlank", static_cast<DWORD>(m_MountBlank)},
      {"UseMRW", static_cast<DWORD>(m_UseMRW)},
      {"UseDRTDM", static_cast<DWORD>(m_UseDRTDM)},
      {"WriteProtect", static_cast<DWORD>(m_WriteProtect)},
      {"ApplicationEnabled", static_cast<DWORD>(m_ApplicationEnabled)},
      {"ShowEnableDlg", static_cast<DWORD>(m_ShowEnableDlg)},
  };
  for (const auto& [name, value] : values) WriteSetting(name, value);
  // Runs after the loop, which would otherwise store the old ask flags and eject words over the
  // reset ones.
  if (m_ResetChoices == 1) ResetChoiceSettings(true);
  GetRegValues();
}

void CMainDlg::SavePosition() {
  if (!m_settings) return;
  const POINT at = CurrentPosition();
  m_UserX = at.x;
  m_UserY = at.y;
  WriteSetting("UserX", static_cast<DWORD>(m_UserX));
  WriteSetting("UserY", static_cast<DWORD>(m_UserY));
  WriteSetting("Mini", static_cast<DWORD>(m_mini));
  // The drive in use is what the next GetRegValues takes as m_defaultDrive, provided it is in
  // range.
  WriteSetting("SelectedDrive", static_cast<DWORD>(m_curDrive));
  ui::Log(5, "SavePosition, UserX = %d, UserY = %d", m_UserX, m_UserY);
}

// Each call uses up a number, even with Size 0, when Name is not touched. A name too long for the
// buffer is cut and still terminated.
void CMainDlg::GetNextVolName(char* Name, size_t Size) {
  DWORD last = 0;
  ReadSetting("VolumeNumber", &last);
  DWORD next = last + 1;
  // With nothing stored, last is 0 and the first number is 1. After 999999 the count starts again
  // at 1, and a stored 0xFFFFFFFF, which wraps to 0, does so too.
  if (next > kLastVolumeNumber || next == 0) next = 1;
  const std::string name = disc::FillText(IDS_VOLUME_NAME, {static_cast<long long>(next)});
  if (Size) std::snprintf(Name, Size, "%s", name.c_str());
  WriteSetting("VolumeNumber", next);
}

// Takes over settings changed in the registry. m_hidden is put back afterwards, so a refresh
// leaves it as it was.
LRESULT CMainDlg::OnRefreshReg(WPARAM, LPARAM) {
  const bool hidden = m_hidden;
  GetRegValues();
  m_hidden = hidden;
  return 0;
}

void CMainDlg::OnSettings() {
  // The dialog can let further commands through while it is open; the flag turns a second one
  // away. It is cleared below whether the dialog was accepted or not.
  if (m_optionsOpen) return;
  m_optionsOpen = true;
  GetRegValues();
  OptionsRecord record = {};
  // Only the low four bits of the write-once word go here; both full words travel in their own
  // fields.
  record.bShow = ui::eject_options & 0xF;
  record.RewritableOptions = ui::eject_optionsRW;
  record.WriteOnceOptions = ui::eject_options;
  record.bSysTray = m_SysTray;
  record.bPopUp = m_Show;
  record.bOnTop = m_OnTop;
  record.Compress = m_Compress;
  record.AllowCompression = m_AllowCompression;
  record.bAnchor = m_Anchor;
  record.showWindow = m_ShowAtStart;
  // Ask flags: audio, MP3, video, DVD-Video, slide show, image, mixed (the members' order is
  // audio, MP3, video, DVD, slide show, image, mixed).
  for (int i = 0; i < 7; ++i) record.AskFlags[i] = m_ShowChoices[i];
  // Choices: audio, video, MP3, DVD-Video, slide show, image (the members hold video, audio,
  // MP3, slide show, image, DVD-Video).
  const int choiceOf[6] = {1, 0, 2, 5, 3, 4};
  // choiceOf maps a record index to a member index: record.Choices[3], DVD-Video, comes from
  // m_DefaultChoices[5]. The same table maps the answers back below, so both directions stay in
  // step.
  for (int i = 0; i < 6; ++i) record.Choices[i] = m_DefaultChoices[choiceOf[i]];
  if (RunOptionsDialog(&record)) {
    // Read again so that values stored while the dialog was open are not overwritten with older
    // ones by UpdateReg. It has to precede the assignments, which it would undo.
    GetRegValues();
    ui::eject_options = record.WriteOnceOptions;
    // The low four bits are shared by both words and come from the write-once one: 0x620611 with a
    // write-once word of 0x3 gives 0x620613.
    ui::eject_optionsRW = (record.RewritableOptions & ~0xFu) | (record.WriteOnceOptions & 0xF);
    for (int i = 0; i < 6; ++i) m_DefaultChoices[choiceOf[i]] = record.Choices[i];
    for (int i = 0; i < 7; ++i) m_ShowChoices[i] = static_cast<int>(record.AskFlags[i]);
    // Called only on a difference, because it toggles rather than sets. The member is not assigned
    // here, unlike m_SysTray below.
    if (static_cast<int>(record.bOnTop) != m_OnTop) OnOnTopToggle();
    if (static_cast<int>(record.bSysTray) != m_SysTray) {
      if (record.bSysTray) AddTrayIcon();
      else RemoveTrayIcon();
      m_SysTray = static_cast<int>(record.bSysTray);
    }
    m_Show = static_cast<int>(record.bPopUp);
    m_ShowAtStart = static_cast<int>(record.showWindow);
    m_Anchor = static_cast<int>(record.bAnchor);
    m_Compress = static_cast<int>(record.Compress);
    UpdateReg();
  }
  ui::Log(1, "OnSettings, Settings menu option");
  m_optionsOpen = false;
}
