#include "disc/shell_drop_data.h"

#include <algorithm>
#include <cstring>

namespace disc {

std::vector<uint8_t> BuildShellDropData(const std::vector<std::string>& Names, const std::string& Target) {
  // An empty name would end the list early: it is left out.
  size_t names = 0;
  for (const std::string& n : Names) names += n.empty() ? 0 : n.size() + 1;
  std::vector<uint8_t> block(kShellDropFixedSize + names, 0);
  std::memcpy(block.data() + kShellDropTargetAt, Target.data(), std::min(Target.size(), kShellDropTargetSize - 1));
  // The header: the names start right after it and are ANSI; the rest stays zero.
  const uint32_t namesAt = kShellDropHeaderSize;
  std::memcpy(block.data() + kShellDropListAt, &namesAt, sizeof namesAt);
  size_t at = kShellDropListAt + kShellDropHeaderSize;
  for (const std::string& n : Names) {
    if (n.empty()) continue;
    std::memcpy(block.data() + at, n.data(), n.size());
    at += n.size() + 1;
  }
  return block;
}

size_t MeasureDropList(const std::string& Target, const std::vector<std::string>& Names) {
  size_t sum = 0;
  for (const std::string& n : Names) {
    if (n.empty()) continue;
    if (!Target.empty() && n[0] == Target[0]) return 0;
    sum += n.size() + 1;
  }
  return sum ? sum - 1 : 0;
}

}  // namespace disc
