#pragma once

#include <cstdint>
#include <vector>

#include "codec/log_record.h"
#include "codec/manifest.h"

// The process-wide tables of one run. Each is filled once by the
// step that owns it, in the order of the run, and lives until the process
// ends. The log tables hold any number of records; the manifest at most 50.
// The work lists are the run's own (WorkLists in run.h).
namespace qrb {

extern ManifestHeader manifest_header;
extern ManifestEntry manifest_entries[manifest_max_entries];

// LOGU001.QRB as read at the start of the run. A log grows by the records
// of every package, while a run looks up only those of the modules that its
// manifest or a left-over work copy names: `install_log` keeps these, in
// file order; every record's package number is kept for the test of an
// installed package; and the final update carries the records over from
// the file as they are stored, so the run never holds the whole log.
extern std::vector<LogRecord> install_log;
extern std::vector<std::int32_t> install_log_pak_nums;
// LOGU001.BAK as read at the start of the run, with the records this run
// has added to it since: the file's content whenever no write is under way.
extern std::vector<LogRecord> log_copy;

class TextReader;

// Reads a manifest from an open stream into manifest_header and
// manifest_entries.
ManifestProblem read_manifest(TextReader* stream);

// Empties every table and clears the flags (for tests).
void reset_tables();

struct WorkLists;

// Fills the two work lists from the manifest and the InstallLog; returns
// the RefixList count.
std::size_t classify_modules(WorkLists* work);

}  // namespace qrb
