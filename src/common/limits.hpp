// What a hostile input may cost: YAML documents whose aliases multiply them, and zip
// packages (workbooks, decks) whose members unpack to far more than the file's size.
#pragma once

#include "common/core.hpp"

namespace tp {

// A YAML document may use its aliases at most this often, and expand through them to at
// most this much text.
constexpr long long kYamlMaxAliases = 1000;
constexpr long long kYamlMaxExpandedBytes = 10LL * 1024 * 1024;

// yaml.safe_load(text), refusing with ValueError a document that uses more aliases, expands
// further through them than the limits above allow, or refers to itself. Needs the GIL.
py::object yaml_safe_load(const std::string& text);

// The members of a workbook or deck may unpack to at most this much in total, and a member
// of more than kPackageRatioFloor bytes may unpack to at most kPackageMaxRatio times its
// packed size.
constexpr long long kPackageMaxBytes = 1024LL * 1024 * 1024;
constexpr long long kPackageMaxRatio = 100;
constexpr long long kPackageRatioFloor = 1024LL * 1024;

// Checks the members of a zip package before it is opened; ValueError naming the file and
// the limit it passes. A file that is no zip archive is left to its reader. Needs the GIL.
void check_zip_package(const std::string& path);
// The same check on a package already open (a zipfile.ZipFile); path names it in messages.
// Needs the GIL and the archive open.
void check_zip_members(const py::object& archive, const std::string& path);

}  // namespace tp
