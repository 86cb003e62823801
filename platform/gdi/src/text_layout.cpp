/*
 * Turns a string into measured lines ready for drawing. The text is cut at its line breaks first,
 * then each piece loses its prefix marks before it is measured, so widths and break positions
 * refer to the characters shown. One Measurer serves the whole call, giving wrapping, line
 * building and ellipses the same advances. Lines still too wide are shortened last.
 */
#include "text_layout.h"
#include <algorithm>
#include "gdi/text_api.h"

namespace gdi {
namespace {

constexpr int kTabStopCharacters = 8;
constexpr std::string_view kEllipsis = "...";

// A paragraph with its prefix marks taken out.
struct Paragraph {
  std::string text;
  size_t underlined = SIZE_MAX;
};

// Unless DT_NOPREFIX is set, "Save &As" gives "Save As" with index 5 underlined, and "&&" gives a
// plain "&". Only the first mark is underlined, and a lone ampersand at the very end stays as
// text.
Paragraph TakePrefixes(std::string_view text, UINT format) {
  Paragraph paragraph;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(format & DT_NOPREFIX) && text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && paragraph.underlined == SIZE_MAX && !(format & DT_HIDEPREFIX))
        paragraph.underlined = paragraph.text.size();
    }
    paragraph.text += text[i];
  }
  return paragraph;
}

std::vector<std::string_view> SplitLines(std::string_view text, UINT format) {
  std::vector<std::string_view> lines;
  if (format & DT_SINGLELINE) return {text};
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Runs even when nothing is left, so empty text gives one empty line and a trailing break adds
  // one.
  lines.push_back(text.substr(start));
  return lines;
}

class Measurer {
 public:
  Measurer(FontInstance& font, UINT format)
      : font_(font), tab_((format & DT_EXPANDTABS) ? kTabStopCharacters * font.Metrics().tmAveCharWidth : 0) {}
  // The advance of a character that starts at x.
  int Advance(char c, int x) {
    // Stops count from the line's start: with tab_ 48, a tab at 20 advances 28, and one at 48
    // advances a full 48.
    if (c == '\t' && tab_ > 0) return (x / tab_ + 1) * tab_ - x;
    return font_.Advance(static_cast<unsigned char>(c));
  }
  TextLine Line(std::string_view text, size_t underlined) {
    TextLine line;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i] == '\t' && tab_ > 0 ? ' ' : text[i];
      int advance = Advance(text[i], line.width);
      line.text += c;
      line.advances.push_back(advance);
      line.width += advance;
    }
    line.underlined = underlined < text.size() ? underlined : SIZE_MAX;
    return line;
  }

 private:
  FontInstance& font_;
  int tab_;
};

// Cuts the line's end so that it fits with "..." after it.
void EndWithEllipsis(TextLine& line, Measurer& measurer, int maxWidth) {
  int ellipsis = 0;
  for (char c : kEllipsis) ellipsis += measurer.Advance(c, 0);
  // When even the dots do not fit, every character goes and the dots are still added.
  while (!line.text.empty() && line.width + ellipsis > maxWidth) {
    line.width -= line.advances.back();
    line.advances.pop_back();
    line.text.pop_back();
  }
  for (char c : kEllipsis) {
    int advance = measurer.Advance(c, line.width);
    line.text += c;
    line.advances.push_back(advance);
    line.width += advance;
  }
  if (line.underlined >= line.text.size() - kEllipsis.size()) line.underlined = SIZE_MAX;
}

// Breaks a paragraph between words so that each line fits in maxWidth where it can; a word too
// long for a line stays whole, or is broken where the edit-control layout asks for it.
void WrapParagraph(const Paragraph& paragraph, Measurer& measurer, int maxWidth, bool breakWords,
                   std::vector<TextLine>& lines) {
  const std::string& text = paragraph.text;
  size_t start = 0;
  do {
    size_t end = start, lastBreak = SIZE_MAX;
    int width = 0;
    while (end < text.size()) {
      int advance = measurer.Advance(text[end], width);
      // Spaces may run past the limit without forcing a break. With "one two three" at 10 a
      // character and a maxWidth of 80, the "t" of "three" overflows and end goes back to 7,
      // leaving "one two".
      if (text[end] != ' ' && width + advance > maxWidth) {
        if (lastBreak != SIZE_MAX) {
          end = lastBreak;
        } else if (breakWords && end > start) {
          // Broken inside the word.
        } else {
          while (end < text.size() && text[end] != ' ') ++end;
        }
        break;
      }
      width += advance;
      ++end;
      if (end < text.size() && text[end] == ' ' && text[end - 1] != ' ') lastBreak = end;
    }
    // Spaces at a break are dropped from both lines, but those ending the paragraph stay.
    size_t lineEnd = end;
    while (lineEnd > start && text[lineEnd - 1] == ' ' && end < text.size()) --lineEnd;
    // Rebased to this line; a mark that belongs to a later line lands past the end, where Line
    // discards it.
    size_t underlined = paragraph.underlined >= start ? paragraph.underlined - start : SIZE_MAX;
    lines.push_back(measurer.Line(std::string_view(text).substr(start, lineEnd - start), underlined));
    start = end;
    while (start < text.size() && text[start] == ' ') ++start;
  } while (start < text.size());
}

}  // namespace

std::vector<TextLine> LayOutText(FontInstance& font, std::string_view text, UINT format, int maxWidth) {
  Measurer measurer(font, format);
  std::vector<TextLine> lines;
  for (std::string_view source : SplitLines(text, format)) {
    Paragraph paragraph = TakePrefixes(source, format);
    if (format & DT_WORDBREAK)
      WrapParagraph(paragraph, measurer, maxWidth, format & DT_EDITCONTROL, lines);
    else
      lines.push_back(measurer.Line(paragraph.text, paragraph.underlined));
  }
  if (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS))
    for (TextLine& line : lines)
      if (line.width > maxWidth) EndWithEllipsis(line, measurer, maxWidth);
  return lines;
}

}  // namespace gdi
