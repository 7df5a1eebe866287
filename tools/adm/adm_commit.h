#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Committing the packages of a target up to one of them: the saved copies
// that only their back-outs need are deleted, and the commit mark
// \QRB\INSTALL\LOGU001.CMT (records/commit_mark.h) names the package, so
// that neither they nor any package installed before it can be backed out
// any more. The archived base levels in \ARCHIVE stay: every later re-fix
// takes its module's base level from them. A copy on a diskette is named,
// not deleted. Running it again finishes one that was interrupted.
namespace qrb::adm {

// refused: nothing changed, the reasons say why; failed: the mark stands
// and a copy could not be deleted: run it again.
enum class CommitResult { done, refused, failed };

// Its word in the JSON and the history: "done", "refused", "failed".
const char* commit_result_word(CommitResult result);

struct Commit {
  CommitResult outcome = CommitResult::refused;
  std::int32_t pak_num = 0;
  std::vector<std::string> reasons;
  std::vector<std::int32_t> committed;  // every committed package, oldest first
  std::vector<std::string> deleted;     // the copies deleted by this run
  // Copies on diskettes that no back-out needs any more ("A:\BACKUP\X.DLL
  // on the diskette 1234VOL").
  std::vector<std::string> on_diskettes;
};

Commit run_commit(const std::string& drive, std::int32_t pak_num);

// `qrbadm [--json] commit DRIVE PAKNUM` (words: the subcommand and its two
// arguments): the report on `out`, a wrong package number on `err`; the
// exit status (0 done, 1 refused or failed, 2 a wrong command line).
int run_commit_command(const std::vector<std::string>& words, bool json, std::ostream& out,
                       std::ostream& err);

}  // namespace qrb::adm
