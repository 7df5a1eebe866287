#include "safeguard/archive.h"

#include <memory>

#include "codec/format.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "codec/variants.h"
#include "host/platform.h"
#include "records/fix_state.h"
#include "records/run.h"
#include "records/tables.h"
#include "safeguard/diskette.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/prompts.h"
#include "services/warnings.h"

namespace qrb {

namespace {

// The lines that end the run when the module cannot be opened; each
// takes the module path. The two variants word them differently, and only
// the diskette variant tells a drive that is not ready.
struct OpenFailureTexts {
  const char* shared_first;
  const char* shared_second;
  const char* not_ready_first;  // nullptr: reported as any other failure
  const char* not_ready_second;
  const char* other;
  const char* copy_failure;  // %s: the archive copy path
};

constexpr OpenFailureTexts diskette_texts = {
    "File %s is shared or locked. Please refer to README.1ST,\n",
    "supplied with the fix diskette. Program ended.\n",
    "Could not find base module at %s.\n",
    "Drive not ready.  Program ended.\n",
    "Cannot open, %s. File may be in use. Program ended.\n",
    "Could not copy QRB 2.1 base module to %s. Program ended.\n",
};

constexpr OpenFailureTexts fixed_disk_texts = {
    "File %s is shared or locked. Please refer to README.1ST\n",
    "supplied with the fix diskette.\n",
    nullptr,
    nullptr,
    "Cannot open %s. File may be in use. Program ended.\n",
    "Path %s not Found. Program ended.\n",
};

constexpr Variants<Medium::diskette, Medium::fixed_disk, OpenFailureTexts> open_failure_texts = {
    diskette_texts, fixed_disk_texts};

// The lines that end the program when the module cannot be opened.
std::string open_failure_lines(int rc, const std::string& module, Medium medium) {
  const OpenFailureTexts& texts = open_failure_texts.of(medium);
  if (rc == rc_sharing_violation || rc == rc_lock_violation)
    return strf(texts.shared_first, module.c_str()) + texts.shared_second;
  if (rc == rc_drive_not_ready && texts.not_ready_first != nullptr)
    return strf(texts.not_ready_first, module.c_str()) + texts.not_ready_second;
  return open_failure_cause_text(rc, module) + strf(texts.other, module.c_str());
}

// The question that makes the user name the directory of a module that is
// not where its record says.
std::string base_module_path_question(const LogRecord& record, const std::string& module) {
  return std::string(21, ' ') + "**WARNING**\n" +
         strf("Base QRB 2.1 module does not exist as %s\n", printable(module).c_str()) +
         "Your QRB 2.1 system may be customized. Please enter the\n" +
         strf("path of %s, Ex. \\QRB\\DLL ,or enter to end program.\n",
              printable(field_text(record.module_name)).c_str());
}

// Sets *module to the module path once the module opens; a module that is
// not there makes the user name its directory, which stays in the record.
Ending locate_base_module(LogRecord* record, const std::string& target_drive, Medium medium,
                          std::string* module) {
  for (;;) {
    *module = module_path(target_drive, *record);
    std::optional<Finding> found = judge_base_module_open(*record, *module, medium);
    if (!found) return Ending();
    if (Ending ending = end_on(found); ending.ends()) return ending;
    say("%s", found->lines.c_str());
    if (Ending ending = path_prompt(record); ending.ends()) return ending;
  }
}

Finding not_at_base_level(const LogRecord& record, const std::string& module) {
  std::string lines = std::string(24, ' ') + "**WARNING**\n";
  lines += strf("The file %s is not at QRB 2.1 GA level.\n", printable(module).c_str());
  lines += "There is no record of a previous fix to the file. \n";
  lines += strf("1) Backup the current %s module. \n", printable(module).c_str());
  lines += strf("2) Copy the GA-level QRB 2.1 %s module to this path.\n",
                printable(field_text(record.module_name)).c_str());
  lines += strf("3) Re-install the PJ0%d fix.\n", record.pak_num);
  return stop_finding("not_base_level", lines);
}

// A module of another size than base_size is not at base level; only
// dexo.dll can be brought back to it, from the copy the system keeps. After
// that rescue the module is at base level and is archived like any other,
// so that a later re-fix finds it at the recorded archive path.
Ending ensure_base_level(const LogRecord& record, const std::string& target_drive,
                         const std::string& module) {
  if (Ending ending = end_on(judge_base_level(record, target_drive, module)); ending.ends())
    return ending;
  if (record.base_size == 0) return Ending();
  bool differs = false;
  if (Ending ending = check_level_size(module, record.base_size, &differs);
      ending.ends() || !differs)
    return ending;
  if (restore_dexo_base(target_drive, record.base_size, module,
                        field_text(record.module_name)) == 1)
    return Ending();
  return end_on(not_at_base_level(record, module));
}

Ending archive_on_diskette(LogRecord* record, std::size_t, const std::string& volume,
                           const Run& run) {
  return archive_base_module(record, run, Medium::diskette, volume);
}

constexpr DiskettePhase archive_diskettes = {
    "ARCHIVING BASE QRB 2.1 MODULES TO DISKETTE ...\n",
    false,
    "Could not change drives to %s. Program ended.\n",
    "\\ARCHIVE",
    "Failure trying to set volume name, %s\n",
    false,
    archive_on_diskette,
};

}  // namespace

std::optional<Finding> judge_base_module_open(const LogRecord& record,
                                              const std::string& module, Medium medium) {
  int rc = open_test(module);
  if (rc == rc_ok) return std::nullopt;
  if (is_not_found(rc))
    return Finding{"module_missing", true, base_module_path_question(record, module), {}};
  return stop_finding(rc == rc_sharing_violation || rc == rc_lock_violation ? "module_in_use"
                                                                             : "module_unreadable",
                      open_failure_lines(rc, module, medium));
}

// A copy onto the module itself would fail with the result code of a file
// that exists, after the module was judged; it ends the run here instead,
// with the lines of that failed copy.
std::optional<Finding> judge_archive_onto_itself(const std::string& module,
                                                 const std::string& copy, Medium medium) {
  bool same = false;
  if (platform().same_entry(module, copy, &same) != rc_ok || !same) return std::nullopt;
  return stop_finding("archive_onto_itself",
                      copy_failure_cause_text(rc_file_exists, module, copy) +
                          strf(open_failure_texts.of(medium).copy_failure, copy.c_str()));
}

std::optional<Finding> judge_base_level(const LogRecord& record, const std::string& target_drive,
                                        const std::string& module) {
  if (record.base_size == 0) return std::nullopt;
  std::int64_t size = 0;
  if (file_size(module, &size) != 0)
    return stop_finding("module_unreadable",
                        strf("Could not get file size of %s. Program ended. \n",
                             printable(module).c_str()));
  if (size == static_cast<std::int64_t>(record.base_size)) return std::nullopt;
  if (dexo_base_copy_serves(target_drive, record.base_size, field_text(record.module_name)))
    return std::nullopt;
  return not_at_base_level(record, module);
}

// An archive drive that several systems share may already hold a module of
// this name from another of them. Replacing it would make that system's
// next re-fix restore this system's bytes, so the run stops before the
// module is changed. A copy equal to the module, as an interrupted run of
// this package leaves it, is no obstacle. A directory of its name would
// make the copy fail after the module was judged: it stops here as well.
std::optional<Finding> judge_archive_copy_slot(const std::string& module, const std::string& copy,
                                               Medium medium) {
  std::int64_t size = 0;
  if (file_size(copy, &size) == 0) {
    if (same_content(module, copy)) return std::nullopt;
    return stop_finding(
        "foreign_archive_copy",
        strf("The archive copy %s differs from %s.\n", copy.c_str(), module.c_str()) +
            strf("It may be the base level of another system: it is kept, and %s is not "
                 "changed. Program ended.\n",
                 module.c_str()));
  }
  std::unique_ptr<File> probe;
  if (platform().open_read(copy, &probe) != rc_access_denied) return std::nullopt;
  return stop_finding(
      "archive_copy_unusable",
      strf("%s is not a regular file, or this user may not read it.\n", printable(copy).c_str()) +
          strf(open_failure_texts.of(medium).copy_failure, copy.c_str()));
}

Ending archive_base_module(LogRecord* record, const Run& run, Medium medium,
                           const std::string& volume) {
  if (medium == Medium::fixed_disk &&
      is_at_new_level(run.tables, run.work.at_new_level, field_text(record->module_name))) {
    refresh_record(run.tables.log_copy, record);
    say("File %s already patched.\n", printable(field_text(record->module_name)).c_str());
    return Ending();
  }
  std::string module;
  if (Ending ending = locate_base_module(record, run.target_drive, medium, &module); ending.ends())
    return ending;
  std::string copy =
      safeguard_copy_path(run.archive_drive, "\\ARCHIVE", field_text(record->module_name));
  bool restored = false;
  if (Ending ending =
          restore_unrecorded_change(run.tables, run.notes, *record, module, copy, run.fix_path,
                                    &restored);
      ending.ends())
    return ending;
  if (!restored)
    if (Ending ending = ensure_base_level(*record, run.target_drive, module); ending.ends())
      return ending;
  if (Ending ending = end_on(judge_archive_copy_slot(module, copy, medium)); ending.ends())
    return ending;
  if (Ending ending = end_on(judge_archive_onto_itself(module, copy, medium)); ending.ends())
    return ending;
  if (int rc = copy_file(module, copy); rc != rc_ok)
    return Ending::with(copy_failure_cause_text(rc, module, copy) +
                        strf(open_failure_texts.of(medium).copy_failure, copy.c_str()));
  set_field(record->backup_path, "");
  set_field(record->archive_path, copy);
  set_field(record->archive_volume, medium == Medium::diskette ? volume : std::string());
  return Ending();
}

Ending archive_phase(Run* run) {
  const std::string& archive_drive = run->archive_drive;
  run->archive_diskette_ready = false;
  if (!run->archive_is_fixed) return run_diskette_phase(&run->work.first_fix, archive_diskettes, run);
  if (set_default_drive(archive_drive) != rc_ok)
    return Ending::with(strf("Could not set drive to %s. Program ended.\n", archive_drive.c_str()));
  if (Ending ending = prepare_safeguard_directory("\\ARCHIVE"); ending.ends()) return ending;
  say("ARCHIVING QRB 2.1 BASE MODULES TO %s ...\n", archive_drive.c_str());
  return Ending();
}

}  // namespace qrb
