/*
 * Reads and writes an eight-byte work file, a four-byte tag followed by a 32-bit number. The
 * reader accepts only the exact length and tag, and the writer replaces the file as a whole.
 */
#include "records/tagged_number.h"

#include <cstring>
#include <memory>

#include "codec/result_codes.h"
#include "host/platform.h"

namespace qrb {

TaggedNumberRead read_tagged_number(const std::string& path, const char (&tag)[4],
                                    std::int32_t* number) {
  std::unique_ptr<File> file;
  int rc = platform().open_read(path, &file);
  if (is_not_found(rc)) return TaggedNumberRead::none;
  if (rc != rc_ok) return TaggedNumberRead::damaged;
  char bytes[9] = {};  // one byte more, to tell a longer file
  std::size_t got = 0, total = 0;
  // A read may deliver fewer bytes than asked for, so the loop goes on until nothing comes, a read
  // fails or nine bytes are in.
  while (total < sizeof bytes && file->read(bytes + total, sizeof bytes - total, &got) == rc_ok &&
         got > 0)
    total += got;
  if (total != 8 || std::memcmp(bytes, tag, 4) != 0) return TaggedNumberRead::damaged;
  std::memcpy(number, bytes + 4, 4);
  return TaggedNumberRead::read;
}

int write_tagged_number(const std::string& path, const char (&tag)[4], std::int32_t number) {
  char bytes[8];
  std::memcpy(bytes, tag, 4);
  std::memcpy(bytes + 4, &number, 4);
  std::unique_ptr<File> file;
  int rc = platform().open_replace(path, &file);
  if (rc != rc_ok) return rc;
  // Returning before the commit drops the replacement, and the old file stays.
  if (rc = file->write(bytes, sizeof bytes); rc != rc_ok) return rc;
  return file->commit();
}

}  // namespace qrb
