#pragma once

#include <string>

// Result codes of the system's services: 0 for success. Every service of the
// platform and of the layers above returns one of these unchanged; callers
// test the few they tell apart. The mapping from host errors is in
// host_access.cc (src/host) and in doc/platform.md.
namespace qrb {

constexpr int rc_ok = 0;
constexpr int rc_invalid_function = 1;
constexpr int rc_file_not_found = 2;
constexpr int rc_path_not_found = 3;
constexpr int rc_too_many_open_files = 4;
constexpr int rc_access_denied = 5;
constexpr int rc_invalid_handle = 6;
constexpr int rc_not_enough_memory = 8;
constexpr int rc_invalid_drive = 15;
constexpr int rc_current_directory = 16;
constexpr int rc_write_protect = 19;
constexpr int rc_drive_not_ready = 21;
constexpr int rc_write_fault = 29;
constexpr int rc_read_fault = 30;
constexpr int rc_general_failure = 31;
constexpr int rc_sharing_violation = 32;
constexpr int rc_lock_violation = 33;
constexpr int rc_file_exists = 80;
constexpr int rc_cannot_make = 82;
constexpr int rc_invalid_parameter = 87;
constexpr int rc_open_failed = 110;
constexpr int rc_disk_full = 112;
constexpr int rc_invalid_name = 123;
constexpr int rc_filename_exceeds_range = 206;
constexpr int rc_eas_not_supported = 282;

// What a file that is not there gives, whichever service looked: no such
// file, a directory on the way missing, or an open that found nothing.
constexpr bool is_not_found(int rc) {
  return rc == rc_file_not_found || rc == rc_path_not_found || rc == rc_open_failed;
}

}  // namespace qrb

namespace qrb {

// What a result code means, for a person: the words that follow the code in
// a message ("error 21, the drive is not ready"). Empty for a code that has
// none of its own here.
constexpr const char* result_code_meaning(int rc) {
  switch (rc) {
    case rc_invalid_function: return "the function is not supported";
    case rc_file_not_found: return "the file does not exist";
    case rc_path_not_found: return "the directory does not exist";
    case rc_too_many_open_files: return "too many files are open";
    case rc_access_denied: return "access is denied";
    case rc_invalid_handle: return "the handle is not valid";
    case rc_not_enough_memory: return "not enough memory";
    case rc_invalid_drive: return "there is no such drive";
    case rc_current_directory: return "it is the current directory";
    case rc_write_protect: return "the medium is write-protected";
    case rc_drive_not_ready: return "the drive is not ready";
    case rc_write_fault: return "the disk cannot be written";
    case rc_read_fault: return "the disk cannot be read";
    case rc_general_failure: return "the device failed";
    case rc_sharing_violation: return "another process has it open";
    case rc_lock_violation: return "another process has it locked";
    case rc_file_exists: return "the file exists";
    case rc_cannot_make: return "the entry cannot be made";
    case rc_invalid_parameter: return "a parameter is not valid";
    case rc_open_failed: return "it cannot be opened";
    case rc_disk_full: return "the disk is full";
    case rc_invalid_name: return "the name is not valid";
    case rc_filename_exceeds_range: return "the name is too long";
    case rc_eas_not_supported: return "extended attributes are not supported";
    default: return "";
  }
}

// "error 21, the drive is not ready": the code, and its meaning where it
// has one, as the messages of this system give them in parentheses.
inline std::string error_words(int rc) {
  std::string words = "error " + std::to_string(rc);
  if (const char* meaning = result_code_meaning(rc); meaning[0] != '\0') {
    words += ", ";
    words += meaning;
  }
  return words;
}

}  // namespace qrb
