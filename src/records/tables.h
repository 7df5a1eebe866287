#pragma once

#include <cstdint>
#include <vector>

#include "codec/log_record.h"
#include "codec/manifest.h"

// The process-wide tables and flags of one run. Each is filled once by the
// step that owns it, in the order of the run, and lives until the process
// ends. The log tables hold any number of records; the manifest and the
// work lists at most 50.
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

extern std::vector<LogRecord> first_fix_list;
extern std::vector<LogRecord> refix_list;

// One flag per manifest entry: the module is already at the new level.
extern std::vector<bool> new_level_flags;

class TextReader;

// Reads a manifest from an open stream into manifest_header and
// manifest_entries.
ManifestProblem read_manifest(TextReader* stream);

// Empties every table and clears the flags (for tests).
void reset_tables();

// Fills the two work lists from the manifest and the InstallLog; returns
// the RefixList count.
std::size_t classify_modules();

}  // namespace qrb
