/*
 * Reads the volume label of a diskette, then searches installation logs for copies recorded under
 * that label and tests whether each can be read in the drive asked about. The logs come from the
 * caller's targets or, when there are none, from a scan of the drive table. run_label prints the
 * resulting report as JSON or text. A problem with the drive ends the report before any log is
 * looked at.
 */
#include "adm/adm_label.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "adm/adm_json.h"

#include "adm/adm_status.h"
#include "adm/adm_target.h"
#include "codec/format.h"
#include "codec/installer_files.h"
#include "codec/result_codes.h"
#include "host/drive_table.h"
#include "host/platform.h"
#include "services/drive_services.h"

namespace qrb::adm {
namespace {

// The drives of the table, other than `drive`, that hold a log. A mapped
// directory that is not there (an empty diskette drive) is passed by
// without asking the platform, which would hint at it for the table's
// keeper: nothing is wrong with it.
std::vector<std::string> drives_with_a_log(const std::string& drive) {
  std::vector<std::string> found;
  DriveTable table;
  std::string problem;
  // A table that cannot be loaded gives an empty list, which the text output tells as no log
  // found.
  if (!ok_or_tell(load_drive_table(std::getenv(drive_table_variable), &table), &problem)) return found;
  for (int number = 1; number <= 26; ++number) {
    const DriveEntry* entry = table.find(number);
    std::string letter = std::string(1, static_cast<char>('A' + number - 1)) + ":";
    std::error_code ec;
    // The order matters: the entry is tested for null before its directory is used. The error_code
    // overload keeps a failed directory test from throwing; it simply counts as no directory.
    if (entry == nullptr || letter == drive || !std::filesystem::is_directory(entry->host_dir, ec))
      continue;
    bool named = false;
    if (platform().has_entry(install_file(letter, log_name), &named) == rc_ok && named)
      found.push_back(letter);
  }
  return found;
}

}  // namespace

DisketteLabel read_diskette_label(const std::string& drive, std::vector<std::string> targets) {
  DisketteLabel report;
  report.drive = drive;
  int rc = volume_label(drive, &report.label);
  if (rc == rc_drive_not_ready) {
    report.problem = "There is no diskette in drive " + drive + ".\n";
    return report;
  }
  if (rc != rc_ok) {
    report.problem =
        "The diskette in drive " + drive + " cannot be read (" + error_words(rc) + ").\n";
    return report;
  }
  report.targets = targets.empty() ? drives_with_a_log(drive) : std::move(targets);
  // Without a label there is nothing to match, and an empty one would equal the empty volume of a
  // record that names none.
  if (report.label.empty()) return report;
  for (const std::string& target : report.targets) {
    TargetLog log;
    // A target whose log cannot be read stays in report.targets, so the output still names it
    // among the logs looked at.
    if (!read_target_log(target, &log)) continue;
    for (const LogRecord& record : log.log) {
      ModuleRecord m = module_record(record);
      // The length test also guards substr(2) below, which throws on a string shorter than two
      // characters.
      if (m.copy.size() < 2 || m.volume != report.label) continue;
      LabelledCopy copy;
      copy.target = target;
      copy.module = m.name;
      copy.pak_num = record.pak_num;
      copy.kind = m.flow == "refix" ? "backup" : "archive";
      // The recorded drive letter is replaced by the one asked about: a copy logged as
      // A:\ARCHIVE\X is looked for at B:\ARCHIVE\X when the diskette is in B:.
      copy.path = drive + m.copy.substr(2);
      copy.present = read_test(copy.path) == rc_ok;
      report.copies.push_back(copy);
    }
  }
  return report;
}

int run_label(const std::string& drive, const std::vector<std::string>& targets, bool json,
              std::ostream& out) {
  DisketteLabel d = read_diskette_label(drive, targets);
  // Only a problem with the drive makes the status 1; a missing label, no copies or a missing copy
  // leave it 0.
  int status = d.problem.empty() ? 0 : 1;
  if (json) {
    Json doc{{"drive", d.drive}};
    if (!d.problem.empty()) {
      doc["problem"] = d.problem;
    } else {
      Json copies = Json::array();
      for (const LabelledCopy& c : d.copies)
        copies.push_back(Json{{"target", c.target},
                              {"module", c.module},
                              {"package", c.pak_num},
                              {"kind", c.kind},
                              {"path", c.path},
                              {"present", c.present}});
      doc["label"] = d.label;
      doc["targets"] = d.targets;
      doc["copies"] = copies;
    }
    out << json_document(doc);
    return status;
  }
  if (!d.problem.empty()) {
    out << d.problem;
    return status;
  }
  if (d.label.empty()) {
    out << "The diskette in drive " << drive << " has no label: a back-out takes no copy from it.\n";
    return status;
  }
  out << "The diskette in drive " << drive << " is labelled " << printable(d.label) << ".\n";
  std::string looked;
  for (const std::string& t : d.targets) looked += (looked.empty() ? "" : ", ") + t;
  if (d.copies.empty()) {
    out << (d.targets.empty() ? std::string("No installation log was found to name a copy on it.\n")
                              : "No installation log of " + looked + " names a copy on it.\n");
    return status;
  }
  out << "Safeguard copies that the logs of " << looked << " keep on it:\n";
  for (const LabelledCopy& c : d.copies)
    out << "  " << c.target << " " << printable(c.module) << " of package " << c.pak_num << ": "
        << c.kind << " copy " << printable(c.path) << (c.present ? "" : ", missing") << "\n";
  return status;
}

}  // namespace qrb::adm
