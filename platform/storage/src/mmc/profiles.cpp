// The media profiles we model and their recording facts.
#include "storage/medium.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace storage {
namespace {

using RK = RecordingKind;
using MF = MediumFamily;

// Capacities are those of common single-layer discs: an 80-minute CD (lead-out at 79:59:74),
// 4.7 GB DVDs, 25 GB BDs, 15 GB HD DVDs.
constexpr ProfileInfo kProfiles[] = {
    {kProfileCdRom, "CD-ROM", MF::Cd, RK::ReadOnly, false, false, 359849, 1, 7, 0, 176, 48},
    {kProfileCdR, "CD-R", MF::Cd, RK::Sequential, false, false, 359849, 1, 7, 0, 176, 48},
    {kProfileCdRw, "CD-RW", MF::Cd, RK::Sequential, true, false, 359849, 1, 7, 0, 176, 24},
    {kProfileDvdRom, "DVD-ROM", MF::Dvd, RK::ReadOnly, false, false, 2298496, 16, 0, 0, 1385, 16},
    {kProfileDvdR, "DVD-R", MF::Dvd, RK::Sequential, false, false, 2298496, 16, 0, 2, 1385, 16},
    {kProfileDvdRam, "DVD-RAM", MF::Dvd, RK::Random, true, true, 2236704, 16, 0, 1, 1385, 5},
    {kProfileDvdRwRestricted, "DVD-RW", MF::Dvd, RK::RestrictedOverwrite, true, false, 2297888,
     16, 0, 3, 1385, 6},
    {kProfileDvdRwSequential, "DVD-RW", MF::Dvd, RK::Sequential, true, false, 2297888, 16, 0, 3,
     1385, 6},
    {kProfileDvdRDl, "DVD-R DL", MF::Dvd, RK::Sequential, false, false, 4171712, 16, 0, 2, 1385,
     8},
    {kProfileDvdRDlJump, "DVD-R DL", MF::Dvd, RK::Sequential, false, false, 4171712, 16, 0, 2,
     1385, 8},
    {kProfileDvdPlusRw, "DVD+RW", MF::Dvd, RK::Random, true, true, 2295104, 16, 0, 9, 1385, 8},
    {kProfileDvdPlusR, "DVD+R", MF::Dvd, RK::Sequential, false, false, 2295104, 16, 0, 10, 1385,
     16},
    {kProfileDdcdRom, "DDCD-ROM", MF::Ddcd, RK::ReadOnly, false, false, 719699, 1, 7, 0, 176, 16},
    {kProfileDdcdR, "DDCD-R", MF::Ddcd, RK::Sequential, false, false, 719699, 1, 7, 0, 176, 16},
    {kProfileDdcdRw, "DDCD-RW", MF::Ddcd, RK::Sequential, true, false, 719699, 1, 7, 0, 176, 12},
    {kProfileDvdPlusRDl, "DVD+R DL", MF::Dvd, RK::Sequential, false, false, 4173824, 16, 0, 14,
     1385, 8},
    {kProfileBdRom, "BD-ROM", MF::Bd, RK::ReadOnly, false, false, 12219392, 32, 0, 0, 4495, 12},
    {kProfileBdRSrm, "BD-R", MF::Bd, RK::Sequential, false, false, 12219392, 32, 0, 0, 4495, 12},
    {kProfileBdRRrm, "BD-R", MF::Bd, RK::RandomWriteOnce, false, false, 12219392, 32, 0, 0, 4495,
     12},
    {kProfileBdRe, "BD-RE", MF::Bd, RK::Random, true, true, 12219392, 32, 0, 0, 4495, 2},
    {kProfileHdDvdRom, "HD DVD-ROM", MF::HdDvd, RK::ReadOnly, false, false, 7341056, 32, 0, 4,
     4500, 2},
    {kProfileHdDvdR, "HD DVD-R", MF::HdDvd, RK::Sequential, false, false, 7341056, 32, 0, 6, 4500,
     2},
    {kProfileHdDvdRam, "HD DVD-RAM", MF::HdDvd, RK::Random, true, true, 9781248, 32, 0, 5, 4500,
     2},
    {kProfileHdDvdRw, "HD DVD-RW", MF::HdDvd, RK::Random, true, true, 7341056, 32, 0, 5, 4500, 1},
};

}  // namespace

// Scans the table in order and hands back a pointer to the row itself, not a copy. The table has
// static storage, so the pointer stays valid and can be compared by address, as ProfileNames does.
// An unknown number gives null.
const ProfileInfo* FindProfile(uint16_t Number) {
  for (const ProfileInfo& P : kProfiles)
    if (P.Number == Number) return &P;
  return nullptr;
}

// Matches a whole name without regard to letter case. Three names have two rows and the first one
// wins: "dvd-rw" finds kProfileDvdRwRestricted, "DVD-R DL" finds kProfileDvdRDl and "BD-R" finds
// kProfileBdRSrm.
const ProfileInfo* FindProfileByName(const std::string& Name) {
  for (const ProfileInfo& P : kProfiles) {
    std::string n = P.Name;
    // The sizes must agree before std::equal runs, because it reads n.size() characters from Name
    // whatever its length. Without the test, "DVD-R DL" would match the earlier "DVD-R" row on its
    // first five characters.
    if (n.size() == Name.size() &&
        std::equal(n.begin(), n.end(), Name.begin(), [](char a, char b) {
          // toupper is undefined for negative values other than EOF, so a plain char has to pass
          // through unsigned char first.
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return &P;
  }
  return nullptr;
}

// Joins the names in table order. The 24 rows give 21 names: the second rows of DVD-RW, DVD-R DL
// and BD-R look up to the first row's address and are skipped.
std::string ProfileNames() {
  std::string names;
  for (const ProfileInfo& P : kProfiles) {
    if (FindProfileByName(P.Name) != &P) continue;  // a name with two profiles once
    names += (names.empty() ? "" : ", ") + std::string(P.Name);
  }
  return names;
}

}  // namespace storage
