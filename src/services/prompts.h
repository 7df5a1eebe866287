#pragma once

#include <string>

#include "services/ending.h"

// The console dialogue primitives. Answers are single characters mapped to
// upper case ('a' to 'z' only), except the path answer, a whole line.
namespace qrb {

struct LogRecord;

void discard_pending_input();
// Reads one character and ignores it. Returns false, at once, at the end of
// input; a caller that would ask again after a failure then ends instead of
// asking without end.
bool wait_for_key(bool discard_first);
// Goes on after 'y' or 'Y'; any other answer, or the end of input, ends the
// run silently. The caller has printed the question.
Ending ask_yes();
// Discards pending input, prints `question` (its lines, already formatted)
// and reads one character: 'q' or 'Q' ends the run with "Program ended.\n";
// anything else goes on. At the end of input the question can never be
// answered, so it ends with "Program ended.\n" too rather than repeat.
Ending ask_quit(const std::string& question);
// Prints "Path => ", reads one line and stores it in record->pathname. An
// empty line or the end of input ends the run silently; an answer too
// long for the field is refused with a line and asked again.
Ending path_prompt(LogRecord* record);

}  // namespace qrb
