#include "records/commit_mark.h"

#include <cstring>
#include <memory>

#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb {
namespace {

constexpr char mark_magic[4] = {'Q', 'C', 'M', 'T'};

}  // namespace

std::int32_t read_commit_mark(const std::string& path) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (rc == rc_file_not_found || rc == rc_path_not_found || rc == rc_open_failed) return 0;
  if (rc != rc_ok) return -1;
  char bytes[9] = {};
  std::size_t got = 0, total = 0;
  while (total < sizeof bytes && file->read(bytes + total, sizeof bytes - total, &got) == rc_ok &&
         got > 0)
    total += got;
  if (total != 8 || std::memcmp(bytes, mark_magic, 4) != 0) return -1;
  std::int32_t pak = 0;
  std::memcpy(&pak, bytes + 4, 4);
  return pak < 0 ? -1 : pak;
}

int write_commit_mark(const std::string& path, std::int32_t pak_num) {
  char bytes[8];
  std::memcpy(bytes, mark_magic, 4);
  std::memcpy(bytes + 4, &pak_num, 4);
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc != rc_ok) return rc;
  if (rc = file->write(bytes, sizeof bytes); rc != rc_ok) return rc;
  return file->commit();
}

bool is_committed(std::int32_t pak_num, std::int32_t mark, const std::vector<std::int32_t>& log_pak_nums) {
  if (mark <= 0) return false;
  std::size_t last_of_mark = log_pak_nums.size(), first_of_package = log_pak_nums.size();
  for (std::size_t i = 0; i < log_pak_nums.size(); ++i) {
    if (log_pak_nums[i] == mark) last_of_mark = i;
    if (log_pak_nums[i] == pak_num && first_of_package == log_pak_nums.size()) first_of_package = i;
  }
  return last_of_mark < log_pak_nums.size() && first_of_package <= last_of_mark;
}

}  // namespace qrb
