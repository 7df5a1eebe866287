/*
 * Implements the qrbadm command line: it turns the arguments into Options, checks them, and runs
 * one subcommand that prints text or a JSON document. run_qrbadm orders the checks so that a wrong
 * option, word count or drive ends with 2 before the drive table is read, and an unusable table
 * or, for status, verify and history, a missing system ends with 1 before the subcommand starts.
 * The run functions here take a finished result from the adm modules and choose exit status and
 * wording, so both output forms rest on the same data. With --json a back-out's questions go to
 * err, which leaves out to the document.
 */
#include "adm/qrbadm_tool.h"

#include <getopt.h>

#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "adm/adm_arguments.h"
#include "adm/adm_backout.h"
#include "adm/adm_commit.h"
#include "adm/adm_history.h"
#include "adm/adm_install.h"
#include "adm/adm_json.h"
#include "adm/adm_label.h"
#include "adm/adm_plan.h"
#include "adm/adm_status.h"
#include "adm/adm_verify.h"
#include "common/tool_args.h"
#include "host/drive_table.h"
#include "services/console.h"

namespace qrb::adm {
namespace {

// The options and the subcommands that take them appear again in long_options and in the checks of
// run_qrbadm; a change to one needs the others, as this text is the whole answer to --help.
constexpr const char* usage_text =
    "usage: qrbadm [--json] status DRIVE\n"
    "       qrbadm [--json] plan PACKAGE TARGET ARCHIVE\n"
    "       qrbadm [--json] [--problems-only] verify DRIVE\n"
    "       qrbadm [--json] install PACKAGE TARGET ARCHIVE\n"
    "       qrbadm [--json] [--non-interactive] [--dry-run] [--accept-size]\n"
    "              [--keep-changed] backout DRIVE PAKNUM\n"
    "       qrbadm [--json] commit DRIVE PAKNUM\n"
    "       qrbadm [--json] label DRIVE [TARGET...]\n"
    "       qrbadm [--json] [--since=TIME] history DRIVE\n"
    "Looks after the fixes of a QRB system. DRIVE and TARGET are drives such as\n"
    "C:; PACKAGE and ARCHIVE are the installer's first and third arguments.\n"
    "  status  the installed packages, their modules and safeguard copies, the\n"
    "          newest level of every module, an unfinished installation, and\n"
    "          a back-out that stopped half way (status 1)\n"
    "  plan    what installing PACKAGE would do, changing nothing; status 0 only\n"
    "          when the install would finish without a question\n"
    "  verify  every module of the log against the digests of the package that\n"
    "          fixed it last and the mode and attributes its install left, and\n"
    "          its safeguard copies; status 1 on any mismatch\n"
    "  install the plan, then the installer with no input when the plan needs\n"
    "          no answer; the outcome: applied, already installed, refused or\n"
    "          failed\n"
    "  backout restores the level before package PAKNUM from its safeguard\n"
    "          copies, once each is proved to be that level, and removes its\n"
    "          records; a rerun finishes an interrupted back-out. A copy on a\n"
    "          diskette is asked for by its volume name, one line of input each\n"
    "  commit  deletes the saved copies that only back-outs of PAKNUM and the\n"
    "          packages installed before it need; those can then not be backed out\n"
    "  history the runs that changed DRIVE, oldest first: when, the install or\n"
    "          back-out of which package, its outcome (unfinished for a run that\n"
    "          was killed), who and with which modules\n"
    "  label   the volume label of the diskette in DRIVE, and the safeguard\n"
    "          copies that the logs of the TARGETs (every drive with a log when\n"
    "          none is named) keep on a diskette of that label\n"
    "Options:\n"
    "  --json  one JSON document on standard output (doc/qrbadm.md of the\n"
    "          documentation, share/doc/qrbfix/doc/ when installed); the\n"
    "          back-out's questions then go to standard error. Each byte of a\n"
    "          QRB name is the code point of its value (U+0000 to U+00FF)\n"
    "  --non-interactive  a back-out that needs a diskette is refused instead\n"
    "          of asking for it\n"
    "  --problems-only  verify lists only the modules with a file missing,\n"
    "          unreadable or differing, and the summary\n"    "  --since=TIME  history from that UTC date or time on (2026-12-21,\n"
    "          2026-12-21T11:40)\n"    "  --dry-run  backout judges everything as it would, changing nothing and\n"
    "          asking for no diskette (it lists them); status 0 when it would go\n"
    "          ahead, 1 when it would be refused\n"
    "  --accept-size  backout takes the log's base size for the base level of a\n"
    "          package whose digests are not kept, for this run\n"
    "  --keep-changed  backout keeps a module changed after the install in\n"
    "          \\QRB\\INSTALL\\KEPT\\<package> and backs it out, instead of refusing\n"
    "  -h, --help  this text;  -V, --version  the version\n"
    "Drives are those of the drive table that QRB_DRIVES names, /etc/qrb/drives\n"
    "when it is not set; a drive is a letter and a colon. A drive without\n"
    "\\QRB\\INSTALL is a finding, and so is, for status, an unfinished installation\n"
    "or back-out. Exit status: 0 done, 1 a finding or refusal, 2 a wrong command\n"
    "line.\n";

// The command line after parsing: words[0] is the subcommand and the rest its arguments, whose
// number run_qrbadm has checked before a run function indexes them. The defaults are those of a
// command without options, so questions are allowed until --non-interactive.
struct Options {
  bool json = false;
  bool interactive = true;
  bool dry_run = false;
  bool problems_only = false;
  std::string since;  // as compared with the history's times
  bool since_given = false;
  BackoutChoices choices;
  std::vector<std::string> words;
};

Json module_json(const ModuleRecord& m) {
  return Json{{"module", m.name},       {"pathname", m.pathname}, {"flow", m.flow},
              {"patched", m.patch},     {"copy", m.copy},         {"volume", m.volume},
              {"base_size", m.base_size}};
}

Json packages_json(const std::vector<PackageRecords>& packages) {
  // Starts as an array, because a default Json is null and a log without packages would then print
  // null instead of an empty list.
  Json list = Json::array();
  for (const PackageRecords& p : packages) {
    Json modules = Json::array();
    for (const ModuleRecord& m : p.modules) modules.push_back(module_json(m));
    // For the records of a work copy, committed stays false, as read_status works it out for the
    // log's packages only.
    list.push_back(Json{{"package", p.pak_num}, {"committed", p.committed}, {"modules", modules}});
  }
  return list;
}

// Turns the JSON word into the one for a person; anything but refix reads as first fix.
std::string flow_words(const std::string& flow) {
  return flow == "refix" ? "re-fix" : "first fix";
}

// Serves both the log's packages and, with an indent, those of an unfinished work copy. Names,
// paths and volumes pass through printable, while numbers and fixed words are written as they are.
void print_packages(std::ostream& out, const std::vector<PackageRecords>& packages,
                    const std::string& indent) {
  for (const PackageRecords& p : packages) {
    out << indent << "Package " << p.pak_num
        << (p.committed ? " (committed: it cannot be backed out)" : "") << "\n";
    for (const ModuleRecord& m : p.modules) {
      out << indent << "  " << printable(m.name) << " in " << printable(m.pathname) << ": "
          << flow_words(m.flow) << ", " << (m.patch ? "patched" : "replaced") << ", ";
      // The copy is called a backup for a re-fix and an archive copy for a first fix, the same
      // split by which module_record chose its path.
      if (m.copy.empty())
        out << "no " << (m.flow == "refix" ? "backup" : "archive") << " copy";
      else
        out << (m.flow == "refix" ? "backup" : "archive") << " copy " << printable(m.copy);
      if (!m.volume.empty()) out << " on diskette " << printable(m.volume);
      out << "\n";
    }
  }
}

// The text of an interrupted back-out, or null.
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// An interrupted back-out leaves the modules between two levels: status
// and verify report it, and end with status 1.
int run_status(const Options& options, std::ostream& out) {
  Status s = read_status(options.words[1]);
  // Monitoring must not pass a system whose installation or back-out has
  // not finished.
  int status = s.problem.empty() && !unfinished(s) ? 0 : 1;
  if (options.json) {
    Json doc{{"drive", s.drive}};
    // With an unusable log the document holds no package lists at all, so that a reader cannot
    // take an empty list for a system without fixes.
    if (!s.problem.empty()) {
      doc["problem"] = s.problem;
      doc["backout_unfinished"] = text_or_null(s.backout_text);
    } else {
      doc["packages"] = packages_json(s.packages);
      Json newest = Json::array();
      for (const NewestLevel& n : s.newest)
        newest.push_back(Json{{"module", n.name}, {"package", n.pak_num}});
      doc["newest"] = newest;
      // From here this name hides the function unfinished, which the exit status above has already
      // used. The work_copy key means a copy not yet merged, while Status::work_copy is true for
      // any copy that is there.
      Json unfinished{{"work_copy", s.work_copy && !s.work_copy_merged},
                      {"work_copy_merged", s.work_copy_merged},
                      {"work_packages", packages_json(s.work_packages)},
                      {"change_note", s.note},
                      {"backout", s.backout},
                      {"backout_package", s.backout && !s.backout_damaged
                                              ? Json(s.backout_pak_num)
                                              : Json(nullptr)}};
      // The note's details are left out when it is damaged, since read_status fills them only from
      // a note that was read.
      if (s.note) {
        unfinished["note_damaged"] = s.note_damaged;
        if (!s.note_damaged)
          unfinished["note"] = Json{{"package", s.note_pak_num},
                                    {"module", s.note_module},
                                    {"flow", s.note_flow}};
      }
      doc["unfinished"] = unfinished;
      doc["backout_unfinished"] = text_or_null(s.backout_text);
    }
    out << json_document(doc);
    return status;
  }
  // The log's problem already ends in a newline and is printed as it stands. The back-out is still
  // reported, because read_status learns of it before it judges the log.
  if (!s.problem.empty()) {
    out << s.problem;
    if (s.backout) out << "Unfinished back-out: " << printable(s.backout_text) << ".\n";
    return status;
  }
  if (s.packages.empty()) out << "No fix is recorded on " << s.drive << ".\n";
  else out << "Installed on " << s.drive << ", oldest first:\n";
  print_packages(out, s.packages, "");
  if (!s.newest.empty()) {
    out << "Newest level of every module:\n";
    for (const NewestLevel& n : s.newest)
      out << "  " << printable(n.name) << ": package " << n.pak_num << "\n";
  }
  // A merged copy is mentioned but does not affect the exit status: with nothing else unfinished
  // the run still ends with 0.
  if (s.work_copy && s.work_copy_merged)
    out << "LOGU001.BAK is left from a finished update; the next install deletes it.\n";
  else if (s.work_copy) {
    out << "Unfinished installation: LOGU001.BAK holds records not yet in the log:\n";
    print_packages(out, s.work_packages, "  ");
  }
  // The damaged note is tested first, as it has no package or module that could be shown.
  if (s.note_damaged)
    out << "Unfinished installation: the change note LOGU001.CHG is damaged.\n";
  else if (s.note)
    out << "Unfinished installation: package " << s.note_pak_num << " was changing "
        << printable(s.note_module) << " (" << flow_words(s.note_flow)
        << ") and did not record it.\n";
  if (s.backout) out << "Unfinished back-out: " << printable(s.backout_text) << ".\n";
  return status;
}

Json conditions_json(const std::vector<Condition>& list) {
  Json out = Json::array();
  for (const Condition& c : list)
    out.push_back(Json{{"code", c.code}, {"kind", c.asks ? "asks" : "stops"}, {"text", c.text}});
  return out;
}

void print_conditions(std::ostream& out, const std::vector<Condition>& list,
                      const std::string& indent) {
  for (const Condition& c : list)
    out << indent << (c.asks ? "asks: " : "stops: ") << c.text << "\n";
}

// Builds the plan part of both the plan and the install documents, so a change here changes both.
// The reason and refused_by keys are present only for a refused plan, whereas modules, conditions
// and archive are there for each verdict.
Json plan_json(const Plan& plan) {
  Json doc{{"verdict", verdict_word(plan.verdict)}, {"package", plan.pak_num}};
  if (plan.verdict == PlanVerdict::refused) {
    doc["reason"] = plan.reason;
    doc["refused_by"] = plan.refused_by;
  }
  Json modules = Json::array();
  // A size that could not be read goes out as -1 here, not as null as in check_json.
  for (const ModulePlan& m : plan.modules)
    modules.push_back(Json{{"module", m.name},
                           {"path", m.path},
                           {"flow", flow_word(m.flow)},
                           {"already_patched", m.already_patched},
                           {"action", m.patch ? "patch" : "replace"},
                           {"size", m.size},
                           {"conditions", conditions_json(m.conditions)}});
  doc["modules"] = modules;
  doc["conditions"] = conditions_json(plan.conditions);
  // Both diskette forms have the same keys; null marks numbers that could not be worked out, which
  // a reader must not take for zero. The too_big key is a list in either case.
  if (plan.archive_fixed)
    doc["archive"] = Json{{"medium", "fixed"},
                          {"needed", plan.archive_needed},
                          {"free", plan.archive_free}};
  else
    doc["archive"] = plan.diskette_room_known
                         ? Json{{"medium", "diskettes"},
                                {"diskette_room", plan.diskette_room},
                                {"diskettes", plan.diskettes},
                                {"too_big", plan.too_big}}
                         : Json{{"medium", "diskettes"},
                                {"diskette_room", nullptr},
                                {"diskettes", nullptr},
                                {"too_big", plan.too_big}};
  return doc;
}

// The refused form ends early: it gives the reason and the conditions of the run but neither
// modules nor archive, even if the plan holds some.
void print_plan(const Plan& plan, std::ostream& out) {
  if (plan.verdict == PlanVerdict::refused) {
    out << "Refused: " << plan.reason;
    if (plan.refused_by != 0) out << " (package " << plan.refused_by << ")";
    out << ".\n";
    print_conditions(out, plan.conditions, "  ");
    return;
  }
  out << "Package " << plan.pak_num << ":\n";
  for (const ModulePlan& m : plan.modules) {
    out << "  " << printable(m.name) << " at " << printable(m.path) << ": "
        << (m.already_patched ? "already patched" : flow_words(flow_word(m.flow))) << ", "
        << (m.patch ? "patch" : "replacement") << "\n";
    print_conditions(out, m.conditions, "    ");
  }
  if (plan.archive_fixed)
    out << "Archive: " << plan.archive_needed << " bytes needed, " << plan.archive_free
        << " free.\n";
  else if (plan.diskette_room_known)
    out << "Archive: " << plan.diskettes << " diskette(s) of " << plan.diskette_room
        << " bytes.\n";
  else
    out << "Archive: diskettes of a size that nothing tells (no capacity in the drive table, "
           "no diskette in the drive).\n";
  print_conditions(out, plan.conditions, "  ");
  out << (plan.verdict == PlanVerdict::ready  ? "The install would finish without a question.\n"
          : plan.verdict == PlanVerdict::asks ? "The install would ask a question.\n"
                                   : "The install would stop before it finishes.\n");
}

int run_plan(const Options& options, std::ostream& out) {
  Plan plan = make_plan(options.words[1], options.words[2], options.words[3]);
  if (options.json)
    out << json_document(plan_json(plan));
  else
    print_plan(plan, out);
  return plan_status(plan);
}

// The outcome alone picks the text: the plan is printed for a refusal, the installer's own output
// for a failure. In JSON the plan and that output are both present whatever the outcome.
int run_install_command(const Options& options, std::ostream& out) {
  InstallOutcome r = run_install(options.words[1], options.words[2], options.words[3]);
  int status = outcome_status(r);
  if (options.json) {
    Json doc{{"outcome", install_result_word(r.outcome)},
             {"package", r.plan.pak_num},
             {"plan", plan_json(r.plan)},
             {"ran", r.ran},
             {"installer_output", r.installer_output},
             {"work_copy", r.work_copy},
             {"recorded", r.recorded}};
    out << json_document(doc);
    return status;
  }
  if (r.outcome == InstallResult::already_installed) {
    out << "Package " << r.plan.pak_num << " is installed already";
    // Package 1004 refused by 1007 reads as installed already (in package 1007); when both numbers
    // are equal the addition is left out.
    if (r.plan.refused_by != r.plan.pak_num) out << " (in package " << r.plan.refused_by << ")";
    out << ".\n";
  } else if (r.outcome == InstallResult::refused) {
    out << "Not installed: the plan shows the installer would not finish by itself.\n";
    print_plan(r.plan, out);
  } else if (r.outcome == InstallResult::applied) {
    out << "Package " << r.plan.pak_num << " applied: " << r.recorded.size()
        << (r.recorded.size() == 1 ? " module" : " modules") << " recorded.\n";
  } else {
    out << "Package " << r.plan.pak_num << " failed; the installer said:\n"
        << r.installer_output;
    // The advice to run again depends on the work copy: without one, the installer's output is the
    // last thing printed.
    if (r.work_copy) out << "Its work copy LOGU001.BAK holds what it finished: run it again.\n";
  }
  return status;
}

// Wording for a person; file_state_word gives the fixed words for programs, so both lists must
// grow together when a state is added.
const char* state_text(FileState state) {
  switch (state) {
    case FileState::ok:
      return "ok";
    case FileState::missing:
      return "missing";
    case FileState::mismatch:
      return "does not match";
    case FileState::unreadable:
      return "cannot be read";
    case FileState::no_digests:
      return "no digests kept";
    case FileState::on_diskette:
      return "on diskette, not checked";
  }
  return "cannot be read";
}

// A mismatch with its detail reads: does not match (1200 bytes, expected 1300). For a missing file
// the state says it all, and the detail is skipped.
std::string state_words(const FileCheck& c) {
  std::string words = state_text(c.state);
  if (!c.detail.empty() && c.state != FileState::missing) words += " (" + c.detail + ")";
  return words;
}

// Values that were not measured become null: a size below zero or an empty text. A real size of 0
// stays 0, so an empty file can be told from one that was not read. The list of differing
// properties is an array even when it is empty.
Json check_json(const FileCheck& c) {
  auto number = [](std::int64_t n) { return n < 0 ? Json(nullptr) : Json(n); };
  auto text = [](const std::string& t) { return t.empty() ? Json(nullptr) : Json(t); };
  return Json{{"path", c.path},
              {"state", file_state_word(c.state)},
              {"detail", c.detail},
              {"size", number(c.size)},
              {"expected_size", number(c.expected_size)},
              {"sha256", text(c.sha256)},
              {"expected_sha256", text(c.expected_sha256)},
              {"mode", text(c.mode)},
              {"expected_mode", text(c.expected_mode)},
              {"attributes_checked", c.attributes_checked},
              {"differs", c.differs}};
}

int run_verify(const Options& options, std::ostream& out) {
  Verification v = verify_target(options.words[1]);
  // Three things each give 1 by themselves: an unusable log, a file that counts as a problem, and
  // an interrupted back-out. Files without digests or on a diskette that is not in the drive leave
  // it at 0.
  int status = v.problem.empty() && v.mismatches == 0 && v.backout_unfinished.empty() ? 0 : 1;
  if (options.json) {
    // The back-out's text is set before the log's problem is looked at, so the key is in the
    // document in both cases.
    Json doc{{"drive", v.drive}, {"backout_unfinished", text_or_null(v.backout_unfinished)}};
    if (!v.problem.empty()) {
      doc["problem"] = v.problem;
    } else {
      Json modules = Json::array();
      for (const ModuleCheck& m : v.modules) {
        // The archive and the backup count only when the module has one: otherwise their FileCheck
        // is a default that verify_target did not fill.
        if (options.problems_only && !is_problem(m.module) &&
            !(m.has_archive && is_problem(m.archive)) && !(m.has_backup && is_problem(m.backup)))
          continue;
        Json one{{"module", m.name}, {"package", m.pak_num}, {"file", check_json(m.module)}};
        one["archive"] = m.has_archive ? check_json(m.archive) : Json(nullptr);
        one["backup"] = m.has_backup ? check_json(m.backup) : Json(nullptr);
        modules.push_back(one);
      }
      doc["modules"] = modules;
      // The count is that of the whole check, also when --problems-only shortens the list.
      doc["mismatches"] = v.mismatches;
    }
    out << json_document(doc);
    return status;
  }
  // Printed before the modules and before a problem with the log, because mismatches are to be
  // expected while the modules stand between two levels.
  if (!v.backout_unfinished.empty())
    out << "Unfinished back-out: " << printable(v.backout_unfinished) << ".\n";
  if (!v.problem.empty()) {
    out << v.problem;
    return status;
  }
  for (const ModuleCheck& m : v.modules) {
    bool problem = is_problem(m.module) || (m.has_archive && is_problem(m.archive)) ||
                   (m.has_backup && is_problem(m.backup));
    if (options.problems_only && !problem) continue;
    out << printable(m.name) << " (package " << m.pak_num << "): " << printable(m.module.path)
        << " " << state_words(m.module);
    if (m.has_archive)
      out << "; archive copy " << printable(m.archive.path) << " " << state_words(m.archive);
    if (m.has_backup)
      out << "; backup copy " << printable(m.backup.path) << " " << state_words(m.backup);
    out << "\n";
  }
  // Both numbers cover the whole check, not the lines printed. The first counts modules and the
  // second files, so "1 module checked, 2 mismatches" is possible.
  out << v.modules.size() << (v.modules.size() == 1 ? " module" : " modules") << " checked, "
      << v.mismatches << (v.mismatches == 1 ? " mismatch" : " mismatches") << ".\n";
  return status;
}

// A module of a back-out in JSON; a dry run adds where a copy would come
// from besides its source.
Json backout_module_json(const BackoutModule& m, bool dry_run) {
  Json module{{"module", m.name},     {"path", m.path},   {"flow", m.flow},
              {"source", m.source}, {"proof", m.proof}, {"already", m.already},
              {"kept", m.kept}};
  if (dry_run) {
    module["staged"] = m.staged;
    module["diskette"] = m.diskette;
  }
  return module;
}

// A changed module's line ends where its own bytes go.
std::string kept_words(const BackoutModule& m, const std::string& verb) {
  // An empty name means that no changed bytes are set aside. The verb carries the tense: "would be
  // kept" in a preview, "kept" after a real run.
  if (m.kept.empty()) return "";
  return "; changed after the install, its bytes " + verb + " as " + printable(m.kept);
}

// Goes to err in both output forms, so the reason shows even when out is read only for its
// document.
void report_diskettes_not_asked(const Backout& b, std::ostream& err) {
  for (const std::string& needed : b.diskettes_not_asked)
    err << "qrbadm: the back-out needs the diskette " << needed
        << ", and --non-interactive asks for none\n";
}

// The back-out's own judgement, reported as what the back-out would do:
// where it would take each module from, and the diskettes it would ask
// for, or the reasons it would be refused for.
int run_backout_preview(const Options& options, std::int32_t pak_num, std::ostream& out,
                        std::ostream& err) {
  Backout b = preview_backout(options.words[1], pak_num, options.interactive, options.choices);
  report_diskettes_not_asked(b, err);
  int status = b.outcome == BackoutResult::ready ? 0 : 1;
  if (options.json) {
    Json modules = Json::array();
    for (const BackoutModule& m : b.modules) modules.push_back(backout_module_json(m, true));
    Json diskettes = Json::array();
    for (const BackoutDiskette& d : b.diskettes)
      diskettes.push_back(Json{{"volume", d.volume}, {"drive", d.drive}, {"at_most", d.at_most}});
    out << json_document(Json{{"outcome", backout_result_word(b.outcome)},
                              {"package", b.pak_num},
                              {"dry_run", true},
                              {"resumed", b.resumed},
                              {"reasons", b.reasons},
                              {"later", b.later},
                              {"modules", modules},
                              {"diskettes", diskettes},
                              {"stale_note", b.stale_note}});
    return status;
  }
  // The document above lists modules and diskettes even when the outcome is not ready; the text
  // gives the reasons alone.
  if (b.outcome != BackoutResult::ready) {
    out << "Package " << b.pak_num << " would not be backed out:\n";
    for (const std::string& why : b.reasons) out << "  " << printable(why) << "\n";
    return status;
  }
  out << "Package " << b.pak_num << " would be backed out of " << options.words[1].substr(0, 2)
      << ".\n";
  if (b.resumed) out << "It finishes the interrupted back-out of package " << b.pak_num << ".\n";
  for (const BackoutModule& m : b.modules) {
    out << "  " << printable(m.name) << ": " << printable(m.path);
    // The order of these tests matters: a module already at its level needs no copy, and a staged
    // copy is named in preference to the diskette.
    if (m.already)
      out << " holds the level before already";
    else if (!m.staged.empty())
      out << " back from " << printable(m.staged) << ", staged from " << printable(m.source);
    else if (!m.diskette.empty())
      out << " back from " << printable(m.source) << " on the diskette " << printable(m.diskette);
    else
      out << " back from " << printable(m.source);
    out << " (" << m.proof << ")" << kept_words(m, "would be kept") << "\n";
  }
  if (!b.stale_note.empty())
    out << "It would delete the change note " << printable(b.stale_note)
        << ", whose change the log records.\n";
  for (const BackoutDiskette& d : b.diskettes) {
    out << "It would ask for the diskette " << printable(d.volume) << " in drive " << d.drive;
    // With at_most at 3 the line adds "up to 3 diskettes of that label"; with 1 the label alone
    // tells enough.
    if (d.at_most > 1)
      out << ", up to " << d.at_most << " diskettes of that label (one for each copy on them)";
    out << ".\n";
  }
  return status;
}

int run_backout_command(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& number = options.words[2];
  // At most ten digits keep the value within 64 bits, so stoull cannot overflow, and the digit
  // test before it rules out a word on which it would throw. The limit is the largest signed
  // 32-bit number: 2147483647 passes and 2147483648 is refused. Leading zeros are accepted.
  if (number.empty() || number.size() > 10 ||
      number.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(number) > 0x7fffffffULL) {
    err << "qrbadm: " << number << " is no package number\nTry 'qrbadm --help'.\n";
    return 2;
  }
  if (options.dry_run)
    return run_backout_preview(options, static_cast<std::int32_t>(std::stol(number)), out, err);
  // The questions stay out of the JSON document.
  std::ostream& asks = options.json ? err : out;
  // The lambda keeps a reference to asks, whose stream outlives the call that uses the console.
  // The flush makes a question visible before the program waits for the answer.
  BackoutConsole console{options.interactive, [&asks](const std::string& text) {
                           asks << text;
                           asks.flush();
                         }};
  Backout b =
      run_backout(options.words[1], static_cast<std::int32_t>(std::stol(number)), console,
                  options.choices);
  // A refused back-out changed nothing: the history keeps the others.
  if (b.outcome != BackoutResult::refused) {
    // Recorded before the report is printed, so a failure while writing the report does not lose
    // the entry. A run that failed half way is recorded too, with the modules in its result.
    std::vector<std::string> names;
    for (const BackoutModule& m : b.modules) names.push_back(m.name);
    record_in_history(options.words[1], "backout", b.pak_num, backout_result_word(b.outcome),
                      names);
  }
  report_diskettes_not_asked(b, err);
  // A refusal and a failure both give 1; the outcome word in the document tells them apart.
  int status = b.outcome == BackoutResult::done ? 0 : 1;
  if (options.json) {
    Json modules = Json::array();
    for (const BackoutModule& m : b.modules) modules.push_back(backout_module_json(m, false));
    out << json_document(Json{{"outcome", backout_result_word(b.outcome)},
                              {"package", b.pak_num},
                              {"resumed", b.resumed},
                              {"reasons", b.reasons},
                              {"later", b.later},
                              {"modules", modules},
                              {"stale_note", b.stale_note}});
    return status;
  }
  if (b.outcome == BackoutResult::done) {
    out << "Package " << b.pak_num << " backed out of " << options.words[1].substr(0, 2) << ".\n";
    for (const BackoutModule& m : b.modules)
      out << "  " << printable(m.name) << ": " << printable(m.path)
          << (m.already ? " held the level before already" : " back from " + printable(m.source))
          << " (" << m.proof << ")" << kept_words(m, "kept") << "\n";
    if (!b.stale_note.empty())
      out << "The change note " << printable(b.stale_note)
          << ", whose change the log records, was deleted.\n";
    return status;
  }
  // Only a refusal promises that nothing was changed; any other outcome that gets here is reported
  // as a run that stopped.
  if (b.outcome == BackoutResult::refused)
    out << "Package " << b.pak_num << " is not backed out; nothing was changed:\n";
  else
    out << "The back-out of package " << b.pak_num << " stopped:\n";
  for (const std::string& why : b.reasons) out << "  " << printable(why) << "\n";
  if (b.outcome == BackoutResult::failed) out << "Run the same command again to finish it.\n";
  return status;
}

// Returns the status itself, so a caller can report and leave in one statement. The line goes to
// err in both output forms, and no JSON document is written for a wrong command line.
int usage_error(std::ostream& err, const std::string& why) {
  err << "qrbadm: " << why << "\nTry 'qrbadm --help'.\n";
  return 2;
}

// The installer ends a run on a drive table it cannot use as it ends every
// run, one line on standard output and status 0. For this program, whose
// status scripts and playbooks act on, that would pass for success: the
// table is read here first, and a missing or malformed one ends it on
// standard error with status 1, with the installer's line.
// Under --json the same line is also the "problem" of a document on
// standard output, so that a reader of the document learns why too.
bool drive_table_usable(const Options& options, std::ostream& out, std::ostream& err) {
  DriveTable table;
  std::string problem;
  if (ok_or_tell(load_drive_table(std::getenv(drive_table_variable), &table), &problem)) return true;
  // The text has no newline of its own, so one is added. The JSON value gets it too, in line with
  // the log's problems, which end in one.
  err << problem << "\n";
  if (options.json) out << json_document(Json{{"problem", problem + "\n"}});
  return false;
}

// What is wrong with the drives and paths of a subcommand's words, "" when
// nothing is: a word that is not a drive would otherwise be read as a drive
// with nothing installed on it.
std::string argument_problem(const std::vector<std::string>& words) {
  auto not_drive = [](const std::string& word) {
    return word + " is no drive: a drive is a letter and a colon, such as C:";
  };
  // The word count must have been checked first: words is indexed up to 3 for plan and install and
  // up to 1 for the others.
  const std::string& command = words[0];
  if (command == "plan" || command == "install") {
    if (!is_qrb_path_argument(words[1]))
      return words[1] + " is no QRB path: a package is a drive and a path on it, such as "
                        "B:\\FIXES, or a drive, such as A:";
    // Of the three arguments only the target is held to the drive test; the package and the
    // archive go through the path test.
    if (!is_drive_argument(words[2])) return not_drive(words[2]);
    if (!is_qrb_path_argument(words[3]))
      return words[3] + " is no drive: an archive is a drive, such as D: or A:";
    return "";
  }
  if (!is_drive_argument(words[1])) return not_drive(words[1]);
  return "";
}

// A drive without \QRB\INSTALL has no log to read: said as a finding, so
// that a check of the wrong drive never passes for a clean system.
bool system_present(const Options& options, std::ostream& out) {
  // An empty line means that the system is there. The JSON form puts the line under "problem", the
  // key that an unusable log uses too, so a reader needs one test for both.
  std::string line = missing_system_line(options.words[1]);
  if (line.empty()) return true;
  if (options.json)
    out << json_document(Json{{"drive", options.words[1]}, {"problem", line}});
  else
    out << line;
  return false;
}

// Expects a command that run_qrbadm has accepted: any name not tested here falls through to
// run_plan. The label command has its own path and does not come through here.
int run_subcommand(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& command = options.words[0];
  if (command == "history") return run_history(options.words[1], options.since, options.json, out);
  if (command == "status") return run_status(options, out);
  if (command == "verify") return run_verify(options, out);
  if (command == "install") return run_install_command(options, out);
  if (command == "backout") return run_backout_command(options, out, err);
  if (command == "commit") return run_commit_command(options.words, options.json, out, err);
  return run_plan(options, out);
}

}  // namespace

// Parses, checks and dispatches; each check returns at once, so the first fault found is the only
// one reported. GNU getopt_long by default moves the plain words behind the options in argv, which
// lets options stand after the subcommand.
int run_qrbadm(int argc, char** argv, std::ostream& out, std::ostream& err) {
  static const option long_options[] = {
      {"json", no_argument, nullptr, 'j'},
      {"non-interactive", no_argument, nullptr, 'n'},
      {"dry-run", no_argument, nullptr, 'd'},
      {"problems-only", no_argument, nullptr, 'p'},
      {"since", required_argument, nullptr, 'T'},
      {"accept-size", no_argument, nullptr, 's'},
      {"keep-changed", no_argument, nullptr, 'k'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Options options;
  // Keeps getopt from printing to standard error itself; the messages come from usage_error
  // through err.
  opterr = 0;
  // getopt keeps its position in a global, so it is reset for a caller that runs this more than
  // once in a process.
  optind = 1;
  for (;;) {
    int c = getopt_long(argc, argv, "hV", long_options, nullptr);
    // -1 marks the end of the options; optind is then the index of the first plain word.
    if (c == -1) break;
    if (c == 'j') {
      options.json = true;
    } else if (c == 'n') {
      options.interactive = false;
    } else if (c == 'd') {
      options.dry_run = true;
    } else if (c == 'p') {
      options.problems_only = true;
    } else if (c == 'T') {
      options.since_given = true;
      if (!since_argument(optarg, &options.since))
        return usage_error(err, std::string(optarg) +
                                    " is no time: --since takes 2026-12-21 or 2026-12-21T11:40:02");
    } else if (c == 's') {
      options.choices.accept_size = true;
    } else if (c == 'k') {
      options.choices.keep_changed = true;
    } else if (c == 'h') {
      // Help and version end the run with 0 at once, whatever follows them on the command line; a
      // fault in an earlier option has already ended it.
      out << usage_text;
      return 0;
    } else if (c == 'V') {
      out << tools::version_line("qrbadm");
      return 0;
    } else {
      return usage_error(err, std::string("unknown option ") + argv[optind - 1]);
    }
  }
  for (int i = optind; i < argc; ++i) options.words.push_back(argv[i]);
  if (options.words.empty()) return usage_error(err, "no subcommand");
  const std::string& command = options.words[0];
  // label stands apart because it takes any number of targets and so fits no fixed word count.
  if (command == "label") {
    if (options.words.size() < 2) return usage_error(err, "label takes a drive and any targets");
    for (std::size_t i = 1; i < options.words.size(); ++i) {
      if (!is_drive_argument(options.words[i]))
        return usage_error(err, options.words[i] +
                                    " is no drive: a drive is a letter and a colon, such as C:");
      // Rewritten only after the test, so that the message shows the word as typed.
      options.words[i] = drive_argument(options.words[i]);
    }
    if (options.dry_run) return usage_error(err, "--dry-run is an option of backout alone");
    if (options.problems_only)
      return usage_error(err, "--problems-only is an option of verify alone");
    if (!drive_table_usable(options, out, err)) return 1;
    // With no targets the second argument is an empty list: begin plus 2 is the end when only the
    // drive was given, and the size test above rules out fewer words.
    return run_label(options.words[1], {options.words.begin() + 2, options.words.end()},
                     options.json, out);
  }
  if (options.since_given && command != "history")
    return usage_error(err, "--since is an option of history alone");
  // Counts the subcommand too, hence the 1 taken off in the message: plan with two arguments has 3
  // words against 4 and is told that it takes 3 arguments. 0 stands for an unknown name.
  std::size_t wanted = command == "status" || command == "verify" || command == "history" ? 2
                       : command == "backout" || command == "commit" ? 3
                       : command == "plan" || command == "install" ? 4
                                                                  : 0;
  if (wanted == 0) return usage_error(err, "unknown subcommand " + command);
  if (options.words.size() != wanted)
    return usage_error(err, command + " takes " + std::to_string(wanted - 1) +
                                (wanted == 2 ? " argument" : " arguments"));
  if (options.dry_run && command != "backout")
    return usage_error(err, "--dry-run is an option of backout alone");
  if (options.problems_only && command != "verify")
    return usage_error(err, "--problems-only is an option of verify alone");
  // Comes after the word count, because it indexes the words, and before drive_argument, so that
  // only a proper drive is rewritten.
  if (std::string why = argument_problem(options.words); !why.empty()) return usage_error(err, why);
  // plan and install are not listed: their words are passed on as typed.
  if (command == "status" || command == "verify" || command == "backout" || command == "history" ||
      command == "commit")
    options.words[1] = drive_argument(options.words[1]);
  if (options.choices.accept_size && command != "backout")
    return usage_error(err, "--accept-size is an option of backout alone");
  if (options.choices.keep_changed && command != "backout")
    return usage_error(err, "--keep-changed is an option of backout alone");
  // Comes after the checks of options and words, so that those faults give 2 even on a host
  // without a usable table.
  if (!drive_table_usable(options, out, err)) return 1;
  // Only these three commands are stopped here for a missing system; the others go on to their
  // subcommand without this test.
  if ((command == "status" || command == "verify" || command == "history") &&
      !system_present(options, out))
    return 1;
  // Whatever a subcommand did before, its end is reported: an exception
  // (memory, a document that cannot be written) ends it with a line on
  // standard error, and under --json a document on standard output, never
  // with an abort that leaves the caller nothing to read. Each subcommand
  // prints its document only once it is whole.
  std::string failure;
  try {
    return run_subcommand(options, out, err);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an unknown error";
  }
  // command refers to words[0], which nothing changes after parsing, so it is still valid here.
  const std::string line = "qrbadm: " + command + " ended on an error: " + failure;
  err << line << "\n";
  if (options.json) {
    // Building this document can throw as well, when memory is short for instance; the fixed text
    // then still gives the reader valid JSON with a "problem".
    try {
      out << json_document(Json{{"problem", line + "\n"}});
    } catch (...) {
      out << "{\"problem\": \"qrbadm ended on an error\\n\"}\n";
    }
  }
  return 1;
}

}  // namespace qrb::adm
