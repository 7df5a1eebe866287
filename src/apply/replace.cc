/*
 * Brings a module to its new level by copying the whole file from the fix package over the
 * installed one, in either form. Two judgements run first, on the source and then on the target
 * directory, and either can end the run while nothing has been noted or changed. Only then does
 * the change note go in place, followed by the copy. Both judgements depend on the work record and
 * paths alone, and take their wording from one constant table chosen by form.
 */
#include "apply/replace.h"

#include "codec/format.h"
#include "codec/log_record.h"
#include "codec/result_codes.h"
#include "codec/variants.h"
#include "host/platform.h"
#include "safeguard/change_note.h"
#include "safeguard/diskette.h"
#include "safeguard/unrecorded_change.h"
#include "services/console.h"
#include "services/drive_services.h"
#include "services/file_services.h"
#include "services/warnings.h"

namespace qrb {

namespace {

// Which value fills a message's %s.
enum class Subject { none, source, module_name };

// The text must not be nullptr: line_text hands it straight to filled, which builds a std::string
// from it. One subject is enough, as filled replaces only the first %s.
struct Line {
  const char* text;
  Subject subject;
};

// Each failure of one form: a line naming the file, then the closing line.
// Only the first-fix form opens a missing module with a banner.
struct ReplaceTexts {
  const char* missing_banner;  // nullptr: none
  Line missing[2];
  Line not_ready[2];
  Line unreadable[2];
  Line copy_failed;
};

// Values are matched to members by position, so a reordered member needs both tables reordered
// with it.
constexpr ReplaceTexts first_fix_texts = {
    "                     **WARNING**\n",
    {{"Replacement module, %s, does not exist. ", Subject::source},
     {"Cannot install fix. Program ended.\n", Subject::none}},
    {{"Replacement module, %s, cannot be found because drive is not ready.\n",
      Subject::module_name},
     {"Cannot install fix. Program ended.\n", Subject::none}},
    {{"Replacement module, %s, could not be opened.", Subject::source},
     {"Cannot install fix. Program ended.\n", Subject::none}},
    {"Could not copy replacement module, %s , to QRB 2.1 system. Program ended.\n",
     Subject::module_name},
};

constexpr ReplaceTexts refix_texts = {
    nullptr,
    {{"Replacement module, %s, does not exist.\n", Subject::source},
     {"Could not copy new module to QRB 2.1 system. Program ended. \n", Subject::none}},
    {{"Replacement module, %s, could not be opened. Drive not ready.\n", Subject::source},
     {"Could not copy new module to QRB 2.1 system. Program ended.\n", Subject::none}},
    {{"Replacement module, %s, could not be opened. \n", Subject::source},
     {"Could not copy new module to QRB 2.1 system. Program ended.\n", Subject::none}},
    {"Could not copy new module to QRB 2.1 system. Program ended.\n", Subject::none},
};

constexpr Variants<Form::first_fix, Form::refix, ReplaceTexts> replace_texts = {first_fix_texts,
                                                                              refix_texts};

std::string line_text(const Line& line, const std::string& source,
                      const std::string& module_name) {
  // A named const string, so that all three choices are lvalues of one type and the reference
  // binds without a copy.
  const std::string none;
  const std::string& value = line.subject == Subject::source        ? source
                             : line.subject == Subject::module_name ? module_name
                                                                    : none;
  return filled(line.text, value);
}

}  // namespace

// The new module carries its own extended attributes, so the copy is all:
// no attribute tool and no check of the result.
Ending replace_module(const LogRecord& record, const std::string& fix_path,
                      const std::string& target_drive, Form form, ChangeNotes* notes) {
  const ReplaceTexts& texts = replace_texts.of(form);
  std::string name = field_text(record.module_name);
  // The separator is always added: "A:" and "X.EXE" give "A:\X.EXE", while a path already ending
  // in a backslash gets two.
  std::string source = fix_path + "\\" + name;
  std::string module = module_path(target_drive, record);
  say("Copying full-module %s to QRB 2.1 system ...\n", printable(name).c_str());
  if (Ending ending = end_on(judge_replace_source(record, fix_path, form)); ending.ends())
    return ending;
  if (Ending ending = end_on(judge_replace_target(record, target_drive, form)); ending.ends())
    return ending;
  // Both forms need the note here, unlike in patch_module, where a re-fix already has one from its
  // restore. It must precede the copy, or an interrupted copy would leave a changed module with no
  // note. The caller clears it once the record is written.
  if (Ending ending = note_change(record, target_drive,
                                  form == Form::first_fix ? Flow::first_fix : Flow::refix, notes);
      ending.ends())
    return ending;
  // On failure the cause comes first, then the form's own line; the note stays in place.
  if (int rc = copy_file(source, module); rc != rc_ok)
    return Ending::with(copy_failure_cause_text(rc, source, module) +
                        line_text(texts.copy_failed, source, name));
  return Ending();
}

// The replacement is only read, perhaps by another run sharing the
// package at the same moment: a test for reading, not for exclusive use.
std::optional<Finding> judge_replace_source(const LogRecord& record, const std::string& fix_path,
                                            Form form) {
  std::string name = field_text(record.module_name);
  std::string source = fix_path + "\\" + name;
  int rc = read_test(source);
  if (rc == rc_ok) return std::nullopt;
  const ReplaceTexts& texts = replace_texts.of(form);
  // The default for every failure that is neither not-found nor drive-not-ready.
  const Line* lines = texts.unreadable;
  std::string text;
  if (is_not_found(rc)) {
    if (texts.missing_banner != nullptr) text = texts.missing_banner;
    lines = texts.missing;
  } else if (rc == rc_drive_not_ready) {
    lines = texts.not_ready;
  }
  text += line_text(lines[0], source, name) + line_text(lines[1], source, name);
  return stop_finding("replacement_missing", text);
}

std::optional<Finding> judge_replace_target(const LogRecord& record,
                                            const std::string& target_drive, Form form) {
  bool named = false;
  // Only a missing path stops the run; any other result passes, and what is stored in named is
  // ignored.
  if (platform().has_entry(module_path(target_drive, record), &named) != rc_path_not_found)
    return std::nullopt;
  return stop_finding("replace_target_missing",
                      line_text(replace_texts.of(form).copy_failed, std::string(),
                                field_text(record.module_name)));
}

}  // namespace qrb
