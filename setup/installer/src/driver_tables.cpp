/*
 * Holds the driver lists of the install pass as constant data and hands each one out as a pointer
 * with a row count. Nothing is computed or allocated: the getters wrap static arrays, so a
 * returned table stays valid while the module is loaded and the caller frees nothing. Some file
 * names stand in both a current and an older table, where the folder kind and path tell the rows
 * apart.
 */
#include "driver_tables.h"

#include <setup/setup_engine.h>

namespace {

// An S row carries the Drivers sub-folder in its file text, while a C row gives the bare file
// name.
constexpr int S = kFolderSystem;
constexpr int C = kFolderComponent;
// Windows service load order groups: a changed spelling would name another group and lose the
// driver its place in the order.
constexpr char kBase[] = "Base";
constexpr char kFileSystem[] = "File system";
constexpr char kFilter[] = "Filter";
constexpr char kCdRomClass[] = "SCSI CDROM Class";

// The values follow the fields of DriverRow: the first row has Start 1, Type 2, group Base and tag
// 4, and is counted in SharedDLLs. A row that leaves out the last value is not optional.
constexpr DriverRow kNtBase[] = {
    {S, "Drivers\\ZEVRTL_M.SYS", 1, 2, kBase, 4, true},
    {S, "Drivers\\ZEVDResM.SYS", 2, 2, kBase, 7, false, true},
};

constexpr DriverRow kNt5Core[] = {
    {S, "Drivers\\ZEVCDBHM.SYS", 0, 1, kFilter, 1, true},
    {S, "Drivers\\ZEVIFS_M.SYS", 2, 2, kBase, 8, false},
    {S, "Drivers\\ZEVPoolM.SYS", 2, 2, kBase, 8, false},
    {S, "Drivers\\ZEVOPIOM.SYS", 2, 2, kBase, 8, false},
    {S, "Drivers\\ZEVBOIOM.SYS", 2, 2, kFileSystem, 0, false},
};

constexpr DriverRow kNt5FileSystem[] = {
    {S, "Drivers\\ZEVUDF_M.SYS", 2, 2, kFileSystem, 0, false},
    {S, "Drivers\\ZEVUDFAM.SYS", 2, 2, kFileSystem, 0, false},
    {S, "Drivers\\ZEVBMFSM.SYS", 2, 2, kFileSystem, 0, false, true},
};

// The rows from ZEVIFS_M.SYS on repeat file names of the current NT 5 and base tables, but in the
// component folder. With S and the Drivers path they would name the current drivers' files in a
// list meant for removal.
constexpr DriverRow kNt5Older[] = {
    {S, "Drivers\\ZEVRTL_N.SYS", 1, 2, kBase, 4, true},
    {C, "ZEVDResN.SYS", 2, 2, kBase, 7, false},
    {S, "Drivers\\BQCDBHK5.SYS", 1, 2, kFilter, 1, true},
    {C, "MEKNIFS.SYS", 2, 2, kBase, 8, false},
    {C, "MEKNPool.SYS", 2, 2, kBase, 8, false},
    {C, "MEKNOPIO.SYS", 2, 2, kBase, 8, false},
    {C, "MEKNBOIO.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEKNCOFS.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEKNDRCT.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEKNUDF.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEKNUDFA.SYS", 2, 2, kFileSystem, 0, false},
    {C, "ZEVIFS_M.SYS", 2, 2, kBase, 8, false},
    {C, "ZEVPoolM.SYS", 2, 2, kBase, 8, false},
    {C, "ZEVOPIOM.SYS", 2, 2, kBase, 8, false},
    {C, "ZEVBOIOM.SYS", 2, 2, kFileSystem, 0, false},
    {C, "ZEVUDF_M.SYS", 2, 2, kFileSystem, 0, false},
    {C, "ZEVUDFAM.SYS", 2, 2, kFileSystem, 0, false},
    {C, "ZEVBMFSM.SYS", 2, 2, kFileSystem, 0, false},
    {C, "ZEVDResM.SYS", 2, 2, kBase, 7, false},
};

// The closing row is the only one here outside the component folder.
constexpr DriverRow kNt4Older[] = {
    {C, "ZEVIFS_M.SYS", 2, 2, kBase, 8, false},    {C, "ZEVPoolM.SYS", 2, 2, kBase, 8, false},
    {C, "ZEVOPIOM.SYS", 2, 2, kBase, 8, false},    {C, "ZEVBOIOM.SYS", 2, 2, kFileSystem, 0, false},
    {C, "ZEVUDF_M.SYS", 2, 2, kFileSystem, 0, false}, {C, "ZEVUDFAM.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEKNIFS.SYS", 2, 2, kBase, 8, false},     {C, "MEKNPool.SYS", 2, 2, kBase, 8, false},
    {C, "MEKNOPIO.SYS", 2, 2, kBase, 8, false},    {C, "MEKNBOIO.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEKNCOFS.SYS", 2, 2, kFileSystem, 0, false}, {C, "MEKNDRCT.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEKNUDF.SYS", 2, 2, kFileSystem, 0, false},  {C, "MEKNUDFA.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEK4COFS.SYS", 2, 2, kFileSystem, 0, false}, {C, "MEK4DRCT.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEK4Pool.SYS", 2, 2, kBase, 8, false},    {C, "MEK4OPIO.SYS", 2, 2, kBase, 8, false},
    {C, "MEK4BOIO.SYS", 2, 2, kFileSystem, 0, false}, {C, "MEK4UDF.SYS", 2, 2, kFileSystem, 0, false},
    {C, "MEK4UDFA.SYS", 2, 2, kFileSystem, 0, false}, {S, "Drivers\\BQCDBHK4.SYS", 0, 2, kCdRomClass, 1, false},
};

constexpr DriverRow kNt4[] = {
    {C, "ZEVPoolN.SYS", 2, 2, kBase, 8, false},       {C, "ZEVOPION.SYS", 2, 2, kBase, 8, false},
    {C, "ZEVBOION.SYS", 2, 2, kFileSystem, 0, false}, {C, "ZEVUDF_N.SYS", 2, 2, kFileSystem, 0, false},
    {C, "ZEVUDFAN.SYS", 2, 2, kFileSystem, 0, false}, {S, "Drivers\\ZEVCDBHN.SYS", 0, 2, kCdRomClass, 1, false},
};

// These rows belong to no load order group, so their group is null and their tag 0.
constexpr DriverRow kNtTape[] = {
    {C, "MEKNDOFS.SYS", 2, 2, nullptr, 0, false}, {C, "MEKNBTIO.SYS", 2, 2, nullptr, 0, false},
    {C, "MEKNQ113.SYS", 2, 2, nullptr, 0, false}, {C, "MEKNTPIO.SYS", 2, 2, nullptr, 0, false},
    {C, "MEKNWTDC.SYS", 2, 2, nullptr, 0, false},
};

// N is deduced from the array, so the count follows when a row is added or removed: kNt5Core gives
// 5. The parameter must stay a reference to an array, since a plain pointer has no length to
// deduce.
template <size_t N>
DriverTable Table(const DriverRow (&Rows)[N]) {
  return {Rows, N};
}

}  // namespace

DriverTable NtBaseDrivers() { return Table(kNtBase); }
DriverTable Nt5CoreDrivers() { return Table(kNt5Core); }
DriverTable Nt5FileSystemDrivers() { return Table(kNt5FileSystem); }
DriverTable Nt5OlderDrivers() { return Table(kNt5Older); }
DriverTable Nt4OlderDrivers() { return Table(kNt4Older); }
DriverTable Nt4Drivers() { return Table(kNt4); }
DriverTable NtTapeDrivers() { return Table(kNtTape); }
