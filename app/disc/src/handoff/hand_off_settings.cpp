/*
 * Keeps the remembered answers and two on/off options in the user's registry settings. Each call
 * builds its own RegKey, has Prepare point it at the settings key, and reads or writes there, so
 * nothing is cached and a change shows at the next call. A kind of content is turned into a pair
 * of value names by its position in a table.
 */
#include "handoff/hand_off_settings.h"

#include "disc/reg_key.h"

namespace disc {
namespace {

constexpr char kSettingsBase[] = "Software\\Korvane\\Tovanel\\";
constexpr char kSettings[] = "Settings";

struct ChoiceNames {
  const char* Ask;
  const char* Choice;
};
// In ChoiceKind's order.
constexpr ChoiceNames kChoiceNames[] = {{"ShowAudioChoices", "AudioDefaultChoice"},
                                        {"ShowMP3AudioChoices", "MP3DefaultChoice"},
                                        {"ShowVideoChoices", "VideoDefaultChoice"},
                                        {"ShowDVDChoices", "DVD_VideoDefaultChoice"},
                                        {"ShowSlideChoices", "SlideDefaultChoice"},
                                        {"ShowImageChoices", "ImageDefaultChoice"}};

// The settings key as the main window keeps it: numbers as REG_DWORD.
void Prepare(RegKey* Key) {
  Key->SetRoot(HKEY_CURRENT_USER);
  Key->SetBasePath(kSettingsBase);
  Key->SetNativeDword(true);
}

}  // namespace

ChoiceSetting ReadChoiceSetting(ChoiceKind Kind) {
  // The enumerator is the row number: Slide is 4 and gives "ShowSlideChoices". A new kind needs
  // its row at the same place, or the lookup runs past the table.
  const ChoiceNames& names = kChoiceNames[static_cast<int>(Kind)];
  RegKey key;
  Prepare(&key);
  ChoiceSetting setting;
  // The reads are not checked; a value that GetDWORD does not fill keeps the struct's default,
  // which is to ask.
  key.GetDWORD(kSettings, names.Ask, &setting.Ask);
  key.GetDWORD(kSettings, names.Choice, &setting.Choice);
  return setting;
}

void SaveChoiceSetting(ChoiceKind Kind, const ChoiceSetting& Setting) {
  const ChoiceNames& names = kChoiceNames[static_cast<int>(Kind)];
  RegKey key;
  Prepare(&key);
  key.SetDWORD(kSettings, names.Ask, Setting.Ask);
  key.SetDWORD(kSettings, names.Choice, Setting.Choice);
}

namespace {

bool SettingOn(const char* Name) {
  RegKey key;
  Prepare(&key);
  DWORD value = 0;
  key.GetDWORD(kSettings, Name, &value);
  return value != 0;
}

}  // namespace

bool MainWindowKeptOnTop() { return SettingOn("OnTop"); }

bool MakeWritableOffered() { return SettingOn("MakeWritable"); }

}  // namespace disc
