// The paged stream and the record store against simple models, under random edits across page
// boundaries, and unchanged after a failed allocation.
#include <gtest/gtest.h>
#include <nt/testhooks.h>
#include <udf/page_stream.h>

#include <array>
#include <random>
#include <vector>

#include "layer_context.h"

namespace udf {
namespace {

constexpr ULONG kPage = kStreamPageSize;
constexpr ULONG kPagePoolTag = TAG4('R', 't', 'L', 'd');

// Every test must give back every page and table it took.
class PagedStores : public test::LayerContextTest {
 protected:
  void TearDown() override {
    LayerContextTest::TearDown();
    EXPECT_EQ(NtPoolOutstanding(kPagePoolTag), 0);
  }
};

std::vector<UCHAR> Pattern(ULONG Length, ULONG Seed) {
  std::vector<UCHAR> bytes(Length);
  for (ULONG i = 0; i < Length; i++) bytes[i] = UCHAR(Seed * 31 + i * 7 + (i >> 8));
  return bytes;
}

std::vector<UCHAR> Contents(PageStream& S) {
  std::vector<UCHAR> out(S.Length());
  S.Read(0, out.data(), ULONG(out.size()));
  return out;
}

TEST_F(PagedStores, InsertAtTheEndOfAFullPageStartsANewPage) {
  PageStream s;
  std::vector<UCHAR> full = Pattern(kPage, 1);
  ASSERT_TRUE(s.Insert(0, full.data(), kPage));
  ASSERT_EQ(s.PageCount(), 1u);
  ASSERT_TRUE(s.Insert(kPage, full.data(), 10));
  ASSERT_EQ(s.PageCount(), 2u);
  EXPECT_EQ(s.PageUsed(0), kPage);
  EXPECT_EQ(s.PageUsed(1), 10u);
}

TEST_F(PagedStores, DeleteAcrossThreePagesKeepsHeadAndTailAndFreesTheRest) {
  PageStream s;
  std::vector<UCHAR> model = Pattern(3 * kPage, 2);
  ASSERT_TRUE(s.Insert(0, model.data(), ULONG(model.size())));
  ASSERT_EQ(s.PageCount(), 3u);
  // From 1000 in the first page to 500 in the third: 3596 tail bytes follow, 3096 fit after the
  // head of page one, 500 go to the start of page two, page three is freed.
  s.Delete(1000, 2 * kPage - 500);
  model.erase(model.begin() + 1000, model.begin() + 1000 + (2 * kPage - 500));
  ASSERT_EQ(s.PageCount(), 2u);
  EXPECT_EQ(s.PageUsed(0), kPage);
  EXPECT_EQ(s.PageUsed(1), 500u);
  EXPECT_EQ(Contents(s), model);
}

TEST_F(PagedStores, ReadPastTheEndZeroFillsAndOverwriteKeepsTheLength) {
  PageStream s;
  std::vector<UCHAR> bytes = Pattern(6000, 3);
  ASSERT_TRUE(s.Insert(0, bytes.data(), 6000));
  std::vector<UCHAR> out(100, 0xEE);
  s.Read(5950, out.data(), 100);
  EXPECT_EQ(std::vector<UCHAR>(out.begin(), out.begin() + 50), std::vector<UCHAR>(bytes.begin() + 5950, bytes.end()));
  EXPECT_EQ(std::vector<UCHAR>(out.begin() + 50, out.end()), std::vector<UCHAR>(50, 0));
  s.Overwrite(4000, nullptr, 5000);  // clipped at the end
  EXPECT_EQ(s.Length(), 6000u);
  std::vector<UCHAR> expected = bytes;
  std::fill(expected.begin() + 4000, expected.end(), 0);
  EXPECT_EQ(Contents(s), expected);
  EXPECT_FALSE(s.Insert(6001, bytes.data(), 1));  // past the end
}

TEST_F(PagedStores, RandomEditsMatchAByteModel) {
  std::mt19937 random(1234);
  PageStream s;
  std::vector<UCHAR> model;
  for (int step = 0; step < 3000; step++) {
    ULONG length = ULONG(model.size());
    ULONG size = random() % 3 == 0 ? random() % (3 * kPage) : random() % 64;
    ULONG at = length ? random() % (length + 1) : 0;
    // Half the edits gather near the start, a third of the way in and the end, as a folder's
    // record and new records at the end are edited over and over.
    if (random() % 2) {
      ULONG spot = std::array<ULONG, 3>{0, length / 3, length}[random() % 3];
      ULONG jitter = random() % 200;
      at = spot == length ? (length > jitter ? length - jitter : 0) : std::min(spot + jitter, length);
    }
    switch (random() % 4) {
      case 0:
      case 1: {
        std::vector<UCHAR> bytes = Pattern(size, step);
        bool zeros = random() % 5 == 0;  // no source: zeros go in
        if (zeros) std::fill(bytes.begin(), bytes.end(), 0);
        ASSERT_TRUE(s.Insert(at, zeros ? nullptr : bytes.data(), size));
        model.insert(model.begin() + at, bytes.begin(), bytes.end());
        break;
      }
      case 2: {
        s.Delete(at, size);
        ULONG n = std::min<ULONG>(size, length - at);
        model.erase(model.begin() + at, model.begin() + at + n);
        break;
      }
      case 3: {
        std::vector<UCHAR> bytes = Pattern(size, step + 7);
        s.Overwrite(at, bytes.data(), size);
        ULONG n = std::min<ULONG>(size, length - at);
        std::copy(bytes.begin(), bytes.begin() + n, model.begin() + at);
        break;
      }
    }
    ASSERT_EQ(s.Length(), model.size()) << step;
    // A window anywhere: the page ends an edit left behind must still place every offset.
    if (!model.empty()) {
      ULONG from = random() % ULONG(model.size());
      ULONG n = std::min<ULONG>(random() % (2 * kPage), ULONG(model.size()) - from);
      std::vector<UCHAR> window(n);
      s.Read(from, window.data(), n);
      ASSERT_TRUE(std::equal(window.begin(), window.end(), model.begin() + from)) << step;
    }
    if (step % 97 == 0) {
      ASSERT_EQ(Contents(s), model) << step;
    }
  }
  EXPECT_EQ(Contents(s), model);
}

TEST_F(PagedStores, FailedInsertLeavesTheStreamUnchanged) {
  PageStream s;
  std::vector<UCHAR> bytes = Pattern(5 * kPage + 123, 4);
  ASSERT_TRUE(s.Insert(0, bytes.data(), ULONG(bytes.size())));
  for (LONG failAt = 1; failAt <= 4; failAt++) {
    NtPoolFailAfter(kPagePoolTag, failAt);
    EXPECT_FALSE(s.Insert(3000, bytes.data(), 4 * kPage)) << failAt;
    NtPoolFailAfter(0, 0);
    EXPECT_EQ(Contents(s), bytes) << failAt;
  }
}

// A record model: one byte vector per record.
TEST_F(PagedStores, RecordStoreMatchesAModelUnderRandomEdits) {
  std::mt19937 random(99);
  RecordStore store;
  std::vector<std::vector<UCHAR>> model;
  for (int step = 0; step < 4000; step++) {
    if (model.empty() || random() % 10 == 0) {
      ASSERT_TRUE(store.AppendRecord());
      model.emplace_back();
      continue;
    }
    ULONG r = random() % model.size();
    std::vector<UCHAR>& m = model[r];
    ULONG length = ULONG(m.size());
    ULONG offset = random() % (length + 8);  // sometimes past the end
    ULONG size = random() % 7 == 0 ? random() % (2 * kPage) : random() % 40;
    std::vector<UCHAR> bytes = Pattern(size, step);
    switch (random() % 5) {
      case 0:
        if (offset <= length) {
          ASSERT_TRUE(store.InsertBytes(r, offset, bytes.data(), size));
          m.insert(m.begin() + offset, bytes.begin(), bytes.end());
        } else {
          EXPECT_FALSE(store.InsertBytes(r, offset, bytes.data(), size));
        }
        break;
      case 1:
        store.WriteBytes(r, offset, bytes.data(), size);
        if (offset <= length) std::copy(bytes.begin(), bytes.begin() + std::min(size, length - offset), m.begin() + offset);
        break;
      case 2:
        store.DeleteBytes(r, offset, size);
        if (offset <= length) m.erase(m.begin() + offset, m.begin() + offset + std::min(size, length - offset));
        break;
      case 3:
        ASSERT_TRUE(store.ResizeRecord(r, size));
        m.resize(size, 0);
        break;
      case 4: {
        std::vector<UCHAR> out(size + 4, 0xEE);
        store.ReadBytes(r, offset, out.data(), size);
        ULONG n = offset <= length ? std::min(size, length - offset) : 0;
        for (ULONG i = 0; i < n; i++) ASSERT_EQ(out[i], m[offset + i]);
        for (ULONG i = n; i < out.size(); i++) ASSERT_EQ(out[i], 0xEE);  // the rest is untouched
        break;
      }
    }
    ASSERT_EQ(store.RecordLength(r), m.size());
  }
  for (ULONG r = 0; r < model.size(); r++) {
    std::vector<UCHAR> out(model[r].size());
    store.ReadBytes(r, 0, out.data(), ULONG(out.size()));
    ASSERT_EQ(out, model[r]) << r;
  }
}

// A folder's record at the front gains a child's number while each new child's record is
// appended and filled at the end, as creates in one folder do; now and then a child in the
// middle shrinks. Every record reads back as written.
TEST_F(PagedStores, AFolderRecordGrowingWhileChildrenAreAppendedReadsBack) {
  std::mt19937 random(5);
  RecordStore store;
  std::vector<std::vector<UCHAR>> model(1);
  ASSERT_TRUE(store.AppendRecord());
  for (ULONG child = 1; child <= 3000; child++) {
    ASSERT_TRUE(store.AppendRecord());
    model.push_back(Pattern(40 + random() % 60, child));
    ASSERT_TRUE(store.InsertBytes(child, 0, model[child].data(), ULONG(model[child].size())));
    ASSERT_TRUE(store.InsertBytes(0, ULONG(model[0].size()), &child, sizeof(child)));
    model[0].insert(model[0].end(), reinterpret_cast<UCHAR*>(&child), reinterpret_cast<UCHAR*>(&child + 1));
    if (child % 7 == 0) {
      ULONG r = 1 + random() % child;
      ULONG keep = ULONG(model[r].size()) / 2;
      store.DeleteBytes(r, keep, ULONG(model[r].size()));
      model[r].resize(keep);
    }
    ULONG probe = random() % ULONG(model.size());
    std::vector<UCHAR> out(model[probe].size());
    store.ReadBytes(probe, 0, out.data(), ULONG(out.size()));
    ASSERT_EQ(out, model[probe]) << child;
  }
  for (ULONG r = 0; r < model.size(); r++) {
    std::vector<UCHAR> out(model[r].size());
    store.ReadBytes(r, 0, out.data(), ULONG(out.size()));
    ASSERT_EQ(out, model[r]) << r;
  }
}

TEST_F(PagedStores, RecordEditsAreClippedToTheRecord) {
  RecordStore store;
  ASSERT_TRUE(store.AppendRecord());
  ASSERT_TRUE(store.AppendRecord());
  ASSERT_TRUE(store.ResizeRecord(0, 12));
  ASSERT_TRUE(store.InsertBytes(1, 0, "next", 4));
  const UCHAR eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  store.WriteBytes(0, 10, eight, 8);
  store.WriteBytes(0, 13, eight, 8);
  EXPECT_EQ(store.RecordLength(0), 12u);
  UCHAR out[16] = {};
  store.ReadBytes(0, 0, out, 16);
  EXPECT_EQ(out[10], 1);
  EXPECT_EQ(out[11], 2);
  EXPECT_EQ(out[12], 0);  // past the record: untouched
  char next[5] = {};
  store.ReadBytes(1, 0, next, 4);
  EXPECT_STREQ(next, "next");
  EXPECT_FALSE(store.ResizeRecord(2, 5));  // no such record
  EXPECT_EQ(store.RecordLength(2), 0u);
}

TEST_F(PagedStores, The1025thRecordGrowsTheIndexAndAFailedGrowthChangesNothing) {
  RecordStore store;
  for (ULONG i = 0; i < 1024; i++) {
    ASSERT_TRUE(store.AppendRecord());
    ASSERT_TRUE(store.ResizeRecord(i, i % 13));
  }
  EXPECT_EQ(store.IndexPages(), 1u);
  NtPoolFailAfter(kPagePoolTag, 1);
  EXPECT_FALSE(store.AppendRecord());
  NtPoolFailAfter(0, 0);
  EXPECT_EQ(store.RecordCount(), 1024u);
  ASSERT_TRUE(store.AppendRecord());
  EXPECT_EQ(store.IndexPages(), 2u);
  for (ULONG i = 0; i < 1024; i++) ASSERT_EQ(store.RecordLength(i), i % 13) << i;
  EXPECT_EQ(store.RecordLength(1024), 0u);
  // A failed growth of a record leaves it and its neighbours as they were.
  NtPoolFailAfter(kPagePoolTag, 1);
  EXPECT_FALSE(store.ResizeRecord(5, 3 * kPage));
  NtPoolFailAfter(kPagePoolTag, 2);
  EXPECT_FALSE(store.InsertBytes(5, 0, nullptr, 3 * kPage));
  NtPoolFailAfter(0, 0);
  EXPECT_EQ(store.RecordLength(5), 5u);
  EXPECT_EQ(store.RecordLength(6), 6u);
}

}  // namespace
}  // namespace udf
