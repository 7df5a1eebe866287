#include "adm/adm_verify.h"

#include <map>
#include <memory>
#include <optional>

#include "adm/adm_digests.h"
#include "adm/adm_kept.h"
#include "adm/adm_target.h"
#include "codec/letter_case.h"
#include "codec/result_codes.h"
#include "codec/sha256.h"
#include "host/platform.h"
#include "services/drive_services.h"
#include "services/file_services.h"

namespace qrb::adm {
namespace {

std::string folded(std::string name) {
  for (char& c : name) c = to_upper_ascii(c);
  return name;
}

bool is_not_found(int rc) {
  return rc == rc_file_not_found || rc == rc_path_not_found || rc == rc_open_failed;
}

// Checks the file at `path` against an expected size and, when known, an
// expected digest.
FileCheck check_file(const std::string& path, std::optional<std::uint64_t> size,
                     const tools::Sha256* digest) {
  FileCheck check{path, "ok", ""};
  FileContent content;
  int rc = read_content(path, &content);
  if (is_not_found(rc)) {
    check.state = "missing";
    return check;
  }
  if (rc != rc_ok) {
    check.state = "unreadable";
    check.detail = "error " + std::to_string(rc);
    return check;
  }
  check.detail = std::to_string(content.size) + " bytes";
  if (size && content.size != *size) {
    check.state = "mismatch";
    check.detail += ", expected " + std::to_string(*size);
    return check;
  }
  if (digest != nullptr && content.sha256 != *digest) {
    check.state = "mismatch";
    check.detail += ", SHA-256 " + tools::hex_of(content.sha256) + ", expected " +
                    tools::hex_of(*digest);
    return check;
  }
  // A size alone proves an archived base copy (the log's base_size); a file
  // with neither size nor digest to hold it to is only there.
  if (digest == nullptr && !size) check.state = "no_digests";
  return check;
}

bool is_mismatch(const FileCheck& check) {
  return check.state == "missing" || check.state == "mismatch" || check.state == "unreadable";
}

}  // namespace

Verification verify_target(const std::string& drive) {
  Verification v;
  v.drive = drive.substr(0, 2);
  TargetLog log;
  bool usable = read_target_log(drive, &log);
  v.backout_unfinished = unfinished_backout_text(drive, log.backout);
  if (!usable) {
    v.problem = log.problem;
    return v;
  }
  // Each module's oldest record names its archived copy; its newest, where
  // it lies and which package brought its level.
  std::map<std::string, std::size_t> index;
  std::vector<std::pair<const LogRecord*, const LogRecord*>> records;  // oldest, newest
  for (const LogRecord& r : log.log) {
    auto [it, added] = index.emplace(folded(field_text(r.module_name)), records.size());
    if (added) records.push_back({&r, &r});
    records[it->second].second = &r;
  }
  DigestFiles digests(v.drive);
  for (const auto& [oldest, newest] : records) {
    ModuleCheck m;
    m.name = field_text(newest->module_name);
    m.pak_num = newest->pak_num;
    const tools::ModuleDigest* level = digests.find(newest->pak_num, m.name);
    std::string path = module_path(v.drive, *newest);
    m.module = level ? check_file(path, level->new_size, &level->new_sha256)
                     : check_file(path, std::nullopt, nullptr);
    std::string archive = field_text(oldest->archive_path);
    if (!archive.empty()) {
      m.has_archive = true;
      const tools::ModuleDigest* base = digests.find(oldest->pak_num, m.name);
      if (!field_text(oldest->archive_volume).empty() && is_fixed_drive_of(archive) == 0) {
        m.archive = {archive, "on_diskette", "volume " + field_text(oldest->archive_volume)};
      } else if (base) {
        m.archive = check_file(archive, base->base_size, &base->base_sha256);
      } else {
        std::optional<std::uint64_t> size;
        if (oldest->base_size != 0) size = oldest->base_size;
        m.archive = check_file(archive, size, nullptr);
      }
    }
    // A committed package's backup copy was deleted with its way back.
    std::string backup = field_text(newest->backup_path);
    if (!backup.empty() && !committed_on(v.drive, newest->pak_num, log.log)) {
      m.has_backup = true;
      if (!field_text(newest->archive_volume).empty() && is_fixed_drive_of(backup) == 0)
        m.backup = {backup, "on_diskette", "volume " + field_text(newest->archive_volume)};
      else
        m.backup = check_file(backup, std::nullopt, nullptr);
      // A backup holds whatever level stood before: only its presence is
      // checked, never its content.
      if (m.backup.state == "no_digests") m.backup.state = "ok";
    }
    if (is_mismatch(m.module)) ++v.mismatches;
    if (m.has_archive && is_mismatch(m.archive)) ++v.mismatches;
    if (m.has_backup && is_mismatch(m.backup)) ++v.mismatches;
    v.modules.push_back(m);
  }
  return v;
}

}  // namespace qrb::adm
