// The runtime's exports of the ".KCF" scrambler, for the drivers that read the product's files.
#include <runtime/kcf.h>

UCHAR KcfDescramble(PUCHAR buffer, ULONG length) { return kcf::Descramble(buffer, length) ? 1 : 0; }

UCHAR KcfScramble(PUCHAR buffer, ULONG length) { return kcf::Scramble(buffer, length) ? 1 : 0; }

UCHAR KcfTransformWithSeed(const UCHAR* seed, PUCHAR buffer, ULONG length, UCHAR scramble) {
  return kcf::TransformWithSeed(seed, buffer, length, scramble != 0) ? 1 : 0;
}
