#include "run/run_sequence.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apply/patch_loops.h"
#include "codec/installer_files.h"
#include "codec/log_record.h"
#include "codec/manifest.h"
#include "codec/result_codes.h"
#include "host/platform.h"
#include "records/backout_work.h"
#include "records/fix_state.h"
#include "records/history.h"
#include "records/install_log.h"
#include "records/landing_places.h"
#include "records/package_digests.h"
#include "records/run.h"
#include "run/run_judges.h"
#include "records/tables.h"
#include "safeguard/archive.h"
#include "safeguard/backup.h"
#include "safeguard/kept_level.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

void warn_argument_count() {
  say("                    **WARNING**\n");
  say("Number of parameters specified on command line is incorrect. Please refer to\n");
  say("README.1ST for the correct syntax.\n");
}

// A drive is never named "--help": as the only argument these two are
// asked of the program, as of any other on the host, and answered on
// standard output with status 0 like every other end of the installer.
bool answer_program_question(std::string_view arg) {
  if (arg == "--help") {
    say("usage: qrbfix FIX-PATH TARGET-DRIVE ARCHIVE-DRIVE\n");
    say("       qrbfix DRIVE\n");
    say("Installs the fix package in FIX-PATH (a drive such as A: or a directory\n");
    say("such as B:\\FIXES) on the QRB system of TARGET-DRIVE, with its safeguard\n");
    say("copies on ARCHIVE-DRIVE; given one drive, lists its installation log.\n");
    say("Drives are host directories named in the drive table that QRB_DRIVES\n");
    say("names, /etc/qrb/drives when it is not set. Every message goes to standard\n");
    say("output and the exit status is always 0.\n");
    return true;
  }
  if (arg == "--version") {
    say("qrbfix %s\n", QRB_VERSION);
    return true;
  }
  return false;
}

// A fix path given as the host names it ("/srv/pkgs/PAK5", "./PAK5") is no
// drive: the message says only that the manifest is not there, so whoever
// typed it learns the form wanted on the hint stream.
void hint_host_path_argument(const std::string& fix_path) {
  bool host_form = !fix_path.empty() &&
                   (fix_path[0] == '/' || fix_path[0] == '~' || fix_path.rfind("./", 0) == 0 ||
                    fix_path.rfind("../", 0) == 0);
  if (!host_form) return;
  platform().write_hint(fix_path +
                        " is a host path; the fix path is a QRB path, a drive of the drive table "
                        "or a directory on it, such as A: or B:\\FIXES");
}

// The manifest is read, and judged, before anything on any drive changes.
Ending load_manifest(const std::string& fix_path, Installation* tables) {
  std::optional<Finding> found = judge_manifest(fix_path, tables);
  if (found && found->code == "manifest_missing") hint_host_path_argument(fix_path);
  return end_on(found);
}

// The digest file is judged with the manifest, before anything changes: a
// package whose digests could not be kept, or are not its own, must not
// change a module first and fail, or be recorded with them, after.
Ending load_digests(const std::string& fix_path, Installation* tables) {
  return end_on(judge_package_digests(fix_path, tables));
}

// Two installers on one target would patch the same modules and rewrite
// LOGU001.BAK over each other's records, so a run holds the target's
// \qrb\install until it ends and a second one stops at once. A run whose
// \qrb\install cannot be opened (it could not be created, or it is a link
// that leads off the drive) could change modules but record none of them,
// so it stops too, before anything changes.
Ending hold_install_lock(const std::string& target_drive, std::unique_ptr<Lock>* held) {
  const char* dir = "\\qrb\\install";
  return end_on(judge_install_lock(lock_install_directory(target_drive + dir, held), target_drive));
}

// A back-out that was interrupted left some modules at the level before
// the package and others at its level, with the package still in the log:
// a run on top of that would record levels that are not on the disk. It is
// finished first, by running the same back-out again.
Ending check_backout_work(const std::string& target_drive) {
  const std::string path = installer_file_path(target_drive, backout_work_name);
  BackoutWork work = read_backout_work(path);
  if (work.state == BackoutWorkRead::none) return Ending();
  std::string lines;
  if (work.state == BackoutWorkRead::read) {
    int pak_num = static_cast<int>(work.pak_num);
    lines = strf("An interrupted back-out of package %d left %s.\n", pak_num, path.c_str()) +
            strf("Finish it first: qrbadm backout %s %d\n", target_drive.c_str(), pak_num);
  } else {
    lines = strf("An interrupted back-out left %s.\n", path.c_str()) +
            strf("Finish it first: qrbadm backout %s PAKNUM\n", target_drive.c_str());
  }
  return Ending::with(lines + "Program ended.\n");
}

// The work copy of an interrupted run is read first: the log's records of
// its modules are among those the run keeps. Both files must be readable,
// or absent, and the directory must take the work copy, before any module
// changes: a run that could not record its modules must not change them.
Ending load_install_log(const std::string& target_drive, Installation* tables,
                        InstallLogFile* read) {
  const std::string work_path = installer_file_path(target_drive, work_copy_name);
  const std::string log_path = installer_file_path(target_drive, log_name);
  bool found = false;
  if (Ending ending = load_log_copy(work_path, &tables->log_copy, &found); ending.ends())
    return ending;
  std::unique_ptr<TextReader> stream;
  bool opened = false;
  if (Ending ending = open_log_file(log_path, &stream, &opened); ending.ends()) return ending;
  if (opened)
    if (Ending ending = read_install_log(stream.get(), log_path, tables, read); ending.ends())
      return ending;
  return end_on(judge_work_copy_writable(target_drive));
}

// The manifest alone tells a module or a patch file that lands on a file
// it does not own by the names; one whose directory is another only on the
// target, through a link or a pathname that does not start at the root, is
// found here.
Ending check_landing_places(const Installation& tables, const std::string& target_drive) {
  return end_on(judge_landing_places(tables, target_drive));
}

// A fixed archive drive must hold the whole package's archive copies with
// 1024 bytes to spare; diskettes are measured one module at a time later.
Ending check_archive_drive(Run* run) {
  const std::string& archive_drive = run->archive_drive;
  if (Ending ending = drive_kind(archive_drive, &run->archive_is_fixed); ending.ends())
    return ending;
  if (!run->archive_is_fixed) return Ending();
  // Re-fixes keep the levels they replace in \BACKUP beside their copies.
  std::uint64_t needed = std::uint64_t{run->tables.manifest_header.archive_bytes} +
                         kept_level_bytes(run->tables, run->target_drive, archive_drive);
  return end_on(judge_archive_room(archive_drive, needed));
}

// Everything before the first change: the package, the target and its
// records are judged, and the lock taken, in this order.
Ending prepare_install(Run* run, std::unique_ptr<Lock>* lock, InstallLogFile* log_read) {
  const std::string& fix_path = run->fix_path;
  const std::string& target_drive = run->target_drive;
  if (Ending ending = load_manifest(fix_path, &run->tables); ending.ends()) return ending;
  if (Ending ending = load_digests(fix_path, &run->tables); ending.ends()) return ending;
  if (Ending ending = select_install_directory(target_drive, MissingInstallDirectory::create);
      ending.ends())
    return ending;
  if (Ending ending = hold_install_lock(target_drive, lock); ending.ends()) return ending;
  if (Ending ending = check_backout_work(target_drive); ending.ends()) return ending;
  if (Ending ending = check_landing_places(run->tables, target_drive); ending.ends()) return ending;
  if (Ending ending = load_install_log(target_drive, &run->tables, log_read); ending.ends())
    return ending;
  if (Ending ending = end_on(judge_fix_state(target_drive, &run->tables, &run->work.at_new_level));
      ending.ends())
    return ending;
  if (Ending ending = load_change_note(run->tables, target_drive, &run->notes); ending.ends())
    return ending;
  return check_archive_drive(run);
}

// The two flows, then the records that say the package stands.
Ending apply_package(Run* run, const InstallLogFile& log_read) {
  if (!run->work.first_fix.empty()) {
    if (Ending ending = archive_phase(run); ending.ends()) return ending;
    if (Ending ending = first_fix_patch_loop(run); ending.ends()) return ending;
  }
  if (!run->work.refix.empty()) {
    if (Ending ending = backup_phase(run); ending.ends()) return ending;
    if (Ending ending = refix_patch_loop(run); ending.ends()) return ending;
  }
  std::int32_t pak_num = run->tables.manifest_entries[0].pak_num;
  if (Ending ending = keep_package_digests(run->fix_path, run->target_drive, pak_num, run->tables);
      ending.ends())
    return ending;
  if (Ending ending = keep_module_traits(run->target_drive, pak_num, run->tables); ending.ends())
    return ending;
  if (Ending ending = update_install_log(run->target_drive, log_read, run->tables); ending.ends())
    return ending;
  history_run_applied();
  return Ending();
}

// The lock is held from the moment the target is selected until the run
// has printed its last line: `lock` outlives every step.
Ending install(Run* run, std::unique_ptr<Lock>* lock) {
  InstallLogFile log_read;
  if (Ending ending = prepare_install(run, lock, &log_read); ending.ends()) return ending;
  classify_modules(run->tables, &run->work);
  std::vector<std::string> modules;
  const Installation& tables = run->tables;
  for (std::uint32_t i = 0; i < tables.manifest_header.entry_count; ++i)
    modules.push_back(field_text(tables.manifest_entries[i].module_name));
  history_run_started(run->target_drive, tables.manifest_entries[0].pak_num, modules);
  return apply_package(run, log_read);
}

// The run's last word: the lines of its ending, the change note it leaves
// of a module it did not change taken away, and the console flushed, in
// that order, with nothing after.
void finish(const Ending& ending, ChangeNotes* notes) {
  ending.print();
  leave_note_of_unchanged_module(notes);
  platform().flush_console();
}

}  // namespace

int run_installer(int argc, char** argv) {
  std::unique_ptr<Lock> lock;
  ChangeNotes no_notes;
  ChangeNotes* notes = &no_notes;
  std::optional<Run> run;  // outlives its ending, for the notes it leaves
  Ending ending;
  if (argc == 2) {
    if (!answer_program_question(argv[1])) ending = list_install_log(argv[1]);
  } else if (argc == 4) {
    run.emplace(Run{argv[1], argv[2], argv[3]});
    notes = &run->notes;
    ending = install(&*run, &lock);
  } else {
    warn_argument_count();
  }
  finish(ending, notes);
  return 0;
}

}  // namespace qrb
