#pragma once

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
