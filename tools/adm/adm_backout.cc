#include "adm/adm_backout.h"


#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "codec/installer_files.h"
#include "adm/adm_digests.h"
#include "adm/adm_kept.h"
#include "adm/adm_target.h"
#include "codec/format.h"
#include "codec/letter_case.h"
#include "codec/log_record.h"
#include "codec/module_traits.h"
#include "codec/result_codes.h"
#include "codec/sha256.h"
#include "host/platform.h"
#include "records/backout_work.h"
#include "records/log_file.h"
#include "records/package_digests.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/text_stream.h"

namespace qrb::adm {
namespace {

// LOGU001.QRB with `records`, in place of the old one in one step.
int write_log(const std::string& path, const std::vector<LogRecord>& records) {
  return replace_log_file(path, records);
}

bool same_name(const LogRecord& a, const LogRecord& b) {
  return equal_folded(field_text(a.module_name), field_text(b.module_name));
}

// The expected content of the level that stood before `record`'s package
// changed its module. False, with *why set, when nothing proves it.
struct Level {
  std::uint64_t size = 0;
  bool has_digest = false;
  tools::Sha256 sha256{};
  std::string proof;
};

bool level_before(const std::vector<LogRecord>& log, std::size_t at, DigestFiles* digests,
                  bool accept_size, Level* level, std::string* why) {
  const LogRecord& record = log[at];
  std::string name = field_text(record.module_name);
  if (field_text(record.backup_path).empty()) {
    // A first fix: the base level, by the package's own digests, or the
    // base size that the log keeps.
    if (const tools::ModuleDigest* d = digests->find(record.pak_num, name)) {
      *level = {d->base_size, true, d->base_sha256,
                "base-level digest of package " + std::to_string(record.pak_num)};
      return true;
    }
    // A size tells a level from another only by chance: levels of one
    // size, or another system's copy of that size, pass it. It is taken
    // only when the administrator says so for this run.
    if (record.base_size != 0 && accept_size) {
      *level = {record.base_size, false, {}, "base size " + std::to_string(record.base_size)};
      return true;
    }
    if (record.base_size != 0) {
      *why = name + ": no digests kept for package " + std::to_string(record.pak_num) +
             ", and a size proves no level: --accept-size takes the base size " +
             std::to_string(record.base_size) + " for it in this run";
      return false;
    }
    *why = name + ": no digests kept for package " + std::to_string(record.pak_num) +
           " and no base size in the log";
    return false;
  }
  // A re-fix: the level of the package that fixed the module before it.
  for (std::size_t i = at; i-- > 0;) {
    if (!same_name(log[i], record)) continue;
    if (const tools::ModuleDigest* d = digests->find(log[i].pak_num, name)) {
      *level = {d->new_size, true, d->new_sha256,
                "new-level digest of package " + std::to_string(log[i].pak_num)};
      return true;
    }
    *why = name + ": no digests kept for package " + std::to_string(log[i].pak_num) +
           ", whose level the backup copy should hold";
    return false;
  }
  *why = name + ": the log holds no earlier record of it";
  return false;
}

bool holds_level(const std::string& path, const Level& level, std::string* detail) {
  FileContent content;
  int rc = read_content(path, &content);
  if (rc != rc_ok) {
    *detail = is_not_found(rc) ? "does not exist" : "cannot be read (" + error_words(rc) + ")";
    return false;
  }
  if (content.size != level.size) {
    *detail = "has " + std::to_string(content.size) + " bytes, not " + std::to_string(level.size);
    return false;
  }
  if (level.has_digest && content.sha256 != level.sha256) {
    *detail = "has another SHA-256";
    return false;
  }
  return true;
}

// A safeguard copy that lies on a diskette, and where it is staged.
struct DisketteCopy {
  std::size_t module = 0;  // index in Backout::modules
  std::string source;      // on the diskette
  std::string staged;      // in the target's staging place
  std::string volume;      // the label the diskette was given
};

// What answering a question for a diskette found in the drive.
enum class InDrive { labelled, other_label, none };

// Asks once for the diskette `volume` in `drive`; false at the end of
// input. *found says what is in the drive then, *label its label.
bool ask_for_diskette(const std::string& volume, const std::string& drive,
                      const BackoutConsole& console, InDrive* found, std::string* label) {
  const std::string shown = printable(volume);
  console.say("Insert the diskette labelled " + shown + " in drive " + drive +
              " and press Enter\n");
  std::string answer;
  if (!platform().read_line(&answer)) return false;
  label->clear();
  int rc = volume_label(drive, label);
  *found = rc == rc_ok && *label == volume ? InDrive::labelled
           : rc == rc_ok                   ? InDrive::other_label
                                           : InDrive::none;
  if (rc == rc_drive_not_ready)
    console.say("There is no diskette in drive " + drive + ".\n");
  else if (rc != rc_ok)
    console.say("The diskette in drive " + drive + " cannot be read (" + error_words(rc) + ").\n");
  else if (label->empty())
    console.say("The diskette in drive " + drive + " has no label; it is not " + shown + ".\n");
  else if (*label != volume)
    console.say("The diskette in drive " + drive + " is labelled " + printable(*label) + ", not " +
                shown + ".\n");
  return true;
}

// Each label once, in the order of the modules, and again for as long as
// copies of it are still needed: the installer gives every diskette of a
// package the package's volume name, so the copies of one label may lie on
// several diskettes. A copy that is not on the diskette given is still
// needed; one that is there but not the level before refuses the
// back-out. A diskette of another label (the installer labels a diskette
// anew when it archives another package on it) gives the copies on it that
// their digests prove, and says so; a size proves nothing there. Each copy
// is copied to the staging place and proved there, so that what is proved
// is what goes back. A refusal takes away the copies staged by this run.
void bring_diskette_copies(const std::vector<DisketteCopy>& copies, const std::string& staging,
                           const std::vector<Level>& levels, const BackoutConsole& console,
                           Backout* b, std::vector<std::string>* staged_by_this_run) {
  std::vector<std::string>& staged_now = *staged_by_this_run;
  auto refuse = [&](const std::string& why) {
    b->reasons.push_back(why);
    for (const std::string& path : staged_now) delete_file(path);
  };
  // Stages copy i; false, with the reason, when it cannot be.
  auto stage = [&](const DisketteCopy& c) {
    BackoutModule& m = b->modules[c.module];
    const Level& level = levels[c.module];
    std::string detail;
    if (staged_now.empty()) create_directory(staging);  // there already after an interruption
    if (int rc = copy_file(c.source, c.staged); rc != rc_ok) {
      refuse("cannot copy " + c.source + " to " + c.staged + " (" + error_words(rc) + ")");
      return false;
    }
    staged_now.push_back(c.staged);
    if (!holds_level(c.staged, level, &detail)) {
      refuse(m.name + ": the copy staged as " + c.staged + " " + detail + ", against the " +
             level.proof);
      return false;
    }
    m.staged = c.staged;
    return true;
  };
  std::vector<bool> done(copies.size(), false);
  for (std::size_t first = 0; first < copies.size(); ++first) {
    if (done[first]) continue;
    const std::string& volume = copies[first].volume;
    const std::string drive = copies[first].source.substr(0, 2);
    bool labelled_once = false;
    bool took = false;  // a diskette gave copies, and others are still needed
    for (;;) {
      std::vector<std::size_t> needed;
      for (std::size_t i = first; i < copies.size(); ++i)
        if (!done[i] && copies[i].volume == volume &&
            equal_folded(copies[i].source.substr(0, 2), drive))
          needed.push_back(i);
      if (needed.empty()) break;
      if (took) {
        took = false;
        std::string names;
        for (std::size_t i : needed)
          names += (names.empty() ? "" : ", ") + printable(b->modules[copies[i].module].name);
        console.say("Still needed from a diskette labelled " + printable(volume) + ": " + names +
                    ".\n");
      }
      InDrive found = InDrive::none;
      std::string label;
      if (!ask_for_diskette(volume, drive, console, &found, &label)) {
        if (!labelled_once)
          return refuse("the diskette " + volume + " was not given in drive " + drive +
                        " (end of input)");
        for (std::size_t i : needed)
          b->reasons.push_back(b->modules[copies[i].module].name + ": the copy " +
                               copies[i].source + " was on no diskette labelled " + volume +
                               " given in drive " + drive + " (end of input)");
        for (const std::string& path : staged_now) delete_file(path);
        return;
      }
      if (found == InDrive::none) continue;
      labelled_once = labelled_once || found == InDrive::labelled;
      took = found == InDrive::labelled;
      for (std::size_t i : needed) {
        const DisketteCopy& c = copies[i];
        const Level& level = levels[c.module];
        std::string detail;
        bool there = holds_level(c.source, level, &detail);
        if (found == InDrive::other_label) {
          if (!there || !level.has_digest) continue;
          console.say(printable(b->modules[c.module].name) + ": the copy " + printable(c.source) +
                      " on it is proved by the " + level.proof + ": taken.\n");
          took = true;
        } else if (!there) {
          if (detail == "does not exist") continue;  // on another diskette of the label
          return refuse(b->modules[c.module].name + ": the copy " + c.source + " on the diskette " +
                        volume + " " + detail + ", against the " + level.proof);
        }
        done[i] = true;
        if (!stage(c)) return;
      }
    }
  }
}

// The module as it stands, when it does not hold the level before: it goes
// back only when it is the level its package brought. One that is neither
// was changed after the install, and nobody else keeps those bytes: it
// refuses the back-out, or, with keep_changed, gets a file of its own in
// \QRB\INSTALL\KEPT\<package> first (a later name when an earlier
// back-out kept other bytes there). Without the package's digests its
// level cannot be told; it is taken as it stands.
bool judge_module_now(const std::string& drive, std::int32_t pak_num,
                      const BackoutChoices& choices, DigestFiles* digests, BackoutModule* m,
                      std::string* why) {
  const tools::ModuleDigest* own = digests->find(pak_num, m->name);
  if (own == nullptr) return true;
  FileContent now;
  int rc = read_content(m->path, &now);
  if (is_not_found(rc)) return true;  // nothing of it to lose
  if (rc != rc_ok) {
    *why = m->name + ": " + m->path + " cannot be read (" + error_words(rc) + ")";
    return false;
  }
  if (now.size == own->new_size && now.sha256 == own->new_sha256) return true;
  if (!choices.keep_changed) {
    *why = m->name + ": " + m->path + " was changed after the install: it is neither the level " +
           "of package " + std::to_string(pak_num) +
           " nor the level before (--keep-changed keeps its bytes and backs it out)";
    return false;
  }
  const std::string base = install_file(drive, kept_modules_dir) + "\\" + std::to_string(pak_num);
  for (int n = 1;; ++n) {
    std::string dir = n == 1 ? base : base + "-" + std::to_string(n);
    std::string path = dir + "\\" + m->name;
    FileContent there;
    int got = read_content(path, &there);
    if (is_not_found(got) || (got == rc_ok && there.size == now.size && there.sha256 == now.sha256)) {
      m->kept = path;
      return true;
    }
  }
}

// Everything a back-out decides before it changes anything, held for the
// part that changes the target: the real back-out and its dry run both
// come through judge_backout, so that what the dry run says is what the
// back-out does.
struct Judgement {
  Backout b;
  std::unique_ptr<Lock> lock;  // held until the judgement goes
  TargetLog log;
  std::vector<std::size_t> own;  // the package's records in the log
  std::vector<Level> levels;     // per module of b.modules
  std::vector<DisketteCopy> on_diskettes;
  std::string work_path;
  std::string staging;
  std::vector<std::string> staged_now;  // the copies this run staged
  // Where a copy of each module whose safeguard copy lies on a diskette is
  // staged, whether it is there or not.
  std::vector<std::string> stage_paths;
};

// Whether `path` could be replaced: an unnamed file is opened beside it and
// dropped, so nothing is written and nothing is left even by a crash. A
// module whose directory is gone, or a drive that takes no file, is known
// so before the first change, not half way.
std::string replace_probe(const std::string& path) {
  bool named = false;
  int rc = platform().has_entry(path, &named);
  std::string dir = path.substr(0, path.rfind('\\'));
  if (rc == rc_path_not_found)
    return "the directory " + dir + " does not exist: make it again and run the same command";
  std::unique_ptr<File> probe;
  rc = platform().open_replace(path, &probe);
  if (rc != rc_ok)
    return path + " cannot be written (" + error_words(rc) + ")";
  return "";
}

// False, with j->b refused and its reasons, when the back-out cannot go
// ahead; true when the only thing left before its first change is to
// bring the copies in j->on_diskettes.
bool judge_backout(const std::string& drive, std::int32_t pak_num, bool interactive,
                   const BackoutChoices& choices, Judgement* j) {
  Backout& b = j->b;
  b.pak_num = pak_num;
  auto refuse = [&](const std::string& why) {
    b.outcome = BackoutResult::refused;
    b.reasons.push_back(why);
    return false;
  };
  int rc = lock_install_directory(drive + "\\QRB\\INSTALL", &j->lock);
  if (rc == rc_lock_violation || rc == rc_sharing_violation)
    return refuse("another installation is running on " + drive);
  if (rc != rc_ok) return refuse(drive + "\\QRB\\INSTALL cannot be used (" + error_words(rc) + ")");
  TargetLog& log = j->log;
  if (!read_target_log(drive, &log)) {
    std::string message = log.problem;
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return refuse(message);
  }
  j->work_path = install_file(drive, backout_work_name);
  // A work file that cannot be read names no package: the installer tells
  // to finish it with the package the administrator knows, and it is taken
  // for that package's. Nothing is lost by that: every module is judged
  // against the digests again, and one that already holds the level
  // before is left as it is.
  const BackoutWork& pending = log.backout;
  if (pending.state == BackoutWorkRead::read && pending.pak_num != pak_num)
    return refuse("an interrupted back-out of package " + std::to_string(pending.pak_num) +
                  " must be finished first: qrbadm backout " + drive + " " +
                  std::to_string(pending.pak_num));
  b.resumed = pending.state != BackoutWorkRead::none;
  if (log.work_present && !log.work_merged)
    return refuse("an installation on " + drive + " is unfinished: run it again first");
  // A change note whose change the log records describes nothing left
  // unrecorded: the installer deletes such a note on its next run, and so
  // does the back-out, after its work file stands. Only the package's own
  // run can tell about any other note, and nothing can about a damaged one.
  const std::string note_path = install_file(drive, change_note_name);
  if (log.note == NoteRead::damaged)
    return refuse("the change note " + note_path +
                  " is damaged: nothing tells which module an installation was changing; check "
                  "the modules of that installation, then delete the note");
  if (log.note == NoteRead::read) {
    const ChangeNote& note = log.change_note;
    std::string module = field_text(note.module_name);
    bool recorded = false;
    for (const LogRecord& r : log.log) recorded = recorded || r.pak_num == note.pak_num;
    for (const LogRecord& r : log.work)
      recorded = recorded || (r.pak_num == note.pak_num &&
                              equal_folded(field_text(r.module_name), module));
    if (!recorded)
      return refuse("an interrupted installation of package " + std::to_string(note.pak_num) +
                    " was changing " + module + ": install package " +
                    std::to_string(note.pak_num) + " again first");
    b.stale_note = note_path;
  }

  std::vector<std::size_t>& own = j->own;
  for (std::size_t i = 0; i < log.log.size(); ++i)
    if (log.log[i].pak_num == pak_num) own.push_back(i);
  if (own.empty() && !b.resumed) return refuse("package " + std::to_string(pak_num) + " is not installed");
  if (!own.empty() && committed_on(drive, pak_num, log.log))
    return refuse("package " + std::to_string(pak_num) +
                  " is committed: the levels that stood before it are no longer kept");

  // A later package that changed one of these modules holds a level built
  // on this one: it goes first.
  for (std::size_t i : own)
    for (std::size_t k = i + 1; k < log.log.size(); ++k)
      if (log.log[k].pak_num != pak_num && same_name(log.log[k], log.log[i]) &&
          std::find(b.later.begin(), b.later.end(), log.log[k].pak_num) == b.later.end())
        b.later.push_back(log.log[k].pak_num);
  if (!b.later.empty()) {
    std::vector<std::int32_t> newest_first;
    for (std::size_t k = log.log.size(); k-- > 0;)
      if (std::find(b.later.begin(), b.later.end(), log.log[k].pak_num) != b.later.end() &&
          std::find(newest_first.begin(), newest_first.end(), log.log[k].pak_num) ==
              newest_first.end())
        newest_first.push_back(log.log[k].pak_num);
    b.later = newest_first;
    std::string names;
    for (std::int32_t p : b.later) names += (names.empty() ? "" : ", ") + std::to_string(p);
    return refuse("later packages changed the same modules and must be backed out first: " + names);
  }

  // Every copy is proved before anything changes. A copy on a diskette is
  // noted here and brought to the target's staging place afterwards.
  DigestFiles digests(drive);
  j->staging = install_file(drive, backout_staging_name);
  for (std::size_t i : own) {
    const LogRecord& r = log.log[i];
    BackoutModule m;
    m.name = field_text(r.module_name);
    m.path = module_path(drive, r);
    bool refix = !field_text(r.backup_path).empty();
    m.flow = refix ? "refix" : "first_fix";
    m.source = refix ? field_text(r.backup_path) : field_text(r.archive_path);
    Level level;
    std::string why, detail;
    if (m.source.empty()) {
      b.reasons.push_back(m.name + ": the log names no safeguard copy");
    } else if (!level_before(log.log, i, &digests, choices.accept_size, &level, &why)) {
      b.reasons.push_back(why);
    } else if (holds_level(m.path, level, &detail)) {
      m.already = true;
    } else if (!judge_module_now(drive, pak_num, choices, &digests, &m, &why)) {
      b.reasons.push_back(why);
    } else if (is_fixed_drive_of(m.source) == 0) {
      std::string volume = field_text(r.archive_volume);
      std::string staged = j->staging + "\\" + m.name;
      if (volume.empty()) {
        b.reasons.push_back(m.name + ": the copy " + m.source +
                            " is on a diskette whose volume name the log does not keep");
      } else if (is_module_of_log(drive, log.log, staged)) {
        b.reasons.push_back(m.name + ": its copy would be staged as " + staged +
                            ", which is a module of the log");
      } else if (holds_level(staged, level, &detail)) {
        m.staged = staged;  // brought here by an interrupted back-out
      } else {
        m.diskette = volume;
        j->on_diskettes.push_back({b.modules.size(), m.source, staged, volume});
      }
    } else if (!holds_level(m.source, level, &detail) &&
               !take_kept_level(
                   r, [&](const std::string& kept) { std::string d; return holds_level(kept, level, &d); },
                   &m.source)) {
      b.reasons.push_back(m.name + ": the copy " + m.source + " " + detail + ", against the " +
                          level.proof);
    }
    if (!m.source.empty() && is_fixed_drive_of(m.source) == 0 &&
        !is_module_of_log(drive, log.log, j->staging + "\\" + m.name))
      j->stage_paths.push_back(j->staging + "\\" + m.name);
    m.proof = level.proof;
    b.modules.push_back(m);
    j->levels.push_back(level);
  }
  // Every file the back-out replaces is one it can replace.
  if (b.reasons.empty() && !own.empty()) {
    if (std::string why = replace_probe(j->work_path); !why.empty()) b.reasons.push_back(why);
    for (const BackoutModule& m : b.modules)
      if (!m.already && b.reasons.empty())
        if (std::string why = replace_probe(m.path); !why.empty())
          b.reasons.push_back(m.name + ": " + why);
  }
  if (b.reasons.empty() && !interactive) {
    for (const DisketteCopy& c : j->on_diskettes) {
      std::string needed = c.volume + " in " + c.source.substr(0, 2);
      if (std::find(b.diskettes_not_asked.begin(), b.diskettes_not_asked.end(), needed) ==
          b.diskettes_not_asked.end())
        b.diskettes_not_asked.push_back(needed);
      b.reasons.push_back(b.modules[c.module].name + ": the copy " + c.source +
                          " is on the diskette " + c.volume +
                          ", which is not asked for without a console");
    }
  }
  if (!b.reasons.empty()) {
    b.outcome = BackoutResult::refused;
    return false;
  }
  return true;
}

// A changed module's bytes, with its attributes, in the file judged for
// them; the directories on the way are made as needed.
int keep_module(const BackoutModule& m) {
  std::string dir = m.kept.substr(0, m.kept.rfind('\\'));
  create_directory(dir.substr(0, dir.rfind('\\')));
  create_directory(dir);
  return copy_file(m.path, m.kept);
}

}  // namespace

Backout preview_backout(const std::string& drive_argument, std::int32_t pak_num,
                        bool interactive, const BackoutChoices& choices) {
  Judgement j;
  if (!judge_backout(drive_argument.substr(0, 2), pak_num, interactive, choices, &j)) return j.b;
  // The diskettes in the order the back-out would ask for them, each once.
  for (const DisketteCopy& c : j.on_diskettes) {
    BackoutDiskette d{c.volume, c.source.substr(0, 2)};
    bool listed = false;
    for (BackoutDiskette& e : j.b.diskettes)
      if (e.volume == d.volume && equal_folded(e.drive, d.drive)) {
        listed = true;
        ++e.at_most;
      }
    if (!listed) j.b.diskettes.push_back(d);
  }
  j.b.outcome = BackoutResult::ready;
  return j.b;
}

Backout run_backout(const std::string& drive_argument, std::int32_t pak_num,
                    const BackoutConsole& console, const BackoutChoices& choices) {
  const std::string drive = drive_argument.substr(0, 2);
  Judgement j;
  if (!judge_backout(drive, pak_num, console.interactive, choices, &j)) return j.b;
  Backout& b = j.b;
  if (!j.on_diskettes.empty()) {
    bring_diskette_copies(j.on_diskettes, j.staging, j.levels, console, &b, &j.staged_now);
    if (!b.reasons.empty()) {
      b.outcome = BackoutResult::refused;
      return b;
    }
  }
  const TargetLog& log = j.log;
  const std::string& work_path = j.work_path;
  int rc = rc_ok;

  auto fail = [&](const std::string& why) {
    b.outcome = BackoutResult::failed;
    b.reasons.push_back(why);
    return b;
  };
  if (!j.own.empty()) {
    // Until the work file stands nothing of the target has changed but
    // the copies this run staged, which go again: that is a refusal.
    if (rc = write_backout_work(work_path, pak_num); rc != rc_ok) {
      for (const std::string& path : j.staged_now) delete_file(path);
      b.outcome = b.resumed ? BackoutResult::failed : BackoutResult::refused;
      b.reasons.push_back("cannot write " + work_path + " (" + error_words(rc) + ")");
      return b;
    }
    // A work copy left over from a finished update holds this package's
    // records too; once the log no longer names them it would pass for an
    // unfinished run, and the next install would merge them back. It goes
    // before the log changes, as the next install would delete it.
    if (!b.stale_note.empty()) {
      rc = delete_file(b.stale_note);
      if (rc != rc_ok && !is_not_found(rc))
        return fail("cannot delete " + b.stale_note + " (" + error_words(rc) + ")");
    }
    if (log.work_present && log.work_merged) {
      const std::string work_copy = install_file(drive, work_copy_name);
      rc = delete_file(work_copy);
      if (rc != rc_ok && !is_not_found(rc))
        return fail("cannot delete " + work_copy + " (" + error_words(rc) + ")");
    }
    for (const BackoutModule& m : b.modules) {
      if (m.already) continue;
      if (!m.kept.empty()) {
        if (rc = keep_module(m); rc != rc_ok)
          return fail("cannot keep " + m.path + " as " + m.kept + " (" + error_words(rc) + ")");
      }
      const std::string& from = m.staged.empty() ? m.source : m.staged;
      if (rc = copy_file(from, m.path); rc != rc_ok)
        return fail("cannot copy " + from + " to " + m.path + " (" + error_words(rc) + ")");
    }
    // Every module holds the level before now, provably, so a rerun needs
    // none of the staged copies: they go while the log still names the
    // package, and with it the names they were staged under. That is every
    // copy a back-out of it may have staged, whichever run did, however far
    // it came.
    for (const std::string& path : j.stage_paths) {
      rc = delete_file(path);
      if (rc != rc_ok && !is_not_found(rc))
        return fail("cannot delete " + path + " (" + error_words(rc) + ")");
    }
    std::vector<LogRecord> kept, gone;
    for (const LogRecord& r : log.log) (r.pak_num != pak_num ? kept : gone).push_back(r);
    // The levels kept for this package have served once its modules are
    // back; a rerun finds those modules at the level before already.
    std::string level;
    if (rc = delete_kept_levels(gone, &level); rc != rc_ok)
      return fail("cannot delete " + level + " (" + error_words(rc) + ")");
    if (rc = write_log(install_file(drive, log_name), kept); rc != rc_ok)
      return fail("cannot write " + install_file(drive, log_name) + " (" + error_words(rc) + ")");
  }
  // The package's kept digests go with its records; a later install of it
  // brings them back.
  rc = delete_file(install_file(drive, digest_copy_name(pak_num)));
  if (rc != rc_ok && !is_not_found(rc))
    return fail("cannot delete " + install_file(drive, digest_copy_name(pak_num)) + " (" + error_words(rc) + ")");
  std::string traits = install_file(drive, module_traits_name(pak_num));
  rc = delete_file(traits);
  if (rc != rc_ok && !is_not_found(rc))
    return fail("cannot delete " + traits + " (" + error_words(rc) + ")");
  rc = delete_file(work_path);
  if (rc != rc_ok && !is_not_found(rc))
    return fail("cannot delete " + work_path + " (" + error_words(rc) + ")");
  b.outcome = BackoutResult::done;
  return b;
}

const char* backout_result_word(BackoutResult result) {
  switch (result) {
    case BackoutResult::done: return "done";
    case BackoutResult::ready: return "ready";
    case BackoutResult::refused: return "refused";
    case BackoutResult::failed: return "failed";
  }
  return "failed";
}

}  // namespace qrb::adm
