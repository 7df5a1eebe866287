#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/log_record.h"
#include "codec/manifest.h"

// The tables of one installation: the manifest and the records of the log
// and of its work copy. The run sequence makes them, in its Run, and hands
// them down; each is filled once by the step that owns it, in the order of
// the run. The log tables hold any number of records; the manifest at most
// 50. The work lists are the Run's own (WorkLists in run.h).
namespace qrb {

struct Installation {
  ManifestHeader manifest_header{};
  ManifestEntry manifest_entries[manifest_max_entries]{};

  // LOGU001.QRB as read at the start of the run. A log grows by the records
  // of every package, while a run looks up only those of the modules that
  // its manifest or a left-over work copy names: `install_log` keeps these,
  // in file order; every record's package number is kept for the test of an
  // installed package; and the final update carries the records over from
  // the file as they are stored, so the run never holds the whole log.
  std::vector<LogRecord> install_log;
  std::vector<std::int32_t> install_log_pak_nums;
  // LOGU001.BAK as read at the start of the run, with the records this run
  // has added to it since: the file's content whenever no write is under
  // way.
  std::vector<LogRecord> log_copy;
  // The package's MODULE.SHA as read and judged before the first change,
  // byte for byte, to be kept on the target after the last module; none
  // for a package without one.
  std::optional<std::string> package_digests;
};

class TextReader;

// Reads a manifest from an open stream into the manifest of *tables.
ManifestProblem read_manifest(TextReader* stream, Installation* tables);

struct WorkLists;

// Fills the two work lists from the manifest and the InstallLog; returns
// the RefixList count.
std::size_t classify_modules(const Installation& tables, WorkLists* work);

}  // namespace qrb
