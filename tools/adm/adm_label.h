#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The diskette in a drive as a back-out sees it: its volume label, and the
// safeguard copies that the installation logs keep on a diskette of that
// label, since a back-out takes a copy only from a diskette so labelled.
namespace qrb::adm {

struct LabelledCopy {
  std::string target;   // "C:", the drive whose log names the copy
  std::string module;
  std::int32_t pak_num = 0;
  std::string kind;     // "archive" or "backup"
  std::string path;     // the copy on the drive asked about
  bool present = false;
};

struct DisketteLabel {
  std::string drive;
  std::string problem;  // no diskette, or one that cannot be read: one line
  std::string label;    // "" for a diskette without one
  std::vector<std::string> targets;  // the logs looked at
  std::vector<LabelledCopy> copies;
};

// `targets` empty: every other drive of the table whose directory is there
// and that holds an installation log.
DisketteLabel read_diskette_label(const std::string& drive, std::vector<std::string> targets);

}  // namespace qrb::adm

#include <ostream>

namespace qrb::adm {

// `qrbadm label DRIVE [TARGET...]`, in text or JSON: status 0 when the
// drive's diskette could be read, 1 when there is none or it cannot be.
int run_label(const std::string& drive, const std::vector<std::string>& targets, bool json,
              std::ostream& out);

}  // namespace qrb::adm
