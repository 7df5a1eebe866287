#pragma once

// What the tools do when their standard output or error has no reader any
// more (a pipe whose other end was closed, the console of an installer that
// was piped into a pager). A tool must not die of SIGPIPE half way through
// writing a file, so each one ignores it: a write to the closed stream then
// fails, what it held is dropped, and the exit status tells what happened to
// the files alone.
namespace qrb::tools {

void ignore_closed_output();

}  // namespace qrb::tools
