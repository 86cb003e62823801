// A path argument of the file slots, built from a request's name as the core's bridge builds it.
#pragma once
#include <fscore/path_record.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

class SlotPath {
 public:
  explicit SlotPath(const std::u16string& Name) : record_(new PathRecord{}) {
    EXPECT_TRUE(ParsePathName(record_.get(), Name.c_str(), ULONG(Name.size() * sizeof(WCHAR))));
  }
  operator PathRecord*() const { return record_.get(); }

 private:
  std::unique_ptr<PathRecord> record_;
};
