#include "records/backout_work.h"

#include <cstring>
#include <memory>

#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb {
namespace {

constexpr char work_magic[4] = {'Q', 'B', 'O', 'T'};

}  // namespace

BackoutWork read_backout_work(const std::string& path) {
  BackoutWork work;
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (is_not_found(rc)) return work;
  work.state = BackoutWorkRead::damaged;
  if (rc != rc_ok) return work;
  char bytes[9] = {};
  std::size_t got = 0, total = 0;
  while (total < sizeof bytes && file->read(bytes + total, sizeof bytes - total, &got) == rc_ok &&
         got > 0)
    total += got;
  if (total != 8 || std::memcmp(bytes, work_magic, 4) != 0) return work;
  std::memcpy(&work.pak_num, bytes + 4, 4);
  work.state = BackoutWorkRead::read;
  return work;
}

int write_backout_work(const std::string& path, std::int32_t pak_num) {
  char bytes[8];
  std::memcpy(bytes, work_magic, 4);
  std::memcpy(bytes + 4, &pak_num, 4);
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc != rc_ok) return rc;
  if (rc = file->write(bytes, sizeof bytes); rc != rc_ok) return rc;
  return file->commit();
}

}  // namespace qrb
