#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The check of an installed system against its log: every module at its
// newest record, and its safeguard copies.
namespace qrb::adm {

// One finding on a file: no_digests is checked by nothing but its presence
// and size; on_diskette is a copy on a diskette, not checked.
enum class FileState { ok, missing, mismatch, unreadable, no_digests, on_diskette };

// Its word in the JSON: "ok", "missing", "mismatch", "unreadable",
// "no_digests", "on_diskette".
const char* file_state_word(FileState state);

struct FileCheck {
  std::string path;
  FileState state = FileState::ok;
  std::string detail;  // for a person: sizes, digests
  // What was measured and what it was held to, for a program; -1, "" or
  // nothing where it was not measured or there is nothing to hold it to.
  std::int64_t size = -1;
  std::int64_t expected_size = -1;
  std::string sha256;
  std::string expected_sha256;
  std::string mode;           // "0644"
  std::string expected_mode;  // as the install left it
  bool attributes_checked = false;
  // The properties that differ, in this order: "size", "content", "mode",
  // "attributes".
  std::vector<std::string> differs;
};

struct ModuleCheck {
  std::string name;
  std::int32_t pak_num = 0;  // the package of its newest record
  FileCheck module;
  bool has_archive = false;  // the log names an archived copy
  FileCheck archive;
  bool has_backup = false;   // the newest record is a re-fix with a backup
  FileCheck backup;
};

struct Verification {
  std::string drive;
  std::string problem;  // the installer's words for a log it cannot use
  std::vector<ModuleCheck> modules;
  std::size_t mismatches = 0;  // files missing, unreadable or of another content
  // An interrupted back-out: the modules stand between two levels.
  std::string backout_unfinished;
};

Verification verify_target(const std::string& drive);

// Whether the check found a problem: a file missing, unreadable or differing.
bool is_problem(const FileCheck& check);

}  // namespace qrb::adm
