/*
 * Stores and reads the package number of a back-out through the tagged-number functions, with its
 * own four-byte tag to tell the file from other records.
 */
#include "records/backout_work.h"

#include "records/tagged_number.h"

namespace qrb {
namespace {

constexpr char work_magic[4] = {'Q', 'B', 'O', 'T'};

}  // namespace

BackoutWork read_backout_work(const std::string& path) {
  BackoutWork work;
  // The outcome goes into state, apart from the number, because 0 is also a valid stored value.
  switch (read_tagged_number(path, work_magic, &work.pak_num)) {
    case TaggedNumberRead::none: break;
    case TaggedNumberRead::read: work.state = BackoutWorkRead::read; break;
    case TaggedNumberRead::damaged: work.state = BackoutWorkRead::damaged; break;
  }
  return work;
}

int write_backout_work(const std::string& path, std::int32_t pak_num) {
  return write_tagged_number(path, work_magic, pak_num);
}

}  // namespace qrb
