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
#include "codec/result_codes.h"
#include "codec/sha256.h"
#include "host/platform.h"
#include "records/backout_work.h"
#include "records/package_digests.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/text_stream.h"

namespace qrb::adm {
namespace {

bool is_not_found(int rc) {
  return rc == rc_file_not_found || rc == rc_path_not_found || rc == rc_open_failed;
}

// LOGU001.QRB with `records`, in place of the old one in one step.
int write_log(const std::string& path, const std::vector<LogRecord>& records) {
  std::unique_ptr<TextWriter> writer;
  int rc = open_text_replace(path, &writer);
  if (rc != rc_ok) return rc;
  std::uint32_t count = static_cast<std::uint32_t>(records.size());
  writer->write(&count, sizeof count);
  if (!records.empty()) writer->write(records.data(), records.size() * sizeof(LogRecord));
  return writer->commit();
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
                  Level* level, std::string* why) {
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
    if (record.base_size != 0) {
      *level = {record.base_size, false, {}, "base size " + std::to_string(record.base_size)};
      return true;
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
    *detail = is_not_found(rc) ? "does not exist" : "cannot be read (error " + std::to_string(rc) + ")";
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

// Asks for the diskette `volume` in the drive of `drive_path` until a
// medium of that label is in it. False at the end of input.
bool ask_for_diskette(const std::string& volume, const std::string& drive_path,
                      const BackoutConsole& console) {
  const std::string drive = drive_path.substr(0, 2);
  const std::string shown = printable(volume);
  for (;;) {
    console.say("Insert the diskette labelled " + shown + " in drive " + drive +
                " and press Enter\n");
    std::string answer;
    if (!platform().read_line(&answer)) return false;
    std::string label;
    int rc = volume_label(drive, &label);
    if (rc == rc_ok && label == volume) return true;
    if (rc == rc_drive_not_ready)
      console.say("There is no diskette in drive " + drive + ".\n");
    else if (rc != rc_ok)
      console.say("The diskette in drive " + drive + " cannot be read (error " +
                  std::to_string(rc) + ").\n");
    else if (label.empty())
      console.say("The diskette in drive " + drive + " has no label; it is not " + shown + ".\n");
    else
      console.say("The diskette in drive " + drive + " is labelled " + printable(label) +
                  ", not " + shown + ".\n");
  }
}

// Each diskette once, in the order of the modules: its copies are copied
// to the staging place and proved there, so that what is proved is what
// goes back. A refusal takes away the copies staged by this run.
void bring_diskette_copies(const std::vector<DisketteCopy>& copies, const std::string& staging,
                           const std::vector<Level>& levels, const BackoutConsole& console,
                           Backout* b) {
  std::vector<std::string> staged_now;
  auto refuse = [&](const std::string& why) {
    b->reasons.push_back(why);
    for (const std::string& path : staged_now) delete_file(path);
  };
  std::vector<bool> done(copies.size(), false);
  for (std::size_t first = 0; first < copies.size(); ++first) {
    if (done[first]) continue;
    const std::string& volume = copies[first].volume;
    const std::string drive = copies[first].source.substr(0, 2);
    if (!ask_for_diskette(volume, drive, console))
      return refuse("the diskette " + volume + " was not given in drive " + drive +
                    " (end of input)");
    for (std::size_t i = first; i < copies.size(); ++i) {
      const DisketteCopy& c = copies[i];
      if (done[i] || c.volume != volume || !equal_folded(c.source.substr(0, 2), drive)) continue;
      done[i] = true;
      BackoutModule& m = b->modules[c.module];
      const Level& level = levels[c.module];
      std::string detail;
      if (!holds_level(c.source, level, &detail))
        return refuse(m.name + ": the copy " + c.source + " on the diskette " + volume + " " +
                      detail + ", against the " + level.proof);
      if (staged_now.empty()) create_directory(staging);  // there already after an interruption
      if (int rc = copy_file(c.source, c.staged); rc != rc_ok)
        return refuse("cannot copy " + c.source + " to " + c.staged + " (error " +
                      std::to_string(rc) + ")");
      staged_now.push_back(c.staged);
      if (!holds_level(c.staged, level, &detail))
        return refuse(m.name + ": the copy staged as " + c.staged + " " + detail +
                      ", against the " + level.proof);
      m.staged = c.staged;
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
};

// False, with j->b refused and its reasons, when the back-out cannot go
// ahead; true when the only thing left before its first change is to
// bring the copies in j->on_diskettes.
bool judge_backout(const std::string& drive, std::int32_t pak_num, bool interactive,
                   Judgement* j) {
  Backout& b = j->b;
  b.pak_num = pak_num;
  auto refuse = [&](const std::string& why) {
    b.outcome = "refused";
    b.reasons.push_back(why);
    return false;
  };
  int rc = lock_install_directory(drive + "\\QRB\\INSTALL", &j->lock);
  if (rc == rc_lock_violation || rc == rc_sharing_violation)
    return refuse("another installation is running on " + drive);
  if (rc != rc_ok) return refuse(drive + "\\QRB\\INSTALL cannot be used (error " + std::to_string(rc) + ")");
  TargetLog& log = j->log;
  if (!read_target_log(drive, &log)) {
    std::string message = log.problem;
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return refuse(message);
  }
  j->work_path = install_file(drive, backout_work_name);
  std::int32_t pending = read_backout_work(j->work_path);
  if (pending < 0) return refuse(j->work_path + " is damaged");
  if (pending != 0 && pending != pak_num)
    return refuse("an interrupted back-out of package " + std::to_string(pending) +
                  " must be finished first");
  b.resumed = pending == pak_num;
  if ((log.work_present && !log.work_merged) || log.note != NoteRead::none)
    return refuse("an installation on " + drive + " is unfinished: run it again first");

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
  j->staging = install_file(drive, backout_staging_dir);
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
    } else if (!level_before(log.log, i, &digests, &level, &why)) {
      b.reasons.push_back(why);
    } else if (holds_level(m.path, level, &detail)) {
      m.already = true;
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
    m.proof = level.proof;
    b.modules.push_back(m);
    j->levels.push_back(level);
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
    b.outcome = "refused";
    return false;
  }
  return true;
}

}  // namespace

Backout preview_backout(const std::string& drive_argument, std::int32_t pak_num,
                        bool interactive) {
  Judgement j;
  if (!judge_backout(drive_argument.substr(0, 2), pak_num, interactive, &j)) return j.b;
  // The diskettes in the order the back-out would ask for them, each once.
  for (const DisketteCopy& c : j.on_diskettes) {
    BackoutDiskette d{c.volume, c.source.substr(0, 2)};
    bool listed = false;
    for (const BackoutDiskette& e : j.b.diskettes)
      listed = listed || (e.volume == d.volume && equal_folded(e.drive, d.drive));
    if (!listed) j.b.diskettes.push_back(d);
  }
  j.b.outcome = "ready";
  return j.b;
}

Backout run_backout(const std::string& drive_argument, std::int32_t pak_num,
                    const BackoutConsole& console) {
  const std::string drive = drive_argument.substr(0, 2);
  Judgement j;
  if (!judge_backout(drive, pak_num, console.interactive, &j)) return j.b;
  Backout& b = j.b;
  if (!j.on_diskettes.empty()) {
    bring_diskette_copies(j.on_diskettes, j.staging, j.levels, console, &b);
    if (!b.reasons.empty()) {
      b.outcome = "refused";
      return b;
    }
  }
  const TargetLog& log = j.log;
  const std::string& work_path = j.work_path;
  int rc = rc_ok;

  auto fail = [&](const std::string& why) {
    b.outcome = "failed";
    b.reasons.push_back(why);
    return b;
  };
  if (!j.own.empty()) {
    if (rc = write_backout_work(work_path, pak_num); rc != rc_ok)
      return fail("cannot write " + work_path + " (error " + std::to_string(rc) + ")");
    for (const BackoutModule& m : b.modules) {
      if (m.already) continue;
      const std::string& from = m.staged.empty() ? m.source : m.staged;
      if (rc = copy_file(from, m.path); rc != rc_ok)
        return fail("cannot copy " + from + " to " + m.path + " (error " + std::to_string(rc) + ")");
    }
    std::vector<LogRecord> kept, gone;
    for (const LogRecord& r : log.log) (r.pak_num != pak_num ? kept : gone).push_back(r);
    // The levels kept for this package have served once its modules are
    // back; a rerun finds those modules at the level before already.
    std::string level;
    if (rc = delete_kept_levels(gone, &level); rc != rc_ok)
      return fail("cannot delete " + level + " (error " + std::to_string(rc) + ")");
    if (rc = write_log(install_file(drive, log_name), kept); rc != rc_ok)
      return fail("cannot write " + install_file(drive, log_name) + " (error " +
                  std::to_string(rc) + ")");
  }
  // The staged copies have served once the log no longer names the package.
  for (const BackoutModule& m : b.modules) {
    if (m.staged.empty()) continue;
    rc = delete_file(m.staged);
    if (rc != rc_ok && !is_not_found(rc))
      return fail("cannot delete " + m.staged + " (error " + std::to_string(rc) + ")");
  }
  // The package's kept digests go with its records; a later install of it
  // brings them back.
  rc = delete_file(install_file(drive, digest_copy_name(pak_num)));
  if (rc != rc_ok && !is_not_found(rc))
    return fail("cannot delete " + install_file(drive, digest_copy_name(pak_num)) + " (error " +
                std::to_string(rc) + ")");
  rc = delete_file(work_path);
  if (rc != rc_ok && !is_not_found(rc))
    return fail("cannot delete " + work_path + " (error " + std::to_string(rc) + ")");
  b.outcome = "done";
  return b;
}

}  // namespace qrb::adm
