// The machine registry in memory, and its REGEDIT4 text form.
//
// The text is what the host's scripts and the installers write, so it stays close to what people
// expect of such files: "[HKEY_LOCAL_MACHINE\...]" sections, "name"="text", dword:, hex:, and
// hex(N): for the other types. Strings are UTF-8. Data that a quoted string would not carry
// exactly (a missing terminator, embedded NULs, line breaks) is written as hex(1): so that a
// load of a save gives back the same bytes.
#include "registry/registry_store.h"

#include "ob/object.h"

#include <nt/ke.h>
#include <nt/registry.h>
#include <nt/rtl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace nt::reg {

namespace {

// Keeps a registry tree of keys and values in memory and turns it into REGEDIT4 text and back.
// Loading starts from a fresh tree, and a line-by-line reader adds keys and values to it, while
// lines it can't use are attached to a key, or to the root, and written out again by the next
// save. Saving walks the tree recursively from the two root keys that have a file name. One
// process-wide lock guards the tree: functions ending in Locked expect the caller to hold it,
// while LoadFile and SaveFile take it themselves.
constexpr size_t kMaxFileBytes = 64u << 20;
constexpr size_t kMaxLineBytes = 4u << 20;  // a 1 MB value in hex with its continuations

// Ties the root names used in the text to the keys under the tree's root. The writer goes through
// this table only, so another direct child of the root would not be saved. The reader has its own
// comparison in Section, which also takes the short forms, so a new root has to be added in both
// places.
struct RootMap {
  const char* FileName;  // as the file writes it
  const char16_t* KeyName;
};
constexpr RootMap kRoots[] = {{"HKEY_LOCAL_MACHINE", u"Machine"}, {"HKEY_USERS", u"User"}};

std::shared_ptr<Key>& RootSlot() {
  static auto* root = new std::shared_ptr<Key>;  // never destroyed: drivers may run at exit
  return *root;
}

// KeQuerySystemTime counts in units of 100 ns since 1601, and LastWriteTime holds that count.
LONGLONG Now() {
  LARGE_INTEGER t;
  KeQuerySystemTime(&t);
  return t.QuadPart;
}

}  // namespace

// Works one UTF-16 unit at a time, so the result has the same length as the input and surrogates
// stay unchanged. The result is the map key for subkeys, so every lookup and insert has to go
// through this same function.
std::u16string UpcaseName(const std::u16string& S) {
  std::u16string r(S);
  for (auto& c : r) c = RtlUpcaseUnicodeChar(c);
  return r;
}

Key* Key::FindSubKey(const std::u16string& N) const {
  auto it = SubKeys.find(UpcaseName(N));
  return it == SubKeys.end() ? nullptr : it->second.get();
}

// The size test skips the upcasing for most names and can't miss a match, because upcasing keeps
// the length. The pointer goes into the Values vector, so adding or erasing a value can invalidate
// it.
Value* Key::FindValue(const std::u16string& N) {
  auto upper = UpcaseName(N);
  for (auto& v : Values)
    if (v.Name.size() == N.size() && UpcaseName(v.Name) == upper) return &v;
  return nullptr;
}

// The map's operator[] makes an empty slot for a new name, and the empty slot is what tells new
// from existing. An existing key keeps the spelling it was first given, and its times don't
// change.
Key* Key::AddSubKey(const std::u16string& N, bool* Created) {
  auto& slot = SubKeys[UpcaseName(N)];
  if (Created) *Created = !slot;
  if (!slot) {
    slot = std::make_shared<Key>();
    slot->Name = N;
    slot->Parent = this;
    // A new key takes over its parent's volatility, which fits WriteKey skipping a volatile key
    // together with all that is below it.
    slot->Volatile = Volatile;
    slot->LastWriteTime = Now();
    // Gaining a subkey counts as a write to the parent, with exactly the same time as the child's.
    LastWriteTime = slot->LastWriteTime;
  }
  return slot.get();
}

// A value that exists is overwritten in place, so it keeps its position and the spelling of its
// name. Data is copied, and the caller keeps its buffer. No size limit is checked here; the loader
// checks before it calls.
void Key::SetValue(const std::u16string& N, ULONG Type, const UCHAR* Data, size_t Size) {
  Value* v = FindValue(N);
  if (!v) {
    Values.push_back({N, 0, {}});
    v = &Values.back();
  }
  v->Type = Type;
  v->Data.assign(Data, Data + Size);
  LastWriteTime = Now();
}

// A std::mutex is not recursive, so a thread that holds it must not call LoadFile or SaveFile. It
// is never destroyed, like the root slot.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<Key> RootLocked() {
  if (!RootSlot()) ResetLocked();
  return RootSlot();
}

namespace {
// Parent is a raw pointer, and a handle can keep a child alive longer than its parent, so the link
// is cleared here before it can dangle. The whole subtree is marked because a handle may be open
// on a key at any depth.
void MarkDeleted(Key& k) {
  k.Deleted = true;
  k.Parent = nullptr;
  for (auto& [upper, child] : k.SubKeys) MarkDeleted(*child);
}
}  // namespace

// Builds on a local root and not through RootLocked, which would call back here while the slot is
// still empty. The old tree is marked before the slot lets go of it, because that may be the last
// reference.
void ResetLocked() {
  auto root = std::make_shared<Key>();
  root->Name = u"REGISTRY";
  Key* machine = root->AddSubKey(u"Machine");
  machine->AddSubKey(u"SOFTWARE");
  machine->AddSubKey(u"SYSTEM")->AddSubKey(u"CurrentControlSet")->AddSubKey(u"Services");
  root->AddSubKey(u"User");
  // Handles still open on the old tree answer STATUS_KEY_DELETED from now on.
  if (auto& old = RootSlot()) MarkDeleted(*old);
  RootSlot() = root;
}

// ---- Writing ----

namespace {

// True for whole UTF-16 units with exactly one NUL, at the very end, and no line break. The bytes
// 41 00 00 00 pass as "A" and 00 00 passes as the empty string, but 41 00 alone fails for want of
// a terminator.
bool IsQuotableString(const std::vector<UCHAR>& d) {
  if (d.size() < 2 || d.size() % 2) return false;
  size_t n = d.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = static_cast<char16_t>(d[2 * i] | d[2 * i + 1] << 8);
    if (i + 1 == n) return c == 0;
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  }
  return false;
}

// Escapes just the backslash and the quote, the two characters Unquote needs escaped to find the
// end of the string. Working on UTF-8 bytes is fine, since neither value occurs inside a
// multi-byte sequence.
std::string Quote(const std::u16string& S) {
  std::string r = "\"";
  for (char c : Narrow(S)) {
    if (c == '\\' || c == '"') r += '\\';
    r += c;
  }
  return r + '"';
}

void AppendHex(std::string& Out, size_t LineStart, const std::vector<UCHAR>& d) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < d.size(); ++i) {
    Out += kDigits[d[i] >> 4];
    Out += kDigits[d[i] & 15];
    // Leaves before the comma, because HexBytes refuses a list that ends in one.
    if (i + 1 == d.size()) break;
    Out += ',';
    // Wrap long lists the way editors do, keeping lines under 80 columns.
    if (Out.size() - LineStart > 75) {
      Out += "\\\n  ";
      // The two spaces of indentation count as part of the new line, so its start is set before
      // them. Each byte adds three characters, so a break comes at 76 to 78 columns, and the
      // backslash makes that 79 at most.
      LineStart = Out.size() - 2;
    }
  }
}

void WriteValue(std::string& Out, const Value& v) {
  size_t lineStart = Out.size();
  Out += v.Name.empty() ? std::string("@") : Quote(v.Name);
  Out += '=';
  if (v.Type == REG_SZ && IsQuotableString(v.Data)) {
    std::u16string s;
    // Stops before the last two bytes, the terminator, which ValueLine adds again on loading.
    for (size_t i = 0; i + 2 < v.Data.size(); i += 2)
      s += static_cast<char16_t>(v.Data[i] | v.Data[i + 1] << 8);
    Out += Quote(s);
  } else if (v.Type == REG_DWORD && v.Data.size() == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  v.Data[0] | v.Data[1] << 8 | v.Data[2] << 16 | (ULONG)v.Data[3] << 24);
    Out += buf;
  } else {
    if (v.Type == REG_BINARY) {
      Out += "hex:";
    } else {
      char buf[24];
      // The type number is in hex, as ValueLine reads it: type 11 becomes hex(b):.
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.Type));
      Out += buf;
    }
    AppendHex(Out, lineStart, v.Data);
  }
  Out += '\n';
}

// Path is the full text path of k, so each level adds its own name as first given, not the upcased
// map key. An empty key without saved children still gets its header line, or it would be gone
// after a load.
void WriteKey(std::string& Out, const Key& k, const std::string& Path) {
  if (k.Volatile) return;
  // A key needs its own section when it has values, or when no subkey section implies it.
  bool hasSavedChild = false;
  for (auto& [upper, child] : k.SubKeys) hasSavedChild |= !child->Volatile;
  if (!k.Values.empty() || !k.KeptLines.empty() || !hasSavedChild) {
    Out += '[' + Path + "]\n";
    for (auto& v : k.Values) WriteValue(Out, v);
    for (auto& line : k.KeptLines) Out += line + '\n';
    Out += '\n';
  }
  for (auto& [upper, child] : k.SubKeys) WriteKey(Out, *child, Path + '\\' + Narrow(child->Name));
}

}  // namespace

std::string SaveTextLocked() {
  std::string out = "REGEDIT4\n\n";
  auto root = RootLocked();
  for (auto& r : kRoots)
    if (Key* k = root->FindSubKey(r.KeyName)) WriteKey(out, *k, r.FileName);
  // These go last because they may hold whole refused sections, header included. Put earlier, such
  // a header would cut the lines after it off from their own section.
  for (auto& line : root->KeptLines) out += line + '\n';
  return out;
}

// ---- Reading ----

namespace {

// Reads the text with a little state carried from line to line: Current is the key that values go
// to, and it is null before the first section and after a refused one. Raw and ReportLine must be
// set before a line is handled, because Warn and Keep use them.
struct Loader {
  const char* Origin = nullptr;
  size_t LineNo = 0;      // the last line read
  size_t ReportLine = 0;  // where the current (perhaps continued) line starts
  Key* Current = nullptr;
  bool SectionRefused = false;  // the lines below a refused section are kept with it
  std::string Raw;              // the current line as the file has it, continuations included

  void Warn(const char* Why) {
    std::fprintf(stderr, "%s:%zu: %s; not loaded, the line is kept for the next save\n", Origin, ReportLine, Why);
    Keep();
  }
  void Keep() {
    if (Current) Current->KeptLines.push_back(Raw);
    else RootLocked()->KeptLines.push_back(Raw);
  }

  static std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
  }

  static bool ValidName(const std::u16string& n) {
    if (n.empty() || n.size() > kMaxNameChars) return false;
    for (char16_t c : n)
      if (c < 0x20 || c == u'\\') return false;
    return true;
  }

  void Section(const std::string& line) {
    Current = nullptr;
    // Starts out as refused, so each early return below leaves the state right for the lines that
    // follow. With Current already null, Warn files the header under the root, and its lines join
    // it there.
    SectionRefused = true;
    if (line.size() < 2 || line.back() != ']') return Warn("section without ']'");
    std::string path = line.substr(1, line.size() - 2);
    if (!path.empty() && path[0] == '-') return Warn("key deletion is not supported");
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('\\', start);
      // On the last part slash is npos, and the huge count makes substr take the rest of the path.
      parts.push_back(Widen(path.substr(start, slash - start)));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (parts.size() > kMaxDepth) return Warn("key path too deep");
    const char16_t* rootName = nullptr;
    auto head = UpcaseName(parts[0]);
    if (head == u"HKEY_LOCAL_MACHINE" || head == u"HKLM") rootName = u"Machine";
    if (head == u"HKEY_USERS" || head == u"HKU") rootName = u"User";
    if (!rootName) return Warn("unknown root key");
    // Checks every name before a key is added, so a path with a bad part leaves no half-built
    // branch. An empty part, as from a doubled or trailing backslash, is refused as well.
    for (size_t i = 1; i < parts.size(); ++i)
      if (!ValidName(parts[i])) return Warn("bad key name");
    // The root key is there, because LoadTextLocked has just reset the tree and the lock is still
    // held.
    Key* k = RootLocked()->FindSubKey(rootName);
    for (size_t i = 1; i < parts.size(); ++i) k = k->AddSubKey(parts[i]);
    Current = k;
    SectionRefused = false;
  }

  // Reads a quoted string at s[*pos] with \\ and \" escapes.
  static bool Unquote(const std::string& s, size_t* pos, std::string* out) {
    if (*pos >= s.size() || s[*pos] != '"') return false;
    for (size_t i = *pos + 1; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        *out += s[++i];
      } else if (s[i] == '"') {
        *pos = i + 1;
        return true;
      } else {
        *out += s[i];
      }
    }
    return false;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Takes two-digit bytes with commas between them and blanks around them: "0a, ff" gives 10 and
  // 255. An empty list is a valid value of no bytes, which is how AppendHex writes one.
  static bool HexBytes(const std::string& s, std::vector<UCHAR>* out) {
    size_t i = 0;
    auto skipSpace = [&] {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    skipSpace();
    if (i == s.size()) return true;
    for (;;) {
      skipSpace();
      // Two digits a byte: a list cut off in the middle of a byte is no value.
      int hi = i < s.size() ? HexDigit(s[i]) : -1;
      int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
      if (hi < 0 || lo < 0) return false;
      int v = hi * 16 + lo;
      i += 2;
      if (out->size() >= kMaxValueData) return false;
      out->push_back(static_cast<UCHAR>(v));
      skipSpace();
      if (i == s.size()) return true;
      if (s[i++] != ',') return false;
    }
  }

  void ValueLine(const std::string& line) {
    if (!Current) return Keep();  // under a section already reported
    size_t pos = 0;
    std::string name;
    // Run has made sure the line is not empty. For @ the name stays empty, which is the default
    // value.
    if (line[0] == '@') {
      pos = 1;
    } else if (!Unquote(line, &pos, &name)) {
      return Warn("bad value name");
    }
    std::u16string wname = Widen(name);
    if (wname.size() > kMaxValueNameChars) return Warn("value name too long");
    for (char16_t c : wname)
      if (c < 0x20) return Warn("bad value name");
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') return Warn("missing '='");
    std::string data = Trim(line.substr(pos + 1));
    std::vector<UCHAR> bytes;
    ULONG type;
    if (data == "-") {
      // At most one value can match, since SetValue reuses a value of the same name. The loop must
      // stop after erase, which invalidates the iterator.
      for (auto it = Current->Values.begin(); it != Current->Values.end(); ++it)
        if (UpcaseName(it->Name) == UpcaseName(wname)) {
          Current->Values.erase(it);
          break;
        }
      return;
    } else if (!data.empty() && data[0] == '"') {
      std::string text;
      size_t p = 0;
      if (!Unquote(data, &p, &text) || p != data.size()) return Warn("bad string");
      std::u16string w = Widen(text);
      // Counts the terminator too: with a limit of 1048576 bytes, 524287 units still fit.
      if ((w.size() + 1) * 2 > kMaxValueData) return Warn("value too large");
      for (char16_t c : w) {
        bytes.push_back(static_cast<UCHAR>(c));
        bytes.push_back(static_cast<UCHAR>(c >> 8));
      }
      bytes.push_back(0);
      bytes.push_back(0);
      type = REG_SZ;
    } else if (data.rfind("dword:", 0) == 0) {
      std::string digits = data.substr(6);
      if (digits.empty() || digits.size() > 8) return Warn("bad dword");
      ULONG v = 0;
      for (char c : digits) {
        if (HexDigit(c) < 0) return Warn("bad dword");
        v = v * 16 + HexDigit(c);
      }
      // Stores the low byte first, so dword:1f becomes 1f 00 00 00.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<UCHAR>(v >> (8 * i)));
      type = REG_DWORD;
    } else if (data.rfind("hex", 0) == 0) {
      size_t colon = data.find(':');
      if (colon == std::string::npos) return Warn("bad hex value");
      std::string kind = data.substr(3, colon - 3);
      if (kind.empty()) {
        type = REG_BINARY;
      } else {
        // The parentheses are counted here, so the type has one to eight hex digits and fits in 32
        // bits. For "hex(b):" kind is "(b)" and the type is 11.
        if (kind.size() < 3 || kind.size() > 10 || kind[0] != '(' || kind.back() != ')')
          return Warn("bad hex type");
        type = 0;
        for (size_t i = 1; i + 1 < kind.size(); ++i) {
          if (HexDigit(kind[i]) < 0) return Warn("bad hex type");
          type = type * 16 + HexDigit(kind[i]);
        }
      }
      if (!HexBytes(data.substr(colon + 1), &bytes)) return Warn("bad hex bytes");
    } else {
      return Warn("unknown value form");
    }
    Current->SetValue(wname, type, bytes.data(), bytes.size());
  }

  // Joins continued lines, requires the header first, then hands each line on by its first
  // character. It returns false just for text that is no registry file; a bad line after the
  // header is reported and reading goes on.
  bool Run(const std::string& text) {
    // Text saved as UTF-16 ends here too, since its ASCII characters carry zero bytes.
    if (text.find('\0') != std::string::npos) return false;
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    bool header = false;
    while (pos < text.size()) {
      const size_t rawStart = pos;
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) eol = text.size();
      std::string line = Trim(text.substr(pos, eol - pos));
      pos = eol + 1;
      ++LineNo;
      size_t firstLine = LineNo;
      bool tooLong = false;
      // A trailing ",\" continues a hex list on the next line.
      auto continues = [](const std::string& l) {
        return l.size() >= 2 && l.compare(l.size() - 2, 2, ",\\") == 0;
      };
      while (continues(line) && pos < text.size()) {
        eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string next = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        ++LineNo;
        // Drops the backslash but leaves the comma, so the joined list reads as if it had been on
        // one line.
        line.pop_back();
        if (!tooLong) {
          line += next;
          tooLong = line.size() > kMaxLineBytes;
        }
        // Past the limit, line only records whether the list goes on. The rest is still consumed
        // as part of this value, without growing the buffer, and is not taken for lines of its
        // own.
        if (tooLong) line = continues(next) ? ",\\" : "";
      }
      if (line.size() > kMaxLineBytes) tooLong = true;
      // Without a final newline pos is one past the end of the text, so it is clamped here.
      Raw = text.substr(rawStart, std::min(pos, text.size()) - rawStart);
      while (!Raw.empty() && (Raw.back() == '\n' || Raw.back() == '\r')) Raw.pop_back();
      ReportLine = firstLine;
      // Has to come before the test for an empty line, because an overlong line may have been cut
      // to nothing above.
      if (tooLong) {
        Warn("line too long");
        continue;
      }
      if (line.empty() || line[0] == ';') continue;
      if (!header) {
        if (line != "REGEDIT4" && line != "Windows Registry Editor Version 5.00") return false;
        header = true;
        continue;
      }
      if (line[0] == '[') Section(line);
      else if (line[0] == '"' || line[0] == '@') ValueLine(line);
      else if (SectionRefused && !Current) Keep();
      else Warn("not a section or a value");
    }
    return true;
  }
};

}  // namespace

bool LoadTextLocked(const std::string& Text, const char* Origin) {
  // Marks the old tree deleted even if the text then turns out not to load.
  ResetLocked();
  Loader l;
  l.Origin = Origin;
  if (l.Run(Text)) return true;
  ResetLocked();
  return false;
}

NTSTATUS LoadFile(const std::string& Path) {
  std::lock_guard<std::mutex> g(Lock());
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ResetLocked();
    return errno == ENOENT ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
    std::fprintf(stderr, "%s: not a regular file or larger than %zu bytes; not loaded\n",
                 Path.c_str(), kMaxFileBytes);
    ::close(fd);
    ResetLocked();
    return STATUS_REGISTRY_CORRUPT;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, &text[got], text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Cuts off the zero fill if the file gave fewer bytes than fstat announced; Run would refuse the
  // text for its NULs.
  text.resize(got);
  if (!LoadTextLocked(text, Path.c_str())) {
    std::fprintf(stderr, "%s: not a registry file (no REGEDIT4 header, or binary data); not loaded\n",
                 Path.c_str());
    return STATUS_REGISTRY_CORRUPT;
  }
  return STATUS_SUCCESS;
}

// Writes a temporary file next to the target and renames it over, so a failed save leaves the old
// file in place. The lock is held just while the text is built, so slow disk writes don't block
// users of the tree.
NTSTATUS SaveFile(const std::string& Path) {
  std::string text;
  {
    std::lock_guard<std::mutex> g(Lock());
    text = SaveTextLocked();
  }
  // Being in the same directory keeps it on the same file system, which rename needs. The process
  // id keeps the names of different processes apart.
  std::string temp = Path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return STATUS_ACCESS_DENIED;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that the descriptor is closed even when ok is already false.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), Path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return STATUS_DISK_FULL;
  }
  return STATUS_SUCCESS;
}

}  // namespace nt::reg
