// The node table's lock for the span of one public operation. Operations nest (the semaphore
// is recursive); the volume hears that the queue became busy once the outermost one is done.
#pragma once
#include <udf/node_table.h>

namespace udf {

class TableLock {
 public:
  explicit TableLock(NodeTable* Table);
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  NodeTable* Table_;
};

}  // namespace udf
