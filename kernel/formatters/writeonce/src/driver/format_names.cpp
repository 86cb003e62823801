#include "driver/format_names.h"

#include <udf/format_names.h>

namespace udfa {

namespace {
// The name admits the request; the medium and the configuration choose the revision.
constexpr const CHAR* kAcceptedNames[] = {"UDF",     "UDF 1.50 R", "UDF 1.50", "UDF AO",
                                          "UDF2.00", "UDF2.01",    "UDF2.50",  "UDF2.60"};
constexpr CHAR kOfferedName[] = "UDF";
}  // namespace

bool IsAcceptedFormatName(const CHAR* Name) { return !Name || udf::FormatNameListed(Name, kAcceptedNames); }

VOID UdfaGetFormatName(ULONG, CHAR* Buffer, ULONG Size) { udf::CopyFormatName(kOfferedName, Buffer, Size); }

}  // namespace udfa
