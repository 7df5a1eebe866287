// LOGU001.QRB and LOGU001.BAK as the installer reads them: stored bytes
// through a TextReader, the reads split at sizes the input chooses, then the
// record decoder. The streamed translation must agree with the whole-file
// one, and an accepted log must hold exactly the records its count names,
// nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/log_record.h"
#include "fuzz/memory_file.h"
#include "records/install_log.h"
#include "services/text_stream.h"

namespace {

// The first byte chooses how the file's reads are split.
std::vector<std::size_t> chunks_of(std::uint8_t selector) {
  if (selector < 64) return {};
  std::vector<std::size_t> chunks;
  for (int i = 0; i < 4; ++i) chunks.push_back(1 + ((selector >> (2 * i)) & 3) * (i + 1));
  return chunks;
}

std::string read_all(const std::string& stored, const std::vector<std::size_t>& chunks) {
  qrb::TextReader reader(std::make_unique<qrb_fuzz::MemoryFile>(stored, chunks));
  std::string out;
  char buf[700];
  for (std::size_t got; (got = reader.read(buf, sizeof buf)) > 0;) out.append(buf, got);
  if (reader.failed()) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::size_t> chunks = chunks_of(data[0]);
  std::string stored(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string content = qrb::text_decode(stored);
  if (read_all(stored, chunks) != content) std::abort();

  qrb::TextReader reader(std::make_unique<qrb_fuzz::MemoryFile>(stored, chunks));
  std::vector<qrb::LogRecord> records;
  std::uint32_t count = 0;
  qrb::LogRead outcome = qrb::read_log_records(&reader, &records, &count);
  // The file is exactly its count and that many records, or it is refused:
  // shorter is damaged, longer would lose the rest at the next rewrite.
  std::uint64_t exact = 4 + std::uint64_t{count} * qrb::log_record_size;
  std::uint64_t content_size = content.size();
  qrb::LogRead expected = content_size < exact ? qrb::LogRead::damaged
                          : content_size > exact ? qrb::LogRead::overlong
                                                 : qrb::LogRead::ok;
  if (outcome != expected) std::abort();
  std::size_t whole = content.size() < 4 ? 0 : (content.size() - 4) / qrb::log_record_size;
  if (records.size() > whole || records.size() > count) std::abort();
  for (std::size_t i = 0; i < records.size(); ++i)
    if (std::memcmp(&records[i], content.data() + 4 + i * qrb::log_record_size,
                    qrb::log_record_size) != 0)
      std::abort();
  if (outcome == qrb::LogRead::damaged &&
      qrb::damaged_log_message("C:\\QRB\\INSTALL\\LOGU001.QRB", records.size(), count)
              .find("LOGU001.QRB") == std::string::npos)
    std::abort();
  return 0;
}
