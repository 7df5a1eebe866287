#include "apply/patch.h"

#include <array>

#include "codec/format.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "codec/variants.h"
#include "host/platform.h"
#include "records/fix_state.h"
#include "safeguard/change_note.h"
#include "safeguard/diskette.h"
#include "safeguard/restore.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/prompts.h"
#include "services/warnings.h"

namespace qrb {

std::string filled(const char* text, const std::string& value) {
  std::string line = text;
  std::size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, printable(value));
  return line;
}

void say_filled(const char* text, const std::string& value) {
  say("%s", filled(text, value).c_str());
}

namespace {

// The value that fills a message line's %s.
enum class Subject { none, patch_source, patchname, target_drive, tool_path, module_name };

struct Line {
  const char* text;  // nullptr: no further line
  Subject subject;
};
using Lines = std::array<Line, 3>;

// Messages of one form. An empty source_unreadable lets the copy decide.
struct PatchTexts {
  Lines source_missing;
  Lines source_not_ready;
  Lines source_unreadable;
  Line copy_failed;
  Line drive_failed;
  Lines tool_missing;
  const char* progress;
};

constexpr PatchTexts first_fix_texts = {
    {{{"                     **WARNING**\n", Subject::none},
      {"Patch file, %s, does not exist.", Subject::patch_source},
      {"Cannot install fix. Program ended.\n", Subject::none}}},
    {{{"Patch file, %s, cannot be found because drive is not ready.\n", Subject::patchname},
      {"Cannot install fix. Program ended.\n", Subject::none},
      {nullptr, Subject::none}}},
    {{{"Patch file, %s, could not be opened.", Subject::patch_source},
      {"Cannot install fix. Program ended.\n", Subject::none},
      {nullptr, Subject::none}}},
    {"Could not copy new patch, %s , to QRB 2.1 system. Program ended.\n", Subject::patchname},
    {"Could not change drives to %s. Program ended.\n", Subject::target_drive},
    {{{"                       **WARNING**\n", Subject::none},
      {"ATRKIT.EXE not found at %s.\n", Subject::tool_path},
      {"If file, %s, has Extended Attributes.\n", Subject::module_name}}},
    "PATCHING %s ... \n",
};

constexpr PatchTexts refix_texts = {
    {{{"New patch, %s, does not exist.\n", Subject::patch_source},
      {"Could not copy new patch to QRB 2.1 system. Program ended. \n", Subject::none},
      {nullptr, Subject::none}}},
    {{{"New patch, %s, could not be opened. Drive not ready.\n", Subject::patch_source},
      {"Could not copy new patch to QRB 2.1 system. Program ended.\n", Subject::none},
      {nullptr, Subject::none}}},
    {{{nullptr, Subject::none}, {nullptr, Subject::none}, {nullptr, Subject::none}}},
    {"Could not copy new patch %s to QRB 2.1 system. Program ended.\n", Subject::patch_source},
    {"Could not change to drive %s\n", Subject::target_drive},
    {{{"**       WARNING    **\n", Subject::none},
      {"ATRKIT.EXE not found at %s\n", Subject::tool_path},
      {"If the file, %s, has Extended Attributes.\n", Subject::module_name}}},
    "PATCHING %s ...\n",
};

constexpr Variants<Form::first_fix, Form::refix, PatchTexts> patch_texts = {first_fix_texts,
                                                                          refix_texts};

// Everything one application names, formed once by plain concatenation:
// no separator is added to or dropped from the fix-diskette path.
struct PatchJob {
  const PatchTexts& texts;
  std::string fix_path;
  std::string target_drive;
  std::string module_name;
  std::string pathname;
  std::string patchname;
  std::string patch_source;
  std::string patch_target;
  std::string tool_path;
};

const std::string& subject_value(const PatchJob& job, Subject subject) {
  static const std::string none;
  switch (subject) {
    case Subject::patch_source: return job.patch_source;
    case Subject::patchname: return job.patchname;
    case Subject::target_drive: return job.target_drive;
    case Subject::tool_path: return job.tool_path;
    case Subject::module_name: return job.module_name;
    case Subject::none: break;
  }
  return none;
}

std::string line_text(const PatchJob& job, const Line& line) {
  return line.text != nullptr ? filled(line.text, subject_value(job, line.subject)) : std::string();
}

std::string lines_text(const PatchJob& job, const Lines& lines) {
  std::string text;
  for (const Line& line : lines)
    if (line.text != nullptr) text += filled(line.text, subject_value(job, line.subject));
  return text;
}

// A missing or unready patch file ends the run in both forms; any other
// open failure ends it only in the first-fix form, while the re-fix form
// leaves the verdict to the copy. The package's files are only read, and
// another run sharing the package may be copying the same patch file, so
// they are tested for reading, not for exclusive use.
std::optional<Finding> patch_source_finding(const PatchJob& job) {
  int rc = read_test(job.patch_source);
  if (rc == rc_ok) return std::nullopt;
  const Lines* lines = &job.texts.source_unreadable;
  if (is_not_found(rc))
    lines = &job.texts.source_missing;
  else if (rc == rc_drive_not_ready)
    lines = &job.texts.source_not_ready;
  if ((*lines)[0].text == nullptr) return std::nullopt;
  return stop_finding("patch_file_missing", lines_text(job, *lines));
}

Ending check_patch_source(const PatchJob& job) { return end_on(patch_source_finding(job)); }

// The tools name the module, the patch file and TEMPEA.EAS relative to the
// current directory, so the module's directory is made current first.
Ending enter_module_directory(const PatchJob& job) {
  if (set_default_drive(job.target_drive) != rc_ok)
    return Ending::with(line_text(job, job.texts.drive_failed));
  int rc = set_current_directory(job.pathname);
  if (rc == rc_ok) return Ending();
  if (rc == rc_path_not_found)
    return Ending::with(strf("%s does not exist. Program ended.\n", printable(job.pathname).c_str()));
  return Ending::silent();
}

// *present is false when the attribute tool is missing and the user chose
// to go on without keeping the module's extended attributes.
// The tools are tested for being there: a program that another process
// runs or reads at the moment is there all the same.
Ending attribute_tool_present(const PatchJob& job, const LogRecord& record, Form form,
                              bool* present) {
  std::optional<Finding> missing = judge_attribute_tool(record, job.target_drive, form);
  *present = !missing;
  if (!missing) return Ending();
  say("%s", missing->lines.c_str());
  return ask_yes();
}

Ending check_patch_tool(const PatchJob& job) { return end_on(judge_patch_tool(job.fix_path)); }

// The patch tool's exit status is not taken on trust: a tool that ended
// well but deleted the module, or left it at another level, has failed as
// surely as one that said so, and the module must not be recorded as fixed.
// It must not stay changed and unrecorded either: the level it had before
// its turn comes back from its safeguard copy before the run ends.
Ending check_new_level(const Installation& tables, const PatchJob& job, const LogRecord& record,
                       const std::string& module, Form form) {
  int index = find_manifest_entry(tables, job.module_name);
  if (index < 0) return Ending();
  std::int64_t size = 0;
  bool readable = file_size(module, &size) == 0;
  if (readable && size == level_size(tables, index)) return Ending();
  if (!readable)
    say("PATCH.EXE left no readable %s.\n", module.c_str());
  else
    say("PATCH.EXE left %s with %lld bytes; its new level has %d.\n", module.c_str(),
        static_cast<long long>(size), static_cast<int>(level_size(tables, index)));
  put_back_level_before(record, module, form == Form::first_fix);
  return Ending::with("Execution of PATCH.EXE terminated prematurely. Program ended.\n");
}

PatchJob make_job(const LogRecord& record, const std::string& fix_path,
                  const std::string& target_drive, Form form) {
  PatchJob job{patch_texts.of(form),
               fix_path,
               target_drive,
               field_text(record.module_name),
               field_text(record.pathname),
               field_text(record.patchname),
               {},
               {},
               {}};
  job.patch_source = fix_path + "\\" + job.patchname;
  job.patch_target = module_path(target_drive, job.pathname, job.patchname);
  job.tool_path = target_drive + "\\qrb\\atrkit.exe";
  return job;
}

}  // namespace

std::optional<Finding> judge_patch_source(const LogRecord& record, const std::string& fix_path,
                                          const std::string& target_drive, Form form) {
  return patch_source_finding(make_job(record, fix_path, target_drive, form));
}

std::optional<Finding> judge_attribute_tool(const LogRecord& record,
                                            const std::string& target_drive, Form form) {
  PatchJob job = make_job(record, std::string(), target_drive, form);
  if (read_test(job.tool_path) == rc_ok) return std::nullopt;
  return Finding{"attribute_tool_missing", true,
                 lines_text(job, job.texts.tool_missing) +
                     "They will be discarded if you continue.\n"
                     "Enter y/Y to continue, or anything else to end program.\n",
                 {}};
}

std::optional<Finding> judge_patch_tool(const std::string& fix_path) {
  if (read_test(fix_path + "\\patch.exe") == rc_ok) return std::nullopt;
  return stop_finding("patch_tool_missing",
                      std::string(22, ' ') + "**WARNING**\n" +
                          strf("PATCH.EXE not found at %s.\n", printable(fix_path).c_str()) +
                          "PATCH.EXE must be located at this path. Program ended.\n");
}

Ending patch_module(const Installation& tables, const LogRecord& record,
                    const std::string& fix_path, const std::string& target_drive, Form form,
                    ChangeNotes* notes) {
  const PatchJob job = make_job(record, fix_path, target_drive, form);
  if (Ending ending = check_patch_source(job); ending.ends()) return ending;
  if (int rc = copy_file(job.patch_source, job.patch_target); rc != rc_ok)
    return Ending::with(copy_failure_cause_text(rc, job.patch_source, job.patch_target) +
                        line_text(job, job.texts.copy_failed));
  if (Ending ending = enter_module_directory(job); ending.ends()) return ending;
  bool keep_attributes = false;
  if (Ending ending = attribute_tool_present(job, record, form, &keep_attributes); ending.ends())
    return ending;
  if (keep_attributes)
    platform().run_command(target_drive + "\\qrb\\atrkit " + job.module_name + " TEMPEA.EAS /S");
  if (Ending ending = check_patch_tool(job); ending.ends()) return ending;
  say_filled(job.texts.progress, job.module_name);
  // A re-fixed module's note stands from the restore of its base level,
  // which changed it first.
  if (form == Form::first_fix)
    if (Ending ending = note_change(record, target_drive, Flow::first_fix, notes); ending.ends())
      return ending;
  if (platform().run_command(fix_path + "\\" + "patch /Q /NOP -f:" + job.module_name +
                             " /NOSUBDIRSEARCH" + " " + job.patchname) != 0)
    return Ending::with("Execution of PATCH.EXE terminated prematurely. Program ended.\n");
  if (Ending ending = check_new_level(tables, job, record, module_path(target_drive, record), form);
      ending.ends())
    return ending;
  // The hold file may also come from an earlier save; it is restored
  // whenever one is there. The tools name it in the directory made current
  // for them; the installer names it in full, as every other file.
  if (keep_attributes && open_test(module_path(target_drive, job.pathname, "TEMPEA.EAS")) == rc_ok)
    platform().run_command(target_drive + "\\QRB\\atrkit " + job.module_name + " TEMPEA.EAS /J");
  return Ending();
}

}  // namespace qrb
