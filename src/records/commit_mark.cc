/*
 * Keeps the commit mark as a tagged number and decides from the order of the log's records which
 * packages it covers.
 */
#include "records/commit_mark.h"

#include "records/tagged_number.h"

namespace qrb {
namespace {

constexpr char mark_magic[4] = {'Q', 'C', 'M', 'T'};

}  // namespace

std::int32_t read_commit_mark(const std::string& path) {
  std::int32_t pak = 0;
  switch (read_tagged_number(path, mark_magic, &pak)) {
    case TaggedNumberRead::none: return 0;
    // Any negative number is folded into -1, the value for a damaged mark, so is_committed rejects
    // it with its test for mark <= 0.
    case TaggedNumberRead::read: return pak < 0 ? -1 : pak;
    case TaggedNumberRead::damaged: break;
  }
  return -1;
}

int write_commit_mark(const std::string& path, std::int32_t pak_num) {
  return write_tagged_number(path, mark_magic, pak_num);
}

bool is_committed(std::int32_t pak_num, std::int32_t mark, const std::vector<std::int32_t>& log_pak_nums) {
  if (mark <= 0) return false;
  // The log's size stands for "not found". With records 5, 7, 5, 9 and mark 5, last_of_mark is 2:
  // package 7 starts at 1 and is committed, 9 starts at 3 and is not.
  std::size_t last_of_mark = log_pak_nums.size(), first_of_package = log_pak_nums.size();
  for (std::size_t i = 0; i < log_pak_nums.size(); ++i) {
    if (log_pak_nums[i] == mark) last_of_mark = i;
    if (log_pak_nums[i] == pak_num && first_of_package == log_pak_nums.size()) first_of_package = i;
  }
  return last_of_mark < log_pak_nums.size() && first_of_package <= last_of_mark;
}

}  // namespace qrb
