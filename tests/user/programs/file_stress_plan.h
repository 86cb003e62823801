// The work of one program in the file stress test, made from a seed: the program carries it out
// through its file calls and the test replays it into a model of what the files must hold.
// Each program works on files of its own ("p<N>-<slot>") in one shared folder, so the programs
// meet in the folder, the file system's tables and its locks, while each file's final bytes
// depend on one program only.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace stress {

constexpr int kSlots = 6;              // files each program juggles
constexpr uint32_t kMaxSize = 48 * 1024;  // a file's largest size, odd sizes included

enum class Kind { Rewrite, WriteAt, Truncate, Delete, Rename };

struct Step {
  Kind What;
  int Slot;        // the file the step works on
  int OtherSlot;   // Rename: the new name's slot
  uint32_t Offset;  // WriteAt: where; Truncate: the new size
  uint32_t Size;    // Rewrite and WriteAt: how many bytes
  uint32_t DataSeed;
};

// A small generator of our own, so that program and test agree on every platform.
struct Random {
  uint64_t State;
  uint32_t Next() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(State >> 33);
  }
  uint32_t Below(uint32_t Limit) { return Next() % Limit; }
};

// The byte at Index of data made from Seed.
inline char DataByte(uint32_t Seed, uint32_t Index) {
  uint32_t x = (Seed ^ (Index * 2654435761u)) + Index;
  return static_cast<char>(x ^ (x >> 13) ^ (x >> 7));
}

inline std::string FileName(int Program, int Slot) { return "p" + std::to_string(Program) + "-" + std::to_string(Slot); }

// What the files hold after Steps of the plan: name -> bytes. Steps on a file that does not
// exist (write, truncate, delete, rename) or a rename onto an existing name are skipped, by
// the program as by the model.
using Model = std::map<std::string, std::string>;

// Calls Apply(step) for each step the plan holds, with the model as it stands before the step.
template <typename Apply>
void Walk(int Program, uint32_t Seed, int Steps, Model* Files, Apply Do) {
  Random r{Seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(Program)};
  for (int i = 0; i < Steps; ++i) {
    Step s{};
    s.What = static_cast<Kind>(r.Below(5));
    s.Slot = static_cast<int>(r.Below(kSlots));
    s.OtherSlot = static_cast<int>(r.Below(kSlots));
    s.Offset = r.Below(kMaxSize);
    s.Size = r.Below(kMaxSize / 2) + 1;
    s.DataSeed = r.Next();
    const std::string name = FileName(Program, s.Slot), other = FileName(Program, s.OtherSlot);
    auto it = Files->find(name);
    const bool exists = it != Files->end();
    if (s.What != Kind::Rewrite && !exists) continue;
    if (s.What == Kind::Rename && Files->count(other)) continue;
    if (!Do(s, name, other)) return;
    switch (s.What) {
      case Kind::Rewrite: {
        std::string& data = (*Files)[name];
        data.resize(s.Size);
        for (uint32_t j = 0; j < s.Size; ++j) data[j] = DataByte(s.DataSeed, j);
        break;
      }
      case Kind::WriteAt: {
        std::string& data = it->second;
        if (data.size() < s.Offset + s.Size) data.resize(s.Offset + s.Size, '\0');
        for (uint32_t j = 0; j < s.Size; ++j) data[s.Offset + j] = DataByte(s.DataSeed, j);
        break;
      }
      case Kind::Truncate:
        it->second.resize(s.Offset, '\0');
        break;
      case Kind::Delete:
        Files->erase(it);
        break;
      case Kind::Rename: {
        std::string data = std::move(it->second);
        Files->erase(it);
        (*Files)[other] = std::move(data);
        break;
      }
    }
  }
}

}  // namespace stress
