// The text form of a machine's hardware description: strict parsing, formatting and the default.
#include <storage/disk.h>
#include <storage/hardware.h>
#include <storage/medium.h>
#include <storage/tape.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "medium_paths.h"

namespace storage {
namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxFile = 64 * 1024;

std::string Trim(const std::string& S) {
  size_t b = S.find_first_not_of(" \t"), e = S.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : S.substr(b, e - b + 1);
}

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

bool Printable(const std::string& S) {
  for (char c : S)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

bool ParseNumber(const std::string& S, unsigned Max, UCHAR* Out) {
  if (S.empty() || S.size() > 3) return false;
  unsigned v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > Max) return false;
  *Out = static_cast<UCHAR>(v);
  return true;
}

bool KindFromName(const std::string& S, DriveKind* Kind) {
  for (DriveKind k : {DriveKind::Recorder, DriveKind::CdRom, DriveKind::Disk, DriveKind::Tape}) {
    if (Lower(S) == DriveKindName(k)) {
      *Kind = k;
      return true;
    }
  }
  return false;
}

constexpr uint32_t kMaxSpeedup = 10000;

bool ParseSpeedup(const std::string& S, uint32_t* Out) {
  if (S.empty() || S.size() > 5) return false;
  uint32_t v = 0;
  for (char c : S) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < 1 || v > kMaxSpeedup) return false;
  *Out = v;
  return true;
}

struct Section {
  DriveDescription Drive;
  size_t Line = 0;
  std::map<std::string, size_t> Seen;  // key, line
};

bool YesNo(const std::string& Value, bool* Out) {
  std::string v = Lower(Value);
  if (v != "yes" && v != "no") return false;
  *Out = v == "yes";
  return true;
}

// Whether a new medium's name is one of the drive's kind.
bool NewMediumFits(DriveKind Kind, const std::string& Name) {
  DiskMediumState disk;
  switch (Kind) {
    case DriveKind::Recorder:
    case DriveKind::CdRom:
      return FindProfileByName(Name) != nullptr;
    case DriveKind::Tape:
      return FindTapeFormat(Name) != nullptr;
    case DriveKind::Disk:
      return ParseDiskMediumKind(Name, &disk);
  }
  return false;
}

std::string At(size_t Line, const std::string& Message) {
  return "line " + std::to_string(Line) + ": " + Message;
}

// What needs the whole section: required keys, and keys that depend on the kind.
bool FinishSection(const Section& S, std::string* Error) {
  const DriveDescription& d = S.Drive;
  const std::string drive = std::string("drive ") + d.Letter;
  for (const char* key : {"kind", "port", "target", "vendor", "product", "revision"}) {
    if (!S.Seen.count(key)) return *Error = At(S.Line, drive + " has no " + key), false;
  }
  auto line = [&](const char* Key) { return S.Seen.at(Key); };
  if (S.Seen.count("removable") && d.Kind != DriveKind::Disk)
    return *Error = At(line("removable"), "removable is for disks only"), false;
  if (S.Seen.count("capabilitiespage") && d.Kind != DriveKind::Tape)
    return *Error = At(line("capabilitiespage"), "capabilitiespage is for tapes only"), false;
  if (S.Seen.count("longoperationspeedup") && d.Kind != DriveKind::Recorder)
    return *Error = At(line("longoperationspeedup"), "longoperationspeedup is for recorders only"), false;
  if (!d.NewMedium.empty() && d.Medium.empty())
    return *Error = At(S.Line, drive + " has a new medium but no medium path"), false;
  if (!d.NewMedium.empty() && !NewMediumFits(d.Kind, d.NewMedium))
    return *Error = At(line("newmedium"), "\"" + d.NewMedium + "\" is no medium of a " + DriveKindName(d.Kind)), false;
  if (d.Kind == DriveKind::Disk && !d.Removable && d.Medium.empty())
    return *Error = At(S.Line, drive + " is a fixed disk without a medium"), false;
  return true;
}

bool SetKey(Section* S, const std::string& Key, const std::string& Value, std::string* Message) {
  DriveDescription& d = S->Drive;
  if (Key == "kind") {
    if (!KindFromName(Value, &d.Kind)) return *Message = "unknown drive kind \"" + Value + "\"", false;
  } else if (Key == "port") {
    if (!ParseNumber(Value, 7, &d.Port)) return *Message = "port must be 0 to 7", false;
  } else if (Key == "path") {
    if (!ParseNumber(Value, 7, &d.Path)) return *Message = "path must be 0 to 7", false;
  } else if (Key == "target") {
    if (!ParseNumber(Value, 15, &d.Target)) return *Message = "target must be 0 to 15", false;
  } else if (Key == "lun") {
    if (!ParseNumber(Value, 7, &d.Lun)) return *Message = "lun must be 0 to 7", false;
  } else if (Key == "vendor" || Key == "product" || Key == "revision") {
    size_t max = Key == "vendor" ? 8 : Key == "product" ? 16 : 4;
    if (Value.empty() || Value.size() > max || !Printable(Value))
      return *Message = Key + " must be 1 to " + std::to_string(max) + " printable characters", false;
    (Key == "vendor" ? d.Vendor : Key == "product" ? d.Product : d.Revision) = Value;
  } else if (Key == "medium") {
    if (!Value.empty() && !PlainMediumPath(Value))
      return *Message = "medium must be a plain path inside the machine folder", false;
    d.Medium = Value;
  } else if (Key == "newmedium") {
    if (Value.size() > 32 || !Printable(Value)) return *Message = "bad new medium name", false;
    d.NewMedium = Value;
  } else if (Key == "removable") {
    if (!YesNo(Value, &d.Removable)) return *Message = "removable must be yes or no", false;
  } else if (Key == "capabilitiespage") {
    if (!YesNo(Value, &d.CapabilitiesPage)) return *Message = "capabilitiespage must be yes or no", false;
  } else if (Key == "longoperationspeedup") {
    if (!ParseSpeedup(Value, &d.LongOperationSpeedup))
      return *Message = "longoperationspeedup must be a whole number from 1 to " + std::to_string(kMaxSpeedup), false;
  } else {
    return *Message = "unknown key \"" + Key + "\"", false;
  }
  return true;
}

}  // namespace

const char* DriveKindName(DriveKind Kind) {
  switch (Kind) {
    case DriveKind::Recorder:
      return "recorder";
    case DriveKind::CdRom:
      return "cdrom";
    case DriveKind::Disk:
      return "disk";
    case DriveKind::Tape:
      return "tape";
  }
  return "?";
}

HardwareDescription DefaultHardware() {
  DriveDescription d;
  d.Letter = 'E';
  d.Kind = DriveKind::Recorder;
  d.Port = 0;
  d.Target = 1;
  d.Vendor = "ZEV";
  d.Product = "VIRTUAL RECORDER";
  d.Revision = "1.00";
  d.Medium = "media/E.img";
  d.NewMedium = "CD-RW";
  HardwareDescription hardware;
  hardware.Drives.push_back(d);
  return hardware;
}

bool ParseHardware(const std::string& Text, HardwareDescription* Hardware, std::string* Error) {
  std::string ignored;
  if (!Error) Error = &ignored;
  if (Text.size() > kMaxFile) {
    *Error = "hardware description larger than 64 KB";
    return false;
  }
  HardwareDescription result;
  std::vector<Section> sections;
  size_t lineNo = 0, pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find('\n', pos);
    if (end == std::string::npos) end = Text.size();
    std::string raw = Text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.size() > kMaxLine) return *Error = At(lineNo, "line too long"), false;
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // "[Drive X]"
      std::string inner = line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : "";
      std::string word = Lower(inner.substr(0, 5));
      std::string letter = inner.size() > 5 ? Trim(inner.substr(5)) : "";
      if (word != "drive" || letter.size() != 1 ||
          std::toupper(static_cast<unsigned char>(letter[0])) < 'D' ||
          std::toupper(static_cast<unsigned char>(letter[0])) > 'Z' ||
          !std::isalpha(static_cast<unsigned char>(letter[0])))
        return *Error = At(lineNo, "expected a section [Drive X] with X from D to Z"), false;
      if (!sections.empty() && !FinishSection(sections.back(), Error)) return false;
      Section s;
      s.Drive.Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
      s.Line = lineNo;
      for (const Section& other : sections)
        if (other.Drive.Letter == s.Drive.Letter)
          return *Error = At(lineNo, std::string("drive ") + s.Drive.Letter + " is described twice"), false;
      sections.push_back(s);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return *Error = At(lineNo, "expected key = value"), false;
    if (sections.empty()) return *Error = At(lineNo, "key outside a [Drive X] section"), false;
    std::string key = Lower(Trim(line.substr(0, eq))), value = Trim(line.substr(eq + 1));
    Section& s = sections.back();
    if (s.Seen.count(key)) return *Error = At(lineNo, "\"" + key + "\" given twice"), false;
    std::string message;
    if (!SetKey(&s, key, value, &message)) return *Error = At(lineNo, message), false;
    s.Seen[key] = lineNo;
  }
  if (!sections.empty() && !FinishSection(sections.back(), Error)) return false;
  for (size_t i = 0; i < sections.size(); ++i) {
    const DriveDescription& a = sections[i].Drive;
    for (size_t j = 0; j < i; ++j) {
      const DriveDescription& b = sections[j].Drive;
      if (a.Port == b.Port && a.Path == b.Path && a.Target == b.Target && a.Lun == b.Lun)
        return *Error = At(sections[i].Line, std::string("drive ") + a.Letter + " is at the address of drive " + b.Letter), false;
      if (!a.Medium.empty() && a.Medium == b.Medium)
        return *Error = At(sections[i].Line, std::string("drive ") + a.Letter + " shares its medium with drive " + b.Letter), false;
    }
    result.Drives.push_back(a);
  }
  *Hardware = std::move(result);
  return true;
}

std::string FormatHardware(const HardwareDescription& Hardware) {
  std::ostringstream out;
  out << "; Emulated drives of this machine: one section per drive letter.\n";
  for (const DriveDescription& d : Hardware.Drives) {
    out << "\n[Drive " << d.Letter << "]\n"
        << "Kind = " << DriveKindName(d.Kind) << "\n"
        << "Port = " << unsigned(d.Port) << "\n"
        << "Path = " << unsigned(d.Path) << "\n"
        << "Target = " << unsigned(d.Target) << "\n"
        << "Lun = " << unsigned(d.Lun) << "\n"
        << "Vendor = " << d.Vendor << "\n"
        << "Product = " << d.Product << "\n"
        << "Revision = " << d.Revision << "\n";
    if (!d.Medium.empty()) out << "Medium = " << d.Medium << "\n";
    if (!d.NewMedium.empty()) out << "NewMedium = " << d.NewMedium << "\n";
    if (d.Kind == DriveKind::Disk) out << "Removable = " << (d.Removable ? "yes" : "no") << "\n";
    if (d.Kind == DriveKind::Tape) out << "CapabilitiesPage = " << (d.CapabilitiesPage ? "yes" : "no") << "\n";
    if (d.LongOperationSpeedup != 1) out << "LongOperationSpeedup = " << d.LongOperationSpeedup << "\n";
  }
  return out.str();
}

bool LoadHardware(const std::string& MachineFolder, HardwareDescription* Hardware, std::string* Error) {
  std::string ignored;
  if (!Error) Error = &ignored;
  std::filesystem::path file = std::filesystem::path(MachineFolder) / "hardware.ini";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << FormatHardware(DefaultHardware());
    if (!out.flush()) return *Error = file.string() + ": cannot be written", false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return *Error = file.string() + ": cannot be read", false;
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof(chunk)) || in.gcount()) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFile) return *Error = file.string() + ": larger than 64 KB", false;
  }
  if (!ParseHardware(text, Hardware, Error)) {
    *Error = file.string() + ": " + *Error;
    return false;
  }
  Hardware->MachineFolder = MachineFolder;
  for (DriveDescription& d : Hardware->Drives) d.MachineFolder = MachineFolder;
  return true;
}

}  // namespace storage
