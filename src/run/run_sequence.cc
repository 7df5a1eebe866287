#include "run/run_sequence.h"

#include <cstdint>
#include <memory>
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
void load_manifest(const std::string& fix_path) {
  std::string path = fix_path + "\\module.log";
  std::unique_ptr<TextReader> stream;
  if (open_text_read(path, &stream) != rc_ok) {
    say("Cannot find %s\n", path.c_str());
    hint_host_path_argument(fix_path);
    say("Cannot install fix. Program ended.\n");
    end_program();
  }
  ManifestProblem problem = read_manifest(stream.get());
  if (problem.found) {
    say("The manifest %s cannot be used: %s.\n", path.c_str(), problem.message.c_str());
    say("Cannot install fix. Program ended.\n");
    end_program();
  }
}

// The digest file is judged with the manifest, before anything changes: a
// package whose digests could not be kept, or are not its own, must not
// change a module first and fail, or be recorded with them, after.
void load_digests(const std::string& fix_path) {
  std::string why = load_package_digests(fix_path);
  if (why.empty()) return;
  say("The digest file %s cannot be used: %s.\n", printable(package_digests_path(fix_path)).c_str(),
      why.c_str());
  say("Cannot install fix. Program ended.\n");
  end_program();
}

// Two installers on one target would patch the same modules and rewrite
// LOGU001.BAK over each other's records, so a run holds the target's
// \qrb\install until it ends and a second one stops at once. A run whose
// \qrb\install cannot be opened (it could not be created, or it is a link
// that leads off the drive) could change modules but record none of them,
// so it stops too, before anything changes.
void hold_install_lock(const std::string& target_drive) {
  static std::unique_ptr<Lock> held;  // until the process ends
  const char* dir = "\\qrb\\install";
  end_on(judge_install_lock(lock_install_directory(target_drive + dir, &held), target_drive));
}

// A back-out that was interrupted left some modules at the level before
// the package and others at its level, with the package still in the log:
// a run on top of that would record levels that are not on the disk. It is
// finished first, by running the same back-out again.
void check_backout_work(const std::string& target_drive) {
  const std::string path = installer_file_path(target_drive, backout_work_name);
  BackoutWork work = read_backout_work(path);
  if (work.state == BackoutWorkRead::none) return;
  if (work.state == BackoutWorkRead::read) {
    std::int32_t pak_num = work.pak_num;
    say("An interrupted back-out of package %d left %s.\n", static_cast<int>(pak_num), path.c_str());
    say("Finish it first: qrbadm backout %s %d\n", target_drive.c_str(), static_cast<int>(pak_num));
  } else {
    say("An interrupted back-out left %s.\n", path.c_str());
    say("Finish it first: qrbadm backout %s PAKNUM\n", target_drive.c_str());
  }
  say("Program ended.\n");
  end_program();
}

// The work copy of an interrupted run is read first: the log's records of
// its modules are among those the run keeps. Both files must be readable,
// or absent, and the directory must take the work copy, before any module
// changes: a run that could not record its modules must not change them.
void load_install_log(const std::string& target_drive) {
  const std::string work_path = installer_file_path(target_drive, work_copy_name);
  const std::string log_path = installer_file_path(target_drive, log_name);
  load_log_copy(work_path);
  std::unique_ptr<TextReader> stream;
  if (open_log_file(log_path, &stream)) read_install_log(stream.get(), log_path);
  end_on(judge_work_copy_writable(target_drive));
}

// The manifest alone tells a module or a patch file that lands on a file
// it does not own by the names; one whose directory is another only on the
// target, through a link or a pathname that does not start at the root, is
// found here.
void check_landing_places(const std::string& target_drive) {
  if (InstallerFileLanding own = find_installer_file_landing(target_drive); own.found) {
    if (own.directory)
      say("The module %s would land in the installer's own directory %s.\n", own.name.c_str(),
          printable(own.landing).c_str());
    else if (own.patch_file)
      say("The patch file %s of %s would replace the installer's own file %s.\n", own.name.c_str(),
          own.module_name.c_str(), printable(own.landing).c_str());
    else
      say("The module %s would replace the installer's own file %s.\n", own.name.c_str(),
          printable(own.landing).c_str());
    say("Cannot install fix. Program ended.\n");
    end_program();
  }
  if (PatchFileOverModule over = find_patch_file_over_module(target_drive); over.found) {
    say("The patch file %s of %s would replace the module %s.\n", over.patchname.c_str(),
        over.module_name.c_str(), printable(over.landing).c_str());
    say("Cannot install fix. Program ended.\n");
    end_program();
  }
}

// A fixed archive drive must hold the whole package's archive copies with
// 1024 bytes to spare; diskettes are measured one module at a time later.
void check_archive_drive(Run* run) {
  const std::string& archive_drive = run->archive_drive;
  run->archive_is_fixed = is_fixed_drive_of(archive_drive) != 0;
  if (!run->archive_is_fixed) return;
  // Re-fixes keep the levels they replace in \BACKUP beside their copies.
  std::uint64_t needed =
      std::uint64_t{manifest_header.archive_bytes} + kept_level_bytes(run->target_drive, archive_drive);
  end_on(judge_archive_room(archive_drive, needed));
}

void install(Run run) {
  const std::string& fix_path = run.fix_path;
  const std::string& target_drive = run.target_drive;
  load_manifest(fix_path);
  load_digests(fix_path);
  select_install_directory(target_drive, MissingInstallDirectory::create);
  hold_install_lock(target_drive);
  check_backout_work(target_drive);
  check_landing_places(target_drive);
  load_install_log(target_drive);
  if (judge_fix_state(target_drive)) {
    say("                       **WARNING**\n");
    say("Your LOGU001.QRB file indicates that this fix is already installed.\n");
    say("Program ended.\n");
    end_program();
  }
  load_change_note(target_drive);
  check_archive_drive(&run);
  classify_modules();
  std::vector<std::string> modules;
  for (std::uint32_t i = 0; i < manifest_header.entry_count; ++i)
    modules.push_back(field_text(manifest_entries[i].module_name));
  history_run_started(target_drive, manifest_entries[0].pak_num, modules);
  if (!first_fix_list.empty()) {
    archive_phase(&run);
    first_fix_patch_loop(run);
  }
  if (!refix_list.empty()) {
    backup_phase(&run);
    refix_patch_loop(run);
  }
  keep_package_digests(fix_path, target_drive, manifest_entries[0].pak_num);
  keep_module_traits(target_drive, manifest_entries[0].pak_num);
  update_install_log(target_drive);
  history_run_applied();
}

}  // namespace

int run_installer(int argc, char** argv) {
  if (argc == 2) {
    if (!answer_program_question(argv[1])) list_install_log(argv[1]);
  } else if (argc == 4) {
    install(Run{argv[1], argv[2], argv[3]});
  } else {
    warn_argument_count();
  }
  end_program();
}

}  // namespace qrb
