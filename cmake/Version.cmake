# The version of the system: one text for every deliverable's version resource (and for anything
# that reports the version), set here only.
set(ZEV_VERSION_TEXT "9.10.76a")
set(ZEV_PRODUCT_NAME "ZEV")
set(ZEV_COMPANY_NAME "Korvane")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zev_version.h.in ${CMAKE_BINARY_DIR}/generated/zev_version.h @ONLY)
set(ZEV_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
