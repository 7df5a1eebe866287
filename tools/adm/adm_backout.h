#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Backing one installed package out of a target: every module it changed
// gets the level that stood before it back from its safeguard copy, and
// its records leave LOGU001.QRB.
//
// The back-out's work file \QRB\INSTALL\LOGU001.BOT (8 bytes: "QBOT", then
// the package number, 32-bit little-endian) stands, durably, from before
// the first module changes until the log no longer names the package. A
// back-out that was interrupted is finished by running it again: a module
// that already holds the level before the package is left as it is, and a
// log that no longer names the package only leaves the work file to go.
namespace qrb::adm {

constexpr const char* backout_work_name = "LOGU001.BOT";

struct BackoutModule {
  std::string name;
  std::string path;    // the module on the target
  std::string source;  // the safeguard copy it comes back from
  std::string flow;    // "first_fix" (from \ARCHIVE) or "refix" (from \BACKUP)
  std::string proof;   // how the copy was proved to be the level before
  bool already = false;  // it held that level already (a resumed back-out)
};

struct Backout {
  // "done", "refused" (nothing changed) or "failed" (a step failed; run
  // the same command again).
  std::string outcome;
  std::int32_t pak_num = 0;
  std::vector<std::string> reasons;       // why it was refused or failed
  std::vector<std::int32_t> later;        // packages to back out first, newest first
  std::vector<BackoutModule> modules;
  bool resumed = false;  // an interrupted back-out of this package was finished
};

Backout run_backout(const std::string& drive, std::int32_t pak_num);

}  // namespace qrb::adm
