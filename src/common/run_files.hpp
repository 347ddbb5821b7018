// What a run writes never replaces what it reads. Every tool registers the files of one run,
// each under the words that name it for the user ("the setting 'output_file'", "the receipt
// 'a.pdf' (setting 'input_folder')"): the files it reads (the configuration, the inputs, the
// documents, the receipts under their old and new names) and the files it will write, rename
// or remove. Before anything is touched the run checks them: an output that is the same file as
// another registered file, known by identity (the same file on disk; for one that does not
// exist yet, the file its path reaches once the folders it names are made: the same names
// under the same existing folder, "out/new/../a.xlsx" being "out/a.xlsx") and not by its
// spelling, refuses the run with a ValueError that names both. An output the run finds only
// as it goes is checked the same way before it is written.
#pragma once

#include <string>
#include <vector>

#include "common/core.hpp"

namespace tp {

class RunFiles {
 public:
  // The files of the run now starting. A set made while another one is open (the command's,
  // which holds the configuration file) starts with the files of that one. Needs nothing.
  RunFiles();
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // A file the run reads; a file it writes, replaces, renames or removes. An empty path is no
  // file. Need nothing.
  void reads(const std::string& path, std::string what);
  void writes(const std::string& path, std::string what);

  // Refuses (ValueError, naming both) the first output that is the same file as another
  // registered file; two registrations of one file under the same words are one. Needs the GIL.
  void check() const;
  // The same for one more output, found as the run goes; it is registered when it passes.
  // Needs the GIL.
  void check_write(const std::string& path, const std::string& what);

  // The set of the run now gathering its files (the innermost one alive), or null outside a
  // run: a step that finds an output as it goes (a crop, a picture a page embeds) registers it
  // there. Needs nothing.
  static RunFiles* current();

  // Whether two paths are one file: the same file on disk (links followed, letter case as the
  // file system sees it), or, for a path that does not exist yet, the same names under the
  // same existing folder once the ".." after a folder not made yet have stepped back. Needs
  // the GIL.
  static bool same_file(const std::string& a, const std::string& b);

 private:
  struct Entry {
    std::string path, what;
    bool output;
  };
  static std::string clash(const Entry& output, const Entry& other);
  std::vector<Entry> entries_;
  RunFiles* outer_;
};

}  // namespace tp
