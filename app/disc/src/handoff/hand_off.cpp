// The hand-off decisions: which launcher a drop's content goes to, and what each launcher does
// with the user's choice. Launchers are rows of a table: the settings they remember in, the
// question they ask and what each choice does.
#include "disc/hand_off.h"

#include <atomic>
#include <cstring>

#include "disc/app_launch.h"
#include "disc/app_log.h"
#include "disc/app_strings.h"
#include "disc/error_obj.h"
#include "disc/file_list.h"
#include "disc/file_rules.h"
#include "handoff/hand_off_settings.h"

namespace disc {
namespace {

// Set through SetHandOffUi. HandleScanInfo goes no further than a plain copy while it is null, so
// the launchers and the DVD questions load it again without a test: it must stay set while a
// hand-off runs.
std::atomic<HandOffUi*> gUi{nullptr};

// Texts of the resource library.
constexpr UINT kUnknownMethodText = 57425;
constexpr UINT kLaunchFailedText = 57480;

// What a choice does.
enum class Act {
  Copy,
  ListToCantrel,  // Cantrel with the file list
  ListToFabrin,
  ListToVidora,
  CantrelAudioDisc,  // Cantrel told to make an audio disc, with the file list
  CantrelMp3Disc,
  Record,        // the application record runs
  RecordIfXml,   // the record runs when it takes the file list; otherwise nothing
  ImageToDupliva,
  ClassicOrRecordToCantrel,  // a "Fabrin Classic" internal record: Cantrel with the list; else the record
  ClassicOrRecordToFabrin,
};

// One row of the table. Choices holds the texts in the order shown, while Acts and ManyFilesCheck
// are indexed by the shown position plus Shift. On the MP3 DVD row with Shift 1, the first text
// shown is position 0, becomes 0 + 1 = 1 and so runs Acts[1].
struct Launcher {
  const char* Name;
  ChoiceKind Kind;
  uint32_t Message;
  uint32_t Choices[3];
  uint32_t DialogKind;
  Act Acts[3];
  bool ManyFilesCheck[3];
  int Shift;  // the DVD list lacks the CD list's first choice
  // Rows that run no record keep the table size, which is no slot; RunLauncher then finds no
  // display name to put in the question.
  uint32_t RecordType = kAppTableSize;  // the slot of the record it runs
};

// Only two choices are shown, but Acts[2] is still needed: a stored 2 taken without asking lands
// there, and for audio it acts like the first choice. The video rows copy in that case.
constexpr Launcher kAudio = {"audio", ChoiceKind::Audio, 57394, {57395, 57396, 0}, 1,
                             {Act::ListToCantrel, Act::Copy, Act::ListToCantrel}, {true, false, false}, 0};
// Shares ChoiceKind::Audio with the plain row, so an answer remembered under one applies to the
// other. The record only lends its display name to the question; the files go to Fabrin with the
// list, whatever the record's method.
constexpr Launcher kAudioRecord = {"audio record", ChoiceKind::Audio, 57394, {57449, 57396, 0}, 1,
                                   {Act::ListToFabrin, Act::Copy, Act::ListToFabrin}, {true, false, false}, 0,
                                   kAppAudio};
constexpr Launcher kMp3Cd = {"MP3 on CD", ChoiceKind::Mp3, 57394, {57395, 57403, 57396}, 2,
                             {Act::CantrelAudioDisc, Act::CantrelMp3Disc, Act::Copy}, {true, false, false}, 0};
// The acts stay in the CD row's order so that both rows can share one stored choice. Acts[0]
// cannot be reached by answering the question, since Shift lifts each answer to 1 or more; only a
// stored choice taken without asking gets there.
constexpr Launcher kMp3Dvd = {"MP3 on DVD", ChoiceKind::Mp3, 57432, {57403, 57396, 0}, 0,
                              {Act::CantrelAudioDisc, Act::CantrelMp3Disc, Act::Copy}, {true, false, false}, 1};
constexpr Launcher kMp3RecordCd = {"MP3 record on CD", ChoiceKind::Mp3, 57394, {57449, 57449, 57396}, 2,
                                   {Act::ClassicOrRecordToCantrel, Act::ClassicOrRecordToFabrin, Act::Copy},
                                   {true, false, false}, 0, kAppMp3};
constexpr Launcher kMp3RecordDvd = {"MP3 record on DVD", ChoiceKind::Mp3, 57432, {57449, 57396, 0}, 2,
                                    {Act::ClassicOrRecordToCantrel, Act::ClassicOrRecordToFabrin, Act::Copy},
                                    {true, false, false}, 1, kAppMp3};
constexpr Launcher kVideo = {"video", ChoiceKind::Video, 57400, {57401, 57402, 0}, 0,
                             {Act::ListToVidora, Act::Copy, Act::Copy}, {false, false, false}, 0};
constexpr Launcher kVideoRecord = {"video record", ChoiceKind::Video, 57400, {57449, 57402, 0}, 0,
                                   {Act::RecordIfXml, Act::Copy, Act::Copy}, {false, false, false}, 0, kAppVideo};
constexpr Launcher kSlide = {"slide", ChoiceKind::Slide, 57404, {57405, 57406, 0}, 3,
                             {Act::ListToVidora, Act::Copy, Act::ListToVidora}, {false, false, false}, 0};
constexpr Launcher kSlideRecord = {"slide record", ChoiceKind::Slide, 57404, {57449, 57406, 0}, 3,
                                   {Act::Record, Act::Copy, Act::Record}, {false, false, false}, 0, kAppSlide};
constexpr Launcher kImage = {"image", ChoiceKind::Image, 57407, {57408, 57409, 0}, 4,
                             {Act::ImageToDupliva, Act::Copy, Act::ImageToDupliva}, {false, false, false}, 0};
constexpr Launcher kImageRecord = {"image record", ChoiceKind::Image, 57407, {57449, 57409, 0}, 4,
                                   {Act::Record, Act::Copy, Act::Record}, {false, false, false}, 0, kAppImage};

// Music-disc application's output setting, for an audio or an MP3 disc.
constexpr char kCantrelKey[] = "Software\\Korvane\\hvc9\\Cantrel";
constexpr DWORD kCantrelAudioDisc = 5610;
constexpr DWORD kCantrelMp3Disc = 5613;
constexpr char kClassicRecordName[] = "Fabrin Classic";

void ShowWarning(const std::string& Text) {
  MessageBoxA(nullptr, Text.c_str(), kAppCaption, MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
}

// A program that did not start is told to the user; the drop stays handled.
int Started(bool Ok, const std::string& What) {
  if (!Ok) ShowWarning(AppStringWith(kLaunchFailedText, What));
  return kHandOffDone;
}

// Empty when the drop yields no first name; LaunchAppWithFile counts that as a failed start.
std::string FirstDroppedName(HDROP Drop) {
  char name[MAX_PATH];
  return DragQueryFileA(Drop, 0, name, sizeof name) ? std::string(name) : std::string();
}

// Drive is the zero-based number, so 3 gives 'A' + 3, "D:".
std::string DriveText(int Drive) { return std::string(1, static_cast<char>('A' + Drive)) + ":"; }

}  // namespace

// The steps run left to right and stop at the first failure: the list is written only when the
// program was found, and it is on disk before the program that reads it starts. Each failure ends
// in the same warning, naming the maker's executable.
int StartWithFileList(int Type, HDROP Drop) {
  const std::string program = FindApplicationPath(Type);
  const std::string list = FileListPath();
  return Started(!program.empty() && !list.empty() && WriteFileList(Drop, list) &&
                     StartApplication(program, {"/InfoFile:" + list}),
                 MakerExecutable(Type));
}

namespace {

// Writes the kind of disc to the application's own setting before starting it, so the value is
// there when the program reads it. The key is opened, not created: where it is absent, the program
// starts all the same with no setting written. The earlier value is not put back afterwards.
int StartCantrelFor(DWORD Output, HDROP Drop) {
  HKEY key = nullptr;
  const bool opened = RegOpenKeyExA(HKEY_CURRENT_USER, kCantrelKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS;
  if (opened) RegSetValueExA(key, "nOutput", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Output), sizeof Output);
  const int answer = StartWithFileList(kCantrel, Drop);
  if (opened) RegCloseKey(key);
  return answer;
}

// The disc-copy application burning Source onto the drive.
int StartDupliva(const std::string& Source, int Drive) {
  // The path is not tested here, because callers come this far only after finding Dupliva
  // themselves.
  const std::string program = FindApplicationPath(kDupliva);
  return Started(StartApplication(program, {"/burn", "/source", Source, "/target", DriveText(Drive)}),
                 MakerExecutable(kDupliva));
}

// An Xml record gets the file list, a CommandLine record just the first dropped name, and that
// only where FileAllowed says one name is the whole drop. What remains, such as an Internal
// record, gives the warning and still counts as handled, so nothing is copied.
int RunRecord(const AppRule& App, HDROP Drop, int Drive, bool FileAllowed) {
  // The comma drops the launch's own answer: a failure has already been shown to the user by
  // Started.
  if (App.Method == AppMethod::Xml) return LaunchAppWithFileList(App, Drop, Drive), kHandOffDone;
  if (App.Method == AppMethod::CommandLine && FileAllowed) return LaunchAppWithFile(App, Drop, Drive), kHandOffDone;
  ShowWarning(AppString(kUnknownMethodText));
  return kHandOffDone;
}

// Both must match: a record of the same name with another method runs as an ordinary record.
bool IsClassicRecord(const AppRule& App) {
  return App.DisplayName == kClassicRecordName && App.Method == AppMethod::Internal;
}

// Asks (or takes the remembered choice) and answers the index to act on, or kChoiceCancelled.
int Choose(const Launcher& L, HandOffUi* Ui, const char* AppName, int ShownForTwo = 0) {
  ChoiceSetting setting = ReadChoiceSetting(L.Kind);
  // A stored Ask other than 1 means no question and is written back as 0. The stored choice is
  // already an Acts index, so Shift is not added: a 1 kept from the MP3 CD question picks the MP3
  // disc on a DVD too. A stored number above 2 falls back to 0.
  if (setting.Ask != 1) {
    setting.Ask = 0;
    SaveChoiceSetting(L.Kind, setting);
    return setting.Choice <= 2 ? static_cast<int>(setting.Choice) : 0;
  }
  DataChoiceRequest request;
  std::memset(&request, 0, sizeof request);
  request.messageId = L.Message;
  request.choice1Id = L.Choices[0];
  request.choice2Id = L.Choices[1];
  request.choice3Id = L.Choices[2];
  // A stored 2 is replaced by ShownForTwo before it is used as the highlight. Then the Acts index
  // is turned back into a shown position: with Shift 1, a stored 1 highlights 0. The test for
  // above 0 keeps the unsigned value from wrapping round.
  uint32_t shown = setting.Choice == 2 ? static_cast<uint32_t>(ShownForTwo) : setting.Choice;
  if (L.Shift && shown > 0) shown -= static_cast<uint32_t>(L.Shift);
  request.defaultChoice = shown;
  // Copies at most one byte less than the field, and the memset left a zero in that last byte, so
  // a longer name is cut but still terminated.
  std::strncpy(request.appName, AppName ? AppName : "", sizeof request.appName - 1);
  request.kind = L.DialogKind;
  const int answer = Ui->AskDataChoice(request);
  // The answer carries the position and the don't-ask-again flag in one number; the mask separates
  // them, and the flag is tested later on the whole answer.
  const int index = answer & kChoiceIndexMask;
  // Closing the question without a choice cancels, as its cancel button does; neither is kept.
  if (index == kChoiceCancelled || index == kChoiceClosed || index > 2) return kChoiceCancelled;
  // From here on the choice is an Acts index, and that form is what gets stored. Position 1 of the
  // MP3 DVD question becomes 2, the copy; position 2 would become 3, past the arrays, and cancels.
  const int chosen = index + L.Shift;
  if (chosen > 2) return kChoiceCancelled;
  setting.Choice = static_cast<DWORD>(chosen);
  if (answer & kChoiceDontAskAgain) setting.Ask = 0;
  SaveChoiceSetting(L.Kind, setting);
  return chosen;
}

// Choice must be 0 to 2, as it indexes the row's arrays; a cancelled question has to be sorted out
// before the call. Refusing the many-files question answers done, so the files are not copied
// instead.
int Perform(const Launcher& L, int Choice, const HandOffScan& Scan, HDROP Drop, int Drive) {
  if (L.ManyFilesCheck[Choice] && Scan.FileCount >= kManyFiles && !gUi.load()->ConfirmManyFiles())
    return kHandOffDone;
  // Looked up again rather than carried over from before the question, so it may be null by now
  // even on a record row; the acts that need it test for that. The shared pointer keeps the record
  // alive while it is in use.
  const std::shared_ptr<const AppRule> record = AppRuleFor(L.RecordType);
  switch (L.Acts[Choice]) {
    case Act::Copy: return kHandOffCopy;
    case Act::ListToCantrel: return StartWithFileList(kCantrel, Drop);
    case Act::ListToFabrin: return StartWithFileList(kFabrin, Drop);
    case Act::ListToVidora: return StartWithFileList(kVidora, Drop);
    case Act::CantrelAudioDisc: return StartCantrelFor(kCantrelAudioDisc, Drop);
    case Act::CantrelMp3Disc: return StartCantrelFor(kCantrelMp3Disc, Drop);
    case Act::ImageToDupliva: return StartDupliva(FirstDroppedName(Drop), Drive);
    case Act::Record:
      // Only image rows allow the single-file command line, because RunLauncher has made sure that
      // their drop holds exactly one name.
      return record ? RunRecord(*record, Drop, Drive, L.RecordType == kAppImage) : kHandOffCopy;
    case Act::RecordIfXml:
      if (record && record->Method == AppMethod::Xml) LaunchAppWithFileList(*record, Drop, Drive);
      return kHandOffDone;
    case Act::ClassicOrRecordToCantrel:
      if (record && IsClassicRecord(*record)) return StartWithFileList(kCantrel, Drop);
      return record ? RunRecord(*record, Drop, Drive, false) : kHandOffCopy;
    case Act::ClassicOrRecordToFabrin:
      if (record && IsClassicRecord(*record)) return StartWithFileList(kFabrin, Drop);
      return record ? RunRecord(*record, Drop, Drive, false) : kHandOffCopy;
  }
  return kHandOffCopy;
}

int RunLauncher(const Launcher& L, const HandOffScan& Scan, HDROP Drop, int Drive) {
  // The image launchers take one image, never a set of files.
  if (L.Kind == ChoiceKind::Image && DragQueryFileA(Drop, 0xFFFFFFFF, nullptr, 0) != 1) return kHandOffCopy;
  const std::shared_ptr<const AppRule> record = AppRuleFor(L.RecordType);
  AppLogLine(5, "HandleScanInfo, %s launcher", L.Name);
  // The answer is kept apart from the act: a cancelled question ends the drop as handled, so
  // closing the window does not start a copy.
  const int choice = Choose(L, gUi.load(), record ? record->DisplayName.c_str() : nullptr);
  if (choice == kChoiceCancelled) return kHandOffDone;
  return Perform(L, choice, Scan, Drop, Drive);
}

// A question of the DVD-Video hand-off: its message and choices; ShownForTwo is where a
// remembered 2 puts the first highlight.
int AskDvd(uint32_t Message, uint32_t First, uint32_t Second, int ShownForTwo) {
  // A throwaway row, built so that Choose can ask and remember for DVD-Video as well. Its acts are
  // fillers, since the caller acts on the returned index itself. The DVD questions share one
  // setting, so a stored answer applies to whichever of them comes next.
  const Launcher question = {"DVD-Video", ChoiceKind::DvdVideo, Message, {First, Second, 0}, 0,
                             {Act::Copy, Act::Copy, Act::Copy}, {false, false, false}, 0};
  return Choose(question, gUi.load(), nullptr, ShownForTwo);
}

// The dropped VIDEO_TS folder, quoted as one argument later; empty when none was dropped.
std::string DroppedVideoTs(HDROP Drop) {
  const UINT count = DragQueryFileA(Drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    char name[MAX_PATH];
    if (!DragQueryFileA(Drop, i, name, sizeof name)) continue;
    std::string own(name);
    // With no backslash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name. "D:\Rip\video_ts" becomes "video_ts" here and "VIDEO_TS" after the loop, so case does
    // not matter; the path returned is the untouched one.
    own = own.substr(own.find_last_of('\\') + 1);
    own = own.substr(0, own.find('.'));
    for (char& c : own) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (own == "VIDEO_TS") return name;
  }
  return std::string();
}

int HandOffDvdVideo(const HandOffScan& Scan, HDROP Drop, int Drive) {
  const bool dupliva = !FindApplicationPath(kDupliva).empty();
  const bool fabrin = !FindApplicationPath(kFabrin).empty();
  const std::string source = DroppedVideoTs(Drop);
  if (source.empty()) return kHandOffCopy;
  const bool mixed = (Scan.ContentType & kContentMixed) != 0;
  // The first test keeps the difference above zero before it is used. With a space of 4500, an
  // overhead of 100 and a total of 4000, 4000 is below 4400 and this branch asks its own question.
  if (Scan.SpaceKb > Scan.OverheadKb && Scan.TotalKb < Scan.SpaceKb - Scan.OverheadKb) {
    const int choice = AskDvd(57397, 57398, 57399, 0);
    if (choice == 0) return dupliva ? StartDupliva(source, Drive) : kHandOffCopy;
    if (choice == 2) gUi.load()->MarkForDvdVideoOrder(Drive);
    return choice == kChoiceCancelled ? kHandOffDone : kHandOffCopy;
  }
  if (!Scan.TooLarge) {
    // Without Dupliva there is nothing to choose between, so the files are copied without a
    // question.
    if (!dupliva) return kHandOffCopy;
    const int choice = mixed ? AskDvd(57433, 57434, 57435, 1) : AskDvd(57413, 57414, 57415, 0);
    if (choice == 0) return StartDupliva(source, Drive);
    return choice == 1 ? kHandOffCopy : kHandOffDone;
  }
  if (!dupliva) return kHandOffCopy;
  const uint32_t first = mixed ? 57436 : 57411;
  if (fabrin) {
    const int choice = AskDvd(57410, first, 57412, 1);
    if (choice == 0) return StartDupliva(source, Drive);
    if (choice == 1) return StartWithFileList(kFabrin, Drop);
    return kHandOffDone;
  }
  // One choice only: a remembered other choice, taken without asking, copies.
  const bool asks = ReadChoiceSetting(ChoiceKind::DvdVideo).Ask == 1;
  // The asking state had to be read before this call, since Choose may store Ask as 0 when the
  // user ticks don't ask again; read afterwards, an answer just given would look like a remembered
  // one. With Ask 0 and a stored 1, this returns 1 and the files are copied.
  const int choice = AskDvd(57410, first, 0, 0);
  if (choice == 0) return StartDupliva(source, Drive);
  return !asks && choice != kChoiceCancelled ? kHandOffCopy : kHandOffDone;
}

}  // namespace

// Stores the pointer and nothing more: this code does not delete the object. Null switches
// hand-offs off.
void SetHandOffUi(HandOffUi* Ui) { gUi = Ui; }

HandOffUi* TheHandOffUi() { return gUi.load(); }

// The first matching kind decides, in the order of the branches below, and kinds after it are not
// tried. MP3 counts only together with the audio bit, so clearing that bit also keeps the MP3
// launchers from running.
int HandleScanInfo(int Drive, const HandOffScan& Scan, HDROP Drop, bool Dvd) {
  AppLogLine(5, "HandleScanInfo Called");
  uint32_t type = Scan.ContentType;
  if (type == 0 || type == kContentNoFile) {
    AppLogLine(5, "HandleScanInfo, pure data copy");
    return kHandOffPlainCopy;
  }
  HandOffUi* ui = gUi.load();
  if (!ui) return kHandOffPlainCopy;
  ui->HideDriveWindow(Drive);
  const std::shared_ptr<const FileRules> rules = CurrentFileRules();
  if (!rules->Enabled) return kHandOffPlainCopy;
  if (type & kRuleAudio) {
    // The audio launcher hands the files to the music-disc application: that is the one to find.
    const std::string music = FindApplicationPath(kCantrel);
    AppLogLine(5, "HandleScanInfo Cantrel Path = %s", music.c_str());
    // Audio is given up only when both are missing, the music application and an audio record;
    // later kinds in the same drop then get their turn.
    if (music.empty() && !rules->Apps[kAppAudio]) type &= ~kRuleAudio;
  }
  // Returns a reference to one of the constant rows, which outlive the call; a filled slot in the
  // rules selects the record row.
  const auto pick = [&](const Launcher& Plain, const Launcher& Record, uint32_t Slot) -> const Launcher& {
    return rules->Apps[Slot] ? Record : Plain;
  };
  int answer = kHandOffCopy;
  if ((type & kRuleAudio) && (type & kRuleMp3)) {
    answer = RunLauncher(Dvd ? pick(kMp3Dvd, kMp3RecordDvd, kAppMp3) : pick(kMp3Cd, kMp3RecordCd, kAppMp3), Scan,
                         Drop, Drive);
    if (answer != kHandOffCopy) answer = kHandOffDone;
  } else if (type & kRuleAudio) {
    answer = RunLauncher(pick(kAudio, kAudioRecord, kAppAudio), Scan, Drop, Drive);
  } else if (type & kRuleVideo) {
    if (FindApplicationPath(kVidora).empty()) return kHandOffCopy;
    answer = RunLauncher(pick(kVideo, kVideoRecord, kAppVideo), Scan, Drop, Drive);
  } else if (type & kRuleDvdVideo) {
    // DVD-Video content bound for a disc that is not a DVD is copied without a question.
    if (Dvd) answer = HandOffDvdVideo(Scan, Drop, Drive);
  } else if (type & kRuleSlide) {
    if (!FindApplicationPath(kVidora).empty()) answer = RunLauncher(pick(kSlide, kSlideRecord, kAppSlide), Scan, Drop, Drive);
  } else if (type & kRuleImage) {
    if (!FindApplicationPath(kDupliva).empty())
      answer = RunLauncher(pick(kImage, kImageRecord, kAppImage), Scan, Drop, Drive);
  }
  if (answer == kHandOffDone) return kHandOffDone;
  // Reached when files are still to be copied. The window order is left alone when the user keeps
  // the main window on top.
  if (!MainWindowKeptOnTop()) ui->RestoreZOrder();
  return kHandOffPlainCopy;
}

// The list must be written before the command line is expanded and started, as the line carries
// its path. Started is called only for its warning; the caller gets the plain success.
bool LaunchAppWithFileList(const AppRule& App, HDROP Drop, int TargetDrive) {
  const std::string program = FindApplicationPathEx(App.Executable);
  const std::string list = FileListPath();
  const bool ok = !program.empty() && !list.empty() && WriteFileList(Drop, list) &&
                  StartApplicationWithLine(program, ExpandCommandLine(App.CommandLine, list, TargetDrive));
  Started(ok, App.Executable);
  return ok;
}

// Passes the first dropped name alone, so it suits drops of one file; further names would be
// ignored.
bool LaunchAppWithFile(const AppRule& App, HDROP Drop, int TargetDrive) {
  const std::string program = FindApplicationPathEx(App.Executable);
  const std::string file = FirstDroppedName(Drop);
  const bool ok = !program.empty() && !file.empty() &&
                  StartApplicationWithLine(program, ExpandCommandLine(App.CommandLine, file, TargetDrive));
  Started(ok, App.Executable);
  return ok;
}

}  // namespace disc
