// Reading "FileRules.XML": the reader's events fill a fresh set of rules, which replaces the rules
// in force only when the whole document was read.
#include "disc/file_rules.h"

#include <cstdio>
#include <mutex>

#include "disc/app_log.h"
#include "handoff/sax_handlers.h"

namespace disc {
namespace {

std::mutex gRulesLock;  // guards gRules (the pointer, not the rules it holds)
// Never null: it starts as an empty set, and loading and clearing both put a new set in its place.
// AppRuleFor relies on this.
std::shared_ptr<const FileRules> gRules = std::make_shared<FileRules>();

// UTF-16 text of the reader in the ANSI code page, cut at Limit bytes.
std::string Ansi(const WCHAR* Text, int Count, size_t Limit = kRuleTextLimit) {
  if (!Text || Count <= 0) return std::string();
  // The first call only measures; the count is explicit because the reader's text is not taken to
  // end in a zero.
  const int size = WideCharToMultiByte(CP_ACP, 0, Text, Count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, Text, Count, out.data(), size, nullptr, nullptr);
  if (out.size() > Limit) out.resize(Limit);
  return out;
}

struct Word {
  const char* Text;
  uint32_t Value;
};

// The value Text names in Table; Otherwise when it names none.
template <size_t N>
uint32_t ValueOf(const Word (&Table)[N], const std::string& Text, uint32_t Otherwise) {
  for (const Word& w : Table)
    if (Text == w.Text) return w.Value;
  return Otherwise;
}

// Names are compared exactly, case included. A rule type not listed here becomes 0.
constexpr Word kRuleTypes[] = {{"Audio", kRuleAudio}, {"Video", kRuleVideo}, {"MP3", kRuleMp3},
                               {"Slide", kRuleSlide}, {"Image", kRuleImage}, {"DVD_VIDEO", kRuleDvdVideo}};
// The numbers are cast straight to AppMethod, so they must match its values; an unknown method
// becomes 0.
constexpr Word kMethods[] = {{"XML", 1}, {"TEXT", 2}, {"CLIPBOARD", 3}, {"INTERNAL", 4}, {"COMMLINE", 5}};
constexpr Word kAppTypes[] = {{"Video", kAppVideo},   {"Audio", kAppAudio},         {"MP3", kAppMp3},
                              {"Slide", kAppSlide},   {"Image", kAppImage},         {"DVD_VIDEO", kAppDvdVideo},
                              {"DATA", kAppData},     {"SPECIAL", kAppSpecial}};

// Gathers attributes when an element starts and files the finished record when it ends. The
// callbacks shown here answer S_OK even for content they cannot use, so an odd element is passed
// over and does not end the parse.
class RulesHandler final : public SaxContentHandler {
 public:
  explicit RulesHandler(FileRules* Rules) : Rules_(Rules) {}

  HRESULT startDocument() override {
    *Rules_ = FileRules();
    return S_OK;
  }

  HRESULT startElement(const WCHAR*, int, const WCHAR* Local, int LocalCount, const WCHAR*, int,
                       ISAXAttributes* Attributes) override {
    const std::string element = Ansi(Local, LocalCount);
    int count = 0;
    // An element whose attributes cannot be read is still handled at its end.
    if (!Attributes || FAILED(Attributes->getLength(&count))) return S_OK;
    for (int i = 0; i < count; ++i) {
      const WCHAR *name = nullptr, *value = nullptr;
      int nameCount = 0, valueCount = 0;
      if (FAILED(Attributes->getLocalName(i, &name, &nameCount)) ||
          FAILED(Attributes->getValue(i, &value, &valueCount)))
        continue;
      const std::string attribute = Ansi(name, nameCount), text = Ansi(value, valueCount);
      // Elements with other names are ignored here, attributes and all.
      if (element == "EXTENSION" || element == "FOLDER") RuleAttribute(element == "FOLDER", attribute, text);
      else if (element == "APP") AppAttribute(attribute, text);
    }
    return S_OK;
  }

  HRESULT endElement(const WCHAR*, int, const WCHAR* Local, int LocalCount, const WCHAR*, int) override {
    const std::string element = Ansi(Local, LocalCount);
    // Enabled is set when the element closes, and by nothing else in the handler; rules without
    // this element are stored but not enabled.
    if (element == "ENABLE") {
      Rules_->Enabled = true;
      Rule_ = FileRule();
    } else if (element == "EXTENSION" || element == "FOLDER") {
      const bool folder = element == "FOLDER";
      AppLogLine(5, folder ? "Adding folder rules, adding rule for Folder %s, type %d"
                           : "Adding file rules, adding rule for file %s, type %d",
                 Rule_.Name.c_str(), static_cast<int>(Rule_.Type));
      (folder ? Rules_->Folders : Rules_->Files).push_back(Rule_);
      // A rule is added even when its element had no attributes. The pending rule is then cleared,
      // so the next element does not inherit its name or type.
      Rules_->RulesPresent = true;
      Rule_ = FileRule();
    } else if (element == "APP" && App_) {
      // A record for a slot outside the table is dropped; a later one replaces an earlier one.
      if (App_->FileType < kAppTableSize) Rules_->Apps[App_->FileType] = std::move(App_);
      // Needed when the record was dropped: a record left here would make AppAttribute ignore the
      // name of the next one.
      App_.reset();
    }
    return S_OK;
  }

 private:
  void RuleAttribute(bool Folder, const std::string& Name, const std::string& Value) {
    if (Name == "name") {
      Rule_.Name = Value;
      // Counts the terminating zero as well: mp3 gives 4.
      Rule_.NameLength = static_cast<uint32_t>(Value.size() + 1);
    } else if (Name == "subs") {
      // Only the exact text No switches this off; no in small letters still gives 1.
      Rule_.Subs = Value == "No" ? 0 : 1;
    } else if (Name == "type") {
      Rule_.Type = ValueOf(kRuleTypes, Value, 0);
    } else if (Folder && Name == "required") {
      Rule_.Required = Value.substr(0, kRequiredExtensionLimit);
    }
  }

  // Attributes before the record's name have no record to go to.
  void AppAttribute(const std::string& Name, const std::string& Value) {
    if (Name == "name") {
      // A second name within the same record is ignored.
      if (!App_) {
        App_ = std::make_unique<AppRule>();
        App_->DisplayName = Value;
      }
      return;
    }
    if (!App_) return;
    // An unknown method becomes 0, while an unknown file type goes to the slot kAppSpecial.
    // Without a filetype attribute the record keeps its default slot.
    if (Name == "executable") App_->Executable = Value.substr(0, kAppExecutableLimit);
    else if (Name == "method") App_->Method = static_cast<AppMethod>(ValueOf(kMethods, Value, 0));
    else if (Name == "commandline") App_->CommandLine = Value;
    else if (Name == "filetype") App_->FileType = ValueOf(kAppTypes, Value, kAppSpecial);
  }

  // Not owned: LoadFileRules holds the set for as long as the handler lives.
  FileRules* Rules_;
  FileRule Rule_;
  // Set only from an APP element's name attribute to the end of that element.
  std::unique_ptr<AppRule> App_;
};

// Keeps the first fatal error's place and text for the caller.
class RulesErrorHandler final : public SaxErrorHandler {
 public:
  HRESULT fatalError(ISAXLocator* Locator, const WCHAR* Message, HRESULT) override {
    // Text is never empty once an error was stored, since it begins with the line number, so later
    // errors do not replace the first.
    if (!Text.empty()) return S_OK;
    int line = 0, column = 0;
    if (Locator) {
      Locator->getLineNumber(&line);
      Locator->getColumnNumber(&column);
    }
    // A null message gives length 0 and so an empty text after the position.
    int length = 0;
    while (Message && Message[length]) ++length;
    Text = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + Ansi(Message, length);
    return S_OK;
  }
  std::string Text;
};

// "file:///" and the path with forward slashes; bytes the URL would read otherwise are escaped.
std::u16string UrlOf(const std::string& Path) {
  std::u16string url = u"file:///";
  for (unsigned char c : Path) {
    if (c == '\\') {
      url += u'/';
    } else if (c == '%' || c == '#' || c == '?' || c < 0x20 || c >= 0x80) {
      // Room for the percent sign, two hex digits and the terminator; only the first three are
      // appended.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url.append(escaped, escaped + 3);
    } else {
      url += static_cast<char16_t>(c);
    }
  }
  return url;
}

std::string Describe(HRESULT Result) {
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(Result));
  return text;
}

}  // namespace

bool LoadFileRules(const std::string& Folder, std::string* Error) {
  const std::string path = Folder + "\\FileRules.XML";
  const std::u16string url = UrlOf(path);
  AppLogLine(5, "Getting file rules URL path to XML file =, %s", path.c_str());
  std::string failure;
  // The parse fills a set that nobody else can see yet, so a failure halfway leaves the rules in
  // force as they were.
  auto rules = std::make_shared<FileRules>();
  // This fails when the thread already uses COM in another mode, and COM can still be used then.
  // So the result is kept, and only a success is balanced by CoUninitialize below.
  const HRESULT initialised = CoInitialize(nullptr);
  ISAXXMLReader* reader = nullptr;
  HRESULT result = CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_ALL, IID_ISAXXMLReader,
                                    reinterpret_cast<void**>(&reader));
  if (SUCCEEDED(result) && reader) {
    RulesHandler content(rules.get());
    RulesErrorHandler errors;
    reader->putContentHandler(&content);
    reader->putErrorHandler(&errors);
    result = reader->parseURL(url.c_str());
    // The handlers live on this stack frame, so the reader has to let go of them before they go
    // out of scope.
    reader->putContentHandler(nullptr);
    reader->putErrorHandler(nullptr);
    reader->Release();
    // The error handler's text is preferred because it gives the place in the document; the bare
    // code is used when no fatal error was reported.
    if (FAILED(result)) failure = errors.Text.empty() ? Describe(result) : errors.Text;
  } else {
    failure = "the XML reader is missing (" + Describe(result) + ")";
  }
  // Comes after the reader's release, since no COM object may be used once COM is shut down.
  if (SUCCEEDED(initialised)) CoUninitialize();
  if (!failure.empty()) {
    AppLogLine(1, "FileRules.XML not read, rules unchanged: %s", failure.c_str());
    if (Error) *Error = failure;
    return false;
  }
  // Held only for the exchange, not for the parse. Callers that still hold the old set keep it
  // alive through their own pointer.
  std::lock_guard<std::mutex> hold(gRulesLock);
  gRules = std::move(rules);
  return true;
}

bool LoadFileRules() {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  // A length equal to the buffer size means the path was cut off, so it is not used.
  if (length == 0 || length >= sizeof program) return false;
  std::string folder(program, length);
  const size_t slash = folder.find_last_of('\\');
  // The backslash goes too, because the other LoadFileRules adds its own: C:\App\x.exe leaves
  // C:\App.
  folder.resize(slash == std::string::npos ? 0 : slash);
  return LoadFileRules(folder);
}

// The lock covers only the copy of the pointer. The set can then be read without it, as a set is
// not changed once it is in force.
std::shared_ptr<const FileRules> CurrentFileRules() {
  std::lock_guard<std::mutex> hold(gRulesLock);
  return gRules;
}

std::shared_ptr<const AppRule> AppRuleFor(uint32_t FileType) {
  if (FileType >= kAppTableSize) return nullptr;
  std::shared_ptr<const FileRules> rules = CurrentFileRules();
  const AppRule* app = rules->Apps[FileType].get();
  // The returned pointer leads to the one record but shares ownership of the whole set, so a later
  // load or clear cannot free it while the caller uses it. An empty slot gives null, like a type
  // outside the table.
  return app ? std::shared_ptr<const AppRule>(rules, app) : nullptr;
}

void ClearFileRules() {
  std::lock_guard<std::mutex> hold(gRulesLock);
  // A new empty set and not null, so readers need no check.
  gRules = std::make_shared<FileRules>();
}

}  // namespace disc
