// The write-once formatter's view of a medium: which media it claims, reads and appends to.
#include <gtest/gtest.h>

#include <fscore/status.h>

#include "driver/medium_class.h"

namespace {

using udfa::ClassifyMedium;
using udfa::MediumClass;

// Status bits combine by OR, so a case below adds a bit with | or takes one away with & ~.
constexpr ULONGLONG kFormatted = S1_PHYSMOUNTED | S1_PHYSFORMATTED | S1_FIXEDCAPACITY;
// The starting point for most cases: each changes at most two bits of it, so a failure points at
// the bit that decided the answer.
constexpr ULONGLONG kOpenDiscR = kFormatted | S1_PHYSREADABLE | S1_PHYSWRITABLE | S1_OPTICAL_WRITEONCE | S1_SESSIONS;

// Expected is filled by position in the order MediumClass declares its members, so reordering them
// there would shift the meaning of every row.
struct MediumCase {
  // Printed on failure, because the suite has no name generator and gtest numbers the cases from
  // 0.
  const char* What;
  ULONGLONG Status1;
  bool AllowWrite;
  MediumClass Expected;
};

class MediumClassTest : public testing::TestWithParam<MediumCase> {};

TEST_P(MediumClassTest, AnswersAsTheStatusSays) {
  const MediumCase& c = GetParam();
  MediumClass got = ClassifyMedium(c.Status1, c.AllowWrite);
  // EXPECT rather than ASSERT, so one run shows every field that differs.
  EXPECT_EQ(c.Expected.WriteOnceMedium, got.WriteOnceMedium) << c.What;
  EXPECT_EQ(c.Expected.HasSessions, got.HasSessions) << c.What;
  EXPECT_EQ(c.Expected.Readable, got.Readable) << c.What;
  EXPECT_EQ(c.Expected.Appendable, got.Appendable) << c.What;
  EXPECT_EQ(c.Expected.NeedsInitialisation, got.NeedsInitialisation) << c.What;
}

// A set bit alone does not settle an answer: the rewritable disc keeps S1_OPTICAL_WRITEONCE yet is
// not claimed, and without S1_FIXEDCAPACITY a disc with S1_PHYSREADABLE still counts as
// unreadable.
INSTANTIATE_TEST_SUITE_P(
    Media, MediumClassTest,
    testing::Values(
        MediumCase{"an open CD-R", kOpenDiscR, true, {true, true, true, true, false}},
        MediumCase{"writing not allowed", kOpenDiscR, false, {true, true, true, false, false}},
        MediumCase{"write-protected", kOpenDiscR | S1_WRITEPROTECTED, true, {true, true, true, false, false}},
        MediumCase{"finalised", kOpenDiscR & ~S1_PHYSWRITABLE, true, {true, true, true, false, false}},
        MediumCase{"a rewritable disc that also says write-once",
                   kOpenDiscR | S1_OPTICAL_REWRITABLE, true, {false, true, true, false, false}},
        MediumCase{"formattable write-once (restricted overwrite)",
                   kOpenDiscR | S1_PHYSFORMATTABLE | S1_WRITEONCE, true, {true, true, true, false, false}},
        MediumCase{"capacity not fixed yet", kOpenDiscR & ~S1_FIXEDCAPACITY, true, {true, true, false, false, false}},
        MediumCase{"needs initialising",
                   S1_PHYSMOUNTED | S1_PHYSFORMATTABLE | S1_DUALDENSITY | S1_OPTICAL_WRITEONCE, true,
                   {true, false, false, false, true}},
        MediumCase{"no medium", 0, true, {false, false, false, false, false}}));

}  // namespace
