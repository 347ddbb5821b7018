// Legacy .xls workbooks (a BIFF8 workbook stream inside a compound file, OLE2), checked before
// python-calamine reads them. calamine reads such a file whole by its own tables: a sector chain
// that runs in a loop grows without end, and a sheet whose stated size or cells reach far
// outside a sheet makes it ask for gigabytes at once. Either aborts the process ("memory
// allocation of ... bytes failed"), which no caller can catch. The check reads the header, the
// sector tables (DIFAT, FAT, mini FAT), the directory and the chains calamine follows, then the
// records of the workbook stream that size what calamine sets up for each sheet, all against the
// file's real size, and names what is wrong.
#pragma once

#include <string>
#include <string_view>

namespace tp {

// What is wrong with a legacy workbook, said of the file ("the file is damaged: the sector chain
// of its directory runs in a loop", "looks like a workbook bomb and is not opened: ..."), or ""
// when calamine may read it (what the check does not reach, such as a file that is no compound
// file at all, is left to calamine's own messages). `file` holds the whole file. Plain C++ (no
// GIL needed); time and memory follow the file's size.
std::string legacy_workbook_problem(std::string_view file);

}  // namespace tp
