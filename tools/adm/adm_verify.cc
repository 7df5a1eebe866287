/*
 * Checks the modules that a drive's log records, and their archive and backup copies, against the
 * sizes, digests, modes and attributes kept from the installs. verify_target reduces the log to
 * the oldest and newest record of each module: the newest leads to the installed file and the
 * backup, the oldest to the archived copy. check_file measures a file, check_traits can then turn
 * a module's result into a mismatch, and is_problem decides which results count. Where no digests
 * are kept, a file is held to what is known, down to its mere presence.
 */
#include "adm/adm_verify.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "adm/adm_digests.h"
#include "adm/adm_kept.h"
#include "adm/adm_target.h"
#include "codec/installer_files.h"
#include "codec/letter_case.h"
#include "codec/module_traits.h"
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

// Checks the file at `path` against an expected size and, when known, an
// expected digest.
FileCheck check_file(const std::string& path, std::optional<std::uint64_t> size,
                     const tools::Sha256* digest) {
  FileCheck check;
  check.path = path;
  check.state = FileState::ok;
  // The expected values are filled in before the read, so a missing or unreadable file still
  // reports what it was held to.
  if (size) check.expected_size = static_cast<std::int64_t>(*size);
  if (digest != nullptr) check.expected_sha256 = tools::hex_of(*digest);
  FileContent content;
  int rc = read_content(path, &content);
  if (is_not_found(rc)) {
    check.state = FileState::missing;
    return check;
  }
  if (rc != rc_ok) {
    check.state = FileState::unreadable;
    check.detail = error_words(rc);
    return check;
  }
  check.detail = std::to_string(content.size) + " bytes";
  check.size = static_cast<std::int64_t>(content.size);
  check.sha256 = tools::hex_of(content.sha256);
  // A wrong size ends the check, as the content then differs anyway: the list gets "size" alone,
  // not "size" and "content" together.
  if (size && content.size != *size) {
    check.state = FileState::mismatch;
    check.differs.push_back("size");
    check.detail += ", expected " + std::to_string(*size);
    return check;
  }
  if (digest != nullptr && content.sha256 != *digest) {
    check.state = FileState::mismatch;
    check.differs.push_back("content");
    check.detail += ", SHA-256 " + tools::hex_of(content.sha256) + ", expected " +
                    tools::hex_of(*digest);
    return check;
  }
  // A size alone proves an archived base copy (the log's base_size); a file
  // with neither size nor digest to hold it to is only there.
  if (digest == nullptr && !size) check.state = FileState::no_digests;
  return check;
}

bool is_mismatch(const FileCheck& check) { return is_problem(check); }

FileCheck on_diskette(const std::string& path, const std::string& detail) {
  FileCheck check;
  check.path = path;
  check.state = FileState::on_diskette;
  check.detail = detail;
  return check;
}

// Whether the diskette of that volume is in the drive of `copy` now: its
// copy is then checked as one on a fixed disk is.
bool diskette_in_drive(const std::string& copy, const std::string& volume) {
  std::string label;
  // A drive whose label cannot be read counts as not holding the diskette, so the copy is reported
  // as unchecked rather than missing.
  return volume_label(copy.substr(0, 2), &label) == rc_ok && label == volume;
}

std::string octal_mode(std::uint32_t mode) {
  char text[8];
  // The mask keeps the twelve permission bits, which take at most four octal digits and so fit the
  // buffer with the ending zero: decimal 420 becomes "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The modes and attributes that each package's install left, read once per
// package; nothing for a package whose install kept none (an older one).
class TraitsFiles {
 public:
  explicit TraitsFiles(const std::string& drive) : drive_(drive) {}
  // The pointer returned reaches into a stored vector that is not changed afterwards, so it stays
  // valid for the life of this object.
  const ModuleTraits* find(std::int32_t pak_num, const std::string& path) {
    auto it = files_.find(pak_num);
    if (it == files_.end()) {
      std::vector<ModuleTraits> modules;
      std::string text;
      std::int32_t stored = 0;
      // A file that cannot be read, does not decode or names another package gives an empty list,
      // which is stored too: the file is not read again and find returns null for that package.
      if (read_whole_file(install_file(drive_, module_traits_name(pak_num)), &text) != rc_ok ||
          !decode_module_traits(text, &stored, &modules) || stored != pak_num)
        modules.clear();
      it = files_.emplace(pak_num, std::move(modules)).first;
    }
    for (const ModuleTraits& m : it->second)
      if (equal_folded(m.path, path)) return &m;
    return nullptr;
  }

 private:
  std::string drive_;
  std::map<std::int32_t, std::vector<ModuleTraits>> files_;
};

// Holds the module's mode and attributes to what the install left.
void check_traits(FileCheck* check, const ModuleTraits& kept) {
  // Only a file that was not read is left out; one whose content differs or has no digests still
  // gets its mode and attributes compared.
  if (check->state == FileState::missing || check->state == FileState::unreadable) return;
  std::uint32_t mode = 0;
  AttributeList attributes;
  // On a failure the content's result stands and attributes_checked stays false, so a reader can
  // tell that nothing was compared.
  if (platform().file_traits(check->path, &mode, &attributes) != rc_ok) return;
  check->mode = octal_mode(mode);
  check->expected_mode = octal_mode(kept.mode);
  check->attributes_checked = true;
  if (mode != kept.mode) {
    check->differs.push_back("mode");
    check->detail += "; mode " + check->mode + ", expected " + check->expected_mode;
  }
  if (digest_of_attributes(attributes) != kept.attributes_digest ||
      attributes.size() != kept.attribute_count) {
    check->differs.push_back("attributes");
    check->detail += "; extended attributes changed";
    if (attributes.size() != kept.attribute_count)
      check->detail += " (" + std::to_string(attributes.size()) + ", expected " +
                       std::to_string(kept.attribute_count) + ")";
  }
  // The list may already hold "size" or "content", and the state then stays a mismatch. For a file
  // that was ok or had no digests, a changed mode alone is enough to make it one.
  if (!check->differs.empty()) check->state = FileState::mismatch;
}

}  // namespace

// no_digests and on_diskette are not problems: they say that proof is lacking, not that something
// differs.
bool is_problem(const FileCheck& check) {
  return check.state == FileState::missing || check.state == FileState::mismatch ||
         check.state == FileState::unreadable;
}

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
  // The pointers reach into log.log, which must stay unchanged until the loop over these pairs is
  // done.
  std::vector<std::pair<const LogRecord*, const LogRecord*>> records;  // oldest, newest
  for (const LogRecord& r : log.log) {
    auto [it, added] = index.emplace(folded(field_text(r.module_name)), records.size());
    if (added) records.push_back({&r, &r});
    // With one record, oldest and newest are the same; with records of packages 1001, 1003 and
    // 1007 the pair ends as 1001 and 1007.
    records[it->second].second = &r;
  }
  DigestFiles digests(v.drive);
  TraitsFiles traits(v.drive);
  for (const auto& [oldest, newest] : records) {
    ModuleCheck m;
    m.name = field_text(newest->module_name);
    m.pak_num = newest->pak_num;
    const tools::ModuleDigest* level = digests.find(newest->pak_num, m.name);
    std::string path = module_path(v.drive, *newest);
    m.module = level ? check_file(path, level->new_size, &level->new_sha256)
                     : check_file(path, std::nullopt, nullptr);
    std::string pathname = field_text(newest->pathname);
    // The recorded pathname may lack its final separator; without one the name would run into the
    // directory and no kept path would match.
    if (pathname.empty() || (pathname.back() != '\\' && pathname.back() != '/')) pathname += "\\";
    if (const ModuleTraits* kept = traits.find(newest->pak_num, pathname + m.name))
      check_traits(&m.module, *kept);
    std::string archive = field_text(oldest->archive_path);
    if (!archive.empty()) {
      m.has_archive = true;
      const tools::ModuleDigest* base = digests.find(oldest->pak_num, m.name);
      // The copy is left unchecked only when a volume is recorded, the drive is not a fixed one
      // and the diskette of that volume is not in it.
      if (!field_text(oldest->archive_volume).empty() && is_fixed_drive_of(archive) == 0 &&
          !diskette_in_drive(archive, field_text(oldest->archive_volume))) {
        m.archive = on_diskette(archive, "volume " + field_text(oldest->archive_volume));
      } else if (base) {
        m.archive = check_file(archive, base->base_size, &base->base_sha256);
      } else {
        std::optional<std::uint64_t> size;
        // A recorded base size of zero is taken as unknown, so such a copy is checked for presence
        // only and ends as no_digests.
        if (oldest->base_size != 0) size = oldest->base_size;
        m.archive = check_file(archive, size, nullptr);
      }
    }
    // A committed package's backup copy was deleted with its way back.
    std::string backup = field_text(newest->backup_path);
    if (!backup.empty() && !committed_on(v.drive, newest->pak_num, log.log)) {
      m.has_backup = true;
      if (!field_text(newest->archive_volume).empty() && is_fixed_drive_of(backup) == 0 &&
          !diskette_in_drive(backup, field_text(newest->archive_volume)))
        m.backup = on_diskette(backup, "volume " + field_text(newest->archive_volume));
      else
        m.backup = check_file(backup, std::nullopt, nullptr);
      // A backup holds whatever level stood before: only its presence is
      // checked, never its content.
      if (m.backup.state == FileState::no_digests) m.backup.state = FileState::ok;
    }
    // Counts files, not modules: one module can add up to three.
    if (is_mismatch(m.module)) ++v.mismatches;
    if (m.has_archive && is_mismatch(m.archive)) ++v.mismatches;
    if (m.has_backup && is_mismatch(m.backup)) ++v.mismatches;
    v.modules.push_back(m);
  }
  return v;
}

const char* file_state_word(FileState state) {
  switch (state) {
    case FileState::ok:
      return "ok";
    case FileState::missing:
      return "missing";
    case FileState::mismatch:
      return "mismatch";
    case FileState::unreadable:
      return "unreadable";
    case FileState::no_digests:
      return "no_digests";
    case FileState::on_diskette:
      return "on_diskette";
  }
  return "unreadable";
}

}  // namespace qrb::adm
