#include "run/run_sequence.h"

#include <memory>
#include <string>

#include "apply/patch_loops.h"
#include "run/fix_state.h"
#include "run/install_log.h"
#include "run/manifest.h"
#include "run/tables.h"
#include "safeguard/archive.h"
#include "safeguard/backup.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/result_codes.h"
#include "services/text_stream.h"

namespace qrb {
namespace {

void warn_argument_count() {
  say("                    **WARNING**\n");
  say("Number of parameters specified on command line is incorrect. Please refer to\n");
  say("README.1ST for the correct syntax.\n");
}

// The manifest is read, and judged, before anything on any drive changes.
void load_manifest(const std::string& fix_path) {
  std::string path = fix_path + "\\module.log";
  std::unique_ptr<TextReader> stream;
  if (open_text_read(path, &stream) != rc_ok) {
    say("Cannot find %s\n", path.c_str());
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

// Two installers on one target would patch the same modules and rewrite
// LOGU001.BAK over each other's records, so a run holds the target's
// \qrb\install until it ends and a second one stops at once. A run whose
// \qrb\install cannot be opened (it could not be created, or it is a link
// that leads off the drive) could change modules but record none of them,
// so it stops too, before anything changes.
void hold_install_lock(const std::string& target_drive) {
  static std::unique_ptr<Lock> held;  // until the process ends
  const char* dir = "\\qrb\\install";
  int rc = lock_install_directory(dir, &held);
  if (rc == rc_ok) return;
  if (rc == rc_lock_violation || rc == rc_sharing_violation)
    say("Another installation is running on %s. Program ended.\n", target_drive.c_str());
  else
    say("Directory %s cannot be used (error %d). Program ended.\n", dir, rc);
  end_program();
}

// The work copy of an interrupted run is read first: the log's records of
// its modules are among those the run keeps.
void load_install_log(const std::string& target_drive) {
  load_log_copy("LOGU001.BAK", target_drive + "\\QRB\\INSTALL\\LOGU001.BAK");
  std::unique_ptr<TextReader> stream;
  if (open_text_read("LOGU001.QRB", &stream) != rc_ok) return;  // never fixed: no log yet
  read_install_log(stream.get(), target_drive + "\\QRB\\INSTALL\\LOGU001.QRB");
}

// A fixed archive drive must hold the whole package's archive copies with
// 1024 bytes to spare; diskettes are measured one module at a time later.
void check_archive_drive(const std::string& archive_drive) {
  archive_drive_is_fixed = is_fixed_drive_of(archive_drive);
  if (archive_drive_is_fixed == 0) return;
  std::uint32_t free = free_space(archive_drive);
  if (free < 1024 || free - 1024 <= manifest_header.archive_bytes) {
    say("Not enough space to archive on %s\n", archive_drive.c_str());
    end_program();
  }
}

void install(const std::string& fix_path, const std::string& target_drive,
             const std::string& archive_drive) {
  load_manifest(fix_path);
  select_install_directory(target_drive, MissingInstallDirectory::create);
  hold_install_lock(target_drive);
  load_install_log(target_drive);
  if (check_fix_state(target_drive) == 1) {
    say("                       **WARNING**\n");
    say("Your LOGU001.QRB file indicates that this fix is already installed.\n");
    say("Program ended.\n");
    end_program();
  }
  load_change_note(target_drive);
  check_archive_drive(archive_drive);
  classify_modules();
  if (!first_fix_list.empty()) {
    archive_phase(fix_path, target_drive, archive_drive);
    first_fix_patch_loop(fix_path, target_drive, archive_drive);
  }
  archive_diskette_ready = 0;
  if (!refix_list.empty()) {
    backup_phase(fix_path, target_drive, archive_drive);
    refix_patch_loop(fix_path, target_drive, archive_drive);
  }
  update_install_log(target_drive);
}

}  // namespace

int run_installer(int argc, char** argv) {
  if (argc == 2) {
    list_install_log(argv[1]);
  } else if (argc == 4) {
    install(argv[1], argv[2], argv[3]);
  } else {
    warn_argument_count();
  }
  end_program();
}

}  // namespace qrb
