// Raised statuses. A status raised with ExRaiseStatus travels as a C++ exception of type
// NtStatusException up to the dispatcher that handles it; the handler's filter sees the
// exception record, as a structured-exception filter would. Nothing raised may leave a driver
// through an export: the raising driver catches what it raises.
#pragma once
#include "types.h"

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE 0x1
#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

struct EXCEPTION_RECORD {
  NTSTATUS ExceptionCode;
  ULONG ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  ULONG NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
typedef EXCEPTION_RECORD* PEXCEPTION_RECORD;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PVOID ContextRecord;  // no processor context in the stand-in: null
};
typedef EXCEPTION_POINTERS* PEXCEPTION_POINTERS;

// What ExRaiseStatus and ExRaiseException throw. Copyable; the pointers refer to the copy.
class __attribute__((visibility("default"))) NtStatusException {
 public:
  explicit NtStatusException(const EXCEPTION_RECORD& Record) : Record_(Record) {}
  NtStatusException(const NtStatusException& Other) : Record_(Other.Record_) {}
  NtStatusException& operator=(const NtStatusException& Other) {
    Record_ = Other.Record_;
    return *this;
  }
  NTSTATUS Status() const { return Record_.ExceptionCode; }
  const EXCEPTION_RECORD& Record() const { return Record_; }
  // For filters written as (IrpContext, ExceptionPointers).
  EXCEPTION_POINTERS Pointers() { return EXCEPTION_POINTERS{&Record_, nullptr}; }

 private:
  EXCEPTION_RECORD Record_;
};

NTKERNELAPI __attribute__((noreturn)) VOID ExRaiseStatus(NTSTATUS Status);
NTKERNELAPI __attribute__((noreturn)) VOID ExRaiseException(PEXCEPTION_RECORD ExceptionRecord);
