// What a hostile input may cost: YAML documents whose aliases multiply them, and zip
// packages (workbooks, decks) whose members unpack to far more than the file's size.
#pragma once

#include "common/core.hpp"

namespace tp {

// A whole number with its thousands set apart ("1,024"), and a size in whole megabytes ("1,024 MB").
std::string thousands(long long n);
std::string megabytes(long long bytes);

// A YAML document may use its aliases at most this often, and expand through them to at
// most this much text.
constexpr long long kYamlMaxAliases = 1000;
constexpr long long kYamlMaxExpandedBytes = 10LL * 1024 * 1024;

// yaml.safe_load(text), refusing with ValueError a document that uses more aliases, expands
// further through them than the limits above allow, or refers to itself; check (when given)
// sees the composed document's root node first and may refuse it too. Needs the GIL.
py::object yaml_safe_load(const std::string& text, void (*check)(const py::handle& node) = nullptr);

// The members of a workbook or deck may unpack to at most this much in total. The zip
// directory's sizes are checked before anything is unpacked (zipfile never unpacks a member
// beyond its declared size), and a reader that unpacks counts what it really gets against
// the same limit. A member's ratio alone refuses nothing: real workbooks of repeated text
// pack 120:1 and more.
constexpr unsigned long long kPackageMaxBytes = 1024ULL * 1024 * 1024;
// What deflate can give at most for its packed bytes (1,032:1, and a little for the headers).
constexpr unsigned long long kDeflateMaxRatio = 1032;
constexpr unsigned long long kDeflateSlack = 64 * 1024;

// Why a package is refused as a zip bomb ("its members unpack to more than 1,024 MB in total").
std::string zip_bomb_reason();

// Checks the members of a zip package before it is opened; ValueError naming the file and
// the limit it passes, or saying it is damaged (sizes no file has). A file that is no zip archive is left to its
// reader. Needs the GIL.
void check_zip_package(const std::string& path);
// The same check on a package already open (a zipfile.ZipFile); path names it in messages.
// Needs the GIL and the archive open.
void check_zip_members(const py::object& archive, const std::string& path);
// What is wrong with the members of an open package, said of the file ("is damaged: its
// member 'x' ...", "looks like a zip bomb and is not opened: ..."), or "" when nothing is.
// Needs the GIL and the archive open.
std::string zip_members_problem(const py::object& archive);

}  // namespace tp
