// Scanning of profile text: lines, section headers and entries.
#include "profile_text.h"

namespace {

struct Line {
  ULONG start;  // first byte of the line
  ULONG next;   // first byte of the next line, or the size
  ULONG begin;  // content without the blanks at either end
  ULONG end;
  bool ended;   // a line feed ends the line
};

bool IsBlank(UCHAR c) { return c == ' ' || c == '\t' || c == '\r'; }

UCHAR Upper(UCHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<UCHAR>(c - 0x20) : c; }

// The next line with content at or after *pos; empty lines are passed over.
bool NextLine(const ProfileText& text, ULONG* pos, Line* line) {
  while (*pos < text.size) {
    ULONG start = *pos;
    ULONG end = start;
    while (end < text.size && text.data[end] != '\n') end++;
    line->start = start;
    line->ended = end < text.size;
    line->next = line->ended ? end + 1 : end;
    *pos = line->next;
    ULONG b = start;
    while (b < end && IsBlank(text.data[b])) b++;
    while (end > b && IsBlank(text.data[end - 1])) end--;
    if (b == end) continue;
    line->begin = b;
    line->end = end;
    return true;
  }
  return false;
}

}  // namespace

bool ProfileEqualNoCase(const UCHAR* text, ULONG length, const char* s) {
  ULONG i = 0;
  for (; i < length; i++) {
    UCHAR c = static_cast<UCHAR>(s[i]);
    if (c == 0 || Upper(text[i]) != Upper(c)) return false;
  }
  return s[i] == 0;
}

bool ProfileFindSection(const ProfileText& text, const char* name, ProfileSection* section) {
  ULONG pos = 0;
  Line line;
  while (NextLine(text, &pos, &line)) {
    if (text.data[line.begin] != '[') continue;
    ULONG close = line.begin + 1;
    while (close < line.end && text.data[close] != ']') close++;
    if (close == line.end) continue;
    if (!ProfileEqualNoCase(text.data + line.begin + 1, close - line.begin - 1, name)) continue;
    section->headerStart = line.start;
    section->body = line.next;
    section->headerEnded = line.ended;
    return true;
  }
  return false;
}

bool ProfileNextEntry(const ProfileText& text, ULONG* cursor, ProfileEntry* entry) {
  Line line;
  while (NextLine(text, cursor, &line)) {
    UCHAR first = text.data[line.begin];
    if (first == '[') {
      *cursor = text.size;  // the section ends here, with or without a "]"
      return false;
    }
    if (first == ';') continue;
    ULONG eq = line.begin;
    while (eq < line.end && text.data[eq] != '=') eq++;
    if (eq == line.end) continue;
    ULONG keyEnd = eq;
    while (keyEnd > line.begin && IsBlank(text.data[keyEnd - 1])) keyEnd--;
    ULONG value = eq + 1;
    while (value < line.end && IsBlank(text.data[value])) value++;
    entry->lineStart = line.start;
    entry->nextLine = line.next;
    entry->keyStart = line.begin;
    entry->keyLength = keyEnd - line.begin;
    entry->valueStart = value;
    entry->valueLength = line.end - value;
    return true;
  }
  return false;
}

bool ProfileFindKey(const ProfileText& text, const ProfileSection& section, const char* key,
                    ProfileEntry* entry) {
  ULONG cursor = section.body;
  while (ProfileNextEntry(text, &cursor, entry))
    if (ProfileEqualNoCase(text.data + entry->keyStart, entry->keyLength, key)) return true;
  return false;
}
