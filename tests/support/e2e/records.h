#pragma once

// The record files of tests/support (module.log, LOGU001.QRB, LOGU001.BAK,
// the change note), under the names the end-to-end tests use.
#include "codec/text_mode.h"
#include "record_files.h"

namespace qrb_e2e {

using qrb::field_text;
using qrb::LogRecord;
using qrb::ManifestEntry;
using qrb::ManifestHeader;
using qrb::text_encode;

using qrb::support::change_note_file;
using qrb::support::compare_records;
using qrb::support::describe;
using qrb::support::hex;
using qrb::support::log_content;
using qrb::support::log_file;
using qrb::support::log_record;
using qrb::support::Manifest;
using qrb::support::manifest_content;
using qrb::support::manifest_entry;
using qrb::support::manifest_file;
using qrb::support::parse_log_file;
using qrb::support::ParsedLog;
using qrb::support::put_text;
using qrb::support::same_record;

}  // namespace qrb_e2e
