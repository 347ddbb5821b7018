// doc_shelf: an index page of document cards kept in step with the newest version of
// each file of the working folder, and an offline zip archive of those newest files.
#pragma once

#include "common/core.hpp"

#include <string>
#include <utility>
#include <vector>

namespace doc_shelf {

namespace py = pybind11;

inline constexpr const char* kModule = "tidepool.doc_shelf";
inline const tp::Logger log(kModule);

// The loaded module, for the constants a caller may have replaced (CARD_TEMPLATE, DOC_SITE_BASE_URL, ...).
inline py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

// ---- paths, taken apart with "/" as separator: "." and empty parts dropped, a leading
// "/" kept as a root part of its own, ".." kept.
std::vector<std::string> path_parts(const std::string& path);
std::string base_name(const std::string& path);
// The first `count` parts joined with "/" ("." when there are none).
std::string join_parts(const std::vector<std::string>& parts, size_t count);
// (stem, suffix): the suffix runs from the last "." unless that dot is the first or the last character.
std::pair<std::string, std::string> split_suffix(const std::string& base);

// ---- version keys and version-free names
// A version key: its numbers as canonical decimal texts (no leading zeros), compared like
// Python lists of integers whatever their length.
struct VersionKey {
  std::vector<std::string> parts;
  bool operator<(const VersionKey& other) const;
};
VersionKey version_key(const std::string& name);
py::list version_key_list(const std::string& name);  // get_version_key, as Python integers
std::string clean_version(const std::string& name);

// A list of paths with the version-free name and the version key of each base name,
// worked out once per call.
struct FoundFile {
  py::object path;
  std::string text, clean;
  VersionKey key;
};
std::vector<FoundFile> describe_files(const py::object& files);
// The newest of a group of files (indices into `files`); the first one wins a tie.
size_t newest_file(const std::vector<FoundFile>& files, const std::vector<size_t>& group);

// ---- the document table and the found files
py::tuple extract_docs_and_find_actual_files(const py::object& config_dict);
py::tuple update_docs_to_latest_versions(const py::object& docs, const py::object& actual_files);
// Document keys: document<N>_<title|file|description>, anchored at the start only.
py::object match_document_key(const py::handle& key);

// ---- the offline package
// None when nothing was packed; *failed (when given) tells a failed pack from nothing to pack.
py::object zip_latest_version_files(const py::object& actual_files, const py::object& zip_name,
                                    const py::object& output_dir, bool* failed = nullptr);

// ---- the configuration file written back with only the run's changes; removed_documents
// names what the run drops ("document2 (b_v1.pdf)"), for which the previous file is kept as a
// numbered backup. True when the file is up to date.
bool write_back_config(const std::string& path, const py::dict& before, const py::object& config,
                       const std::vector<std::string>& removed_documents);

// ---- links: a local path percent-encoded segment by segment, a full address (http:// or
// https://) as it stands; anything else, "javascript:..." included, is a path
bool is_full_url(const std::string& link);
std::string local_href(const std::string& path);

// ---- constants
// The mark of the pages doc-shelf writes: any other index.html is the user's and is kept.
inline constexpr const char* kGeneratorMark = "<meta name=\"generator\" content=\"tide-pool doc-shelf\">";
extern const char* const DEFAULT_YAML_CONTENT;
std::string card_template();      // CARD_TEMPLATE
std::string doc_site_base_url();  // the default, or TIDEPOOL_DOC_SITE_BASE_URL
// TIDEPOOL_DOC_SITE_BASE_URL checked (ValueError naming a refused value), or the default.
std::string checked_doc_site_base_url();
std::string index_template(const std::string& base_url);  // INDEX_TEMPLATE with the home address filled in

// ---- the tool object
class DocShelfApp {
 public:
  DocShelfApp(py::object config_dict, py::object path) : config(std::move(config_dict)), config_path(std::move(path)) {}
  py::tuple run();

  py::object config, config_path;

 private:
  bool has_config_file() const;
  // The found files without the configuration file and its numbered backups.
  py::list drop_config_file(const py::list& files) const;
  // The page and the archive never replace the configuration, a document, a file of the folder
  // the archive packs or one another, and the archive is no version of a document; else a
  // ValueError naming both.
  void check_run_files(const std::string& download_link, const std::string& archive,
                       const std::vector<std::pair<py::object, std::string>>& listed,
                       const py::list& found_files) const;
  void add_unlisted_files(const py::dict& docs, const py::list& unlisted_files);
  void sync_config(const py::dict& docs);
  py::tuple render_page(const py::dict& docs);
};

void bind_app(py::module_& m);

}  // namespace doc_shelf
