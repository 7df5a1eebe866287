/*
 * Tells by shape alone whether a word names a drive or a path on one, and asks the platform
 * whether that drive holds \QRB\INSTALL.
 */
#include "adm/adm_arguments.h"

#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb::adm {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_drive_argument(const std::string& word) {
  return word.size() == 2 && is_letter(word[0]) && word[1] == ':';
}

bool is_qrb_path_argument(const std::string& word) {
  // What follows the colon is not looked at, so "A:" passes both tests.
  return word.size() >= 2 && is_letter(word[0]) && word[1] == ':';
}

std::string drive_argument(const std::string& word) {
  // A path is cut to its drive: "b:\fixes" gives "B:"; an empty word stays empty.
  std::string drive = word.substr(0, 2);
  if (!drive.empty() && drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<char>(drive[0] - 'a' + 'A');
  return drive;
}

std::string missing_system_line(const std::string& drive) {
  std::string install = drive + "\\QRB\\INSTALL";
  bool named = false;
  int rc = platform().has_entry(install, &named);
  if (rc == rc_ok && named) return "";
  // rc_ok here means the lookup worked but found no entry.
  if (rc == rc_ok || rc == rc_path_not_found || rc == rc_file_not_found)
    return "There is no QRB system on " + drive + " (no " + install + ").\n";
  return "There is no QRB system on " + drive + " (the drive cannot be used: " + error_words(rc) +
         ").\n";
}

}  // namespace qrb::adm
