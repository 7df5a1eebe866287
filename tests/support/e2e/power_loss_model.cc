/*
 * Rebuilds, from the strace log of a run, the directory trees that a disk could hold if the power
 * failed around a flush. Each line is parsed into a Call, and Model::apply replays it on an
 * in-memory tree whose nodes keep a current and a durable side; a flush copies the one onto the
 * other. Before and after each flush of the tree, and at the end of the log, power_loss_states
 * lists what is still pending and builds the tree for chosen sets of lost changes. The model loads
 * its first tree from the host, so the host must still hold what was there before the traced run.
 * Built trees can be written out with put_disk_tree, and read_disk_tree reads a host tree into the
 * same form for comparing.
 */
#include "e2e/power_loss_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace qrb_e2e {

namespace fs = std::filesystem;

namespace {

// ---- One line of the log ----------------------------------------------

struct FdArg {
  // Stays false when the text starts with neither a number nor AT_FDCWD; the other fields then
  // mean nothing.
  bool valid = false;
  int fd = -1;       // AT_FDCWD is -100
  std::string path;  // decoded; "" when strace showed none
  // The path of such a file may no longer name it, so node_of_fd finds it through the tables
  // filled by earlier opens.
  bool deleted = false;
};

// The arguments stay as the log printed them, quotes and escapes included, with only outer spaces
// trimmed; each handler decodes those it needs.
struct Call {
  int pid = 0;
  std::string name;
  std::vector<std::string> args;
  // Negative for a failed call, which Model::apply passes over.
  long long result = -1;
  FdArg returned;  // the descriptor a call returned, with its path
};

// Gives -1 for a character that is no hex digit. The decoders join two digits: \x4a is 4 * 16 + 10
// = 74, the letter J.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a string that strace -xx printed: "\x41\x42". False when it
// was cut short ("..." after the closing quote).
bool decode_hex(const std::string& text, std::string* out) {
  // Cleared before the search for a quote, so an unquoted argument such as NULL gives false and an
  // empty string.
  out->clear();
  std::size_t at = text.find('"');
  if (at == std::string::npos) return false;
  for (++at; at < text.size() && text[at] != '"';) {
    if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x') {
      out->push_back(static_cast<char>(hex_value(text[at + 2]) * 16 + hex_value(text[at + 3])));
      at += 4;
    } else if (text[at] == '\\' && at + 1 < text.size()) {
      // Any other escape drops its backslash and keeps the next character, so an escaped quote
      // does not end the string.
      out->push_back(text[at + 1]);
      at += 2;
    } else {
      out->push_back(text[at++]);
    }
  }
  // The position is now at the closing quote. The bytes decoded so far stay in *out even when the
  // string was cut short; the caller must heed the result.
  return text.compare(at, 4, "\"...") != 0;
}

// Inside <...>, strace -xx writes every byte of a path as \xHH.
std::string decode_bracketed(const std::string& text) {
  // Unlike a string argument, a path here has no quotes and no mark for being cut, so the whole
  // text is decoded.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x') {
      out.push_back(static_cast<char>(hex_value(text[at + 2]) * 16 + hex_value(text[at + 3])));
      at += 4;
    } else {
      out.push_back(text[at++]);
    }
  }
  return out;
}

// Takes "3", "3<path>", "3<path>(deleted)" or "AT_FDCWD<path>". Without a complete <...> the path
// stays empty, which node_of_fd treats as lying outside the model.
FdArg parse_fd(const std::string& text) {
  FdArg fd;
  std::size_t open = text.find('<');
  std::string number = text.substr(0, open);
  if (number == "AT_FDCWD") {
    fd.fd = -100;
  } else {
    char* end = nullptr;
    fd.fd = static_cast<int>(std::strtol(number.c_str(), &end, 10));
    // No digit was read, as with NULL, so the argument is no descriptor.
    if (end == number.c_str()) return fd;
  }
  fd.valid = true;
  if (open == std::string::npos) return fd;
  // A '>' that belongs to the path is itself printed as \x3e, so the first one found closes the
  // bracket.
  std::size_t close = text.find('>', open);
  if (close == std::string::npos) return fd;
  fd.path = decode_bracketed(text.substr(open + 1, close - open - 1));
  fd.deleted = text.compare(close + 1, 9, "(deleted)") == 0;
  return fd;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  // The test must come first: for an empty or blank string both positions are npos and there is
  // nothing to cut out.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Splits "name(arg, {a, b}, [c]) = 3<path>" into its parts.
bool parse_call(const std::string& text, Call* call) {
  std::size_t open = text.find('(');
  if (open == std::string::npos) return false;
  call->name = text.substr(0, open);
  // Counts the brackets open inside the argument list, so that the commas in "{flags=O_RDWR,
  // mode=0}" do not split one argument into two.
  int depth = 0;
  bool quoted = false;
  std::string arg;
  std::size_t at = open + 1;
  for (; at < text.size(); ++at) {
    char c = text[at];
    // Inside quotes, brackets and commas are plain text. A backslash takes the next character with
    // it, so an escaped quote does not end the string.
    if (quoted) {
      arg += c;
      if (c == '\\' && at + 1 < text.size())
        arg += text[++at];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      // A closing bracket with none open is the end of the call's own argument list.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) {
      call->args.push_back(trim(arg));
      arg.clear();
      continue;
    }
    arg += c;
  }
  if (at >= text.size()) return false;
  // "sync()" keeps an empty list, while an empty last argument after others is kept, so that the
  // indices stay right.
  if (!trim(arg).empty() || !call->args.empty()) call->args.push_back(trim(arg));
  // Searched from the closing bracket on, so "= " within an argument is not taken for the result.
  std::size_t equals = text.find("= ", at);
  if (equals == std::string::npos) return false;
  std::string result = text.substr(equals + 2);
  char* end = nullptr;
  // Base 0 reads both decimal and 0x results; "-1 ENOENT (...)" reads as -1.
  call->result = std::strtoll(result.c_str(), &end, 0);
  // A result without a number, such as "?", makes the line no usable call.
  if (end == result.c_str()) return false;
  std::size_t number_end = static_cast<std::size_t>(end - result.c_str());
  // Only a '<' straight after the number shows the path of a returned descriptor.
  if (number_end < result.size() && result[number_end] == '<') call->returned = parse_fd(result);
  return true;
}

// Matches whole flag names: O_DIRECT is not found in "O_DIRECTORY", because the character after
// the match is neither a separator nor the end. The search then goes on behind that partial match.
bool has_flag(const std::string& flags, const std::string& flag) {
  std::size_t at = 0;
  while ((at = flags.find(flag, at)) != std::string::npos) {
    std::size_t end = at + flag.size();
    bool starts = at == 0 || flags[at - 1] == '|' || flags[at - 1] == '=';
    bool ends = end == flags.size() || flags[end] == '|' || flags[end] == ',' || flags[end] == '}';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

// "{flags=O_RDWR|O_CREAT, mode=0644, resolve=...}": the value of one field.
std::string field_of(const std::string& text, const std::string& name) {
  std::size_t at = text.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  std::size_t end = text.find_first_of(",}", at);
  // When no comma or brace follows, the end is npos and the rest of the text is the value.
  return text.substr(at, end - at);
}

// Reads octal and keeps the permission, set-id and sticky bits. The umask is left to the callers,
// because it holds for open and mkdir but not for chmod.
unsigned parse_mode(const std::string& text) {
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 8)) & 07777;
}

// Skips to the first digit or minus sign, so an offset printed as "[512]" gives 512. Text without
// a number gives 0.
long long parse_number(const std::string& text) {
  std::size_t at = text.find_first_of("-0123456789");
  return at == std::string::npos ? 0 : std::strtoll(text.c_str() + at, nullptr, 10);
}

// Works on the text alone and does not look at the disk: "/a/./b//../c" becomes "/a/c". A ".." at
// the top is dropped, and the result starts with '/' even for a relative path.
std::string normalize(const std::string& path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  for (std::string part; std::getline(in, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// ---- The model ----------------------------------------------------------

struct Node {
  bool is_dir = false;
  std::string content;
  qrb::support::Xattrs xattrs;
  unsigned mode = 0644;
  // For directories: leaf name to index in Model::nodes_. Two names with the same index are hard
  // links to one file.
  std::map<std::string, int> entries;
  // What the disk holds.
  std::string durable_content;
  qrb::support::Xattrs durable_xattrs;
  unsigned durable_mode = 0644;
  // The names as of the last flush of this directory. A name removed since then is still here and
  // comes back when the removal is lost.
  std::map<std::string, int> durable_entries;
  // True for what was loaded from the host; add_node clears it, and flush sets it once the node
  // has a name.
  bool durable_inode = true;  // the inode, with a link count above zero

  // Compares values, so a change that was undone again is not pending. A missing inode is not
  // counted here; pending() reports it on its own.
  bool changed() const {
    return content != durable_content || xattrs != durable_xattrs || mode != durable_mode ||
           entries != durable_entries;
  }
};

// One change that can be lost independently of the others. `content` and `entries` take the node's
// attributes and mode with them; `link` takes the node away under every name it has.
struct Pending {
  enum Kind { content, entries, link } kind;
  int node;
};

using Lost = std::set<std::pair<int, int>>;  // (kind, node)

class Model {
 public:
  // Follows `tops`; its states hold `kept` of them.
  Model(const std::string& root, const std::vector<std::string>& tops, unsigned umask,
        const std::vector<std::string>& kept)
      : root_(root), tops_(tops), kept_(kept), umask_(umask) {
    // Node 0 stands for root_ itself and must be made first, since lookup and the walks start from
    // index 0.
    nodes_.emplace_back();
    nodes_[0].is_dir = true;
    for (const std::string& top : tops) {
      // Loaded into a local first: load appends to nodes_, which may move the elements.
      int n = load(root + "/" + top);
      nodes_[0].entries[top] = n;
    }
    // The tops count as on the disk from the start. parent_of finds no directory for a top itself,
    // so these names stay as they are here.
    nodes_[0].durable_entries = nodes_[0].entries;
  }

  // Applies one call; false with *error when it touches the tree in a way
  // the model cannot follow. *changed tells whether it changed the tree.
  bool apply(const Call& call, bool* changed, bool* flushed, std::string* error);

  std::vector<Pending> pending() const;
  DiskTree state(const Lost& lost) const;
  std::string name_of(int node) const;

 private:
  int load(const std::string& path);
  // Gives the index of an empty node that the disk does not have yet. Its mode is durable at once,
  // so a fresh file is pending through its missing inode, not through its mode.
  int add_node(bool is_dir, unsigned mode) {
    Node n;
    n.is_dir = is_dir;
    n.mode = n.durable_mode = mode;
    n.durable_inode = false;
    nodes_.push_back(n);
    return static_cast<int>(nodes_.size()) - 1;
  }
  // With root "/r" and top "C", "/r/C/x" is in the model. The slash in the prefix keeps "/rx/C"
  // out, and an empty path is never in it.
  bool in_model(const std::string& path) const {
    if (path.rfind(root_ + "/", 0) != 0) return false;
    std::string rest = path.substr(root_.size() + 1);
    std::string top = rest.substr(0, rest.find('/'));
    return std::find(tops_.begin(), tops_.end(), top) != tops_.end();
  }
  // The node a host path names now, -1 when none.
  int lookup(const std::string& path) const;
  // The directory and leaf of a host path in the model; false when its
  // directory is not there.
  bool parent_of(const std::string& path, int* dir, std::string* leaf) const;
  std::string path_arg(const FdArg& dir, const std::string& quoted, std::string* error) const;
  int node_of_fd(int pid, const FdArg& fd, std::string* error) const;
  int links(int node) const;
  void flush(int node);
  void write_at(int node, std::uint64_t offset, const std::string& bytes);
  bool apply_open(const Call& call, const std::string& flags, const std::string& mode, bool* changed,
                  std::string* error);
  bool apply_write(const Call& call, bool* changed, std::string* error);
  bool apply_names(const Call& call, bool* changed, std::string* error);
  bool apply_attrs(const Call& call, bool* changed, std::string* error);

  std::string root_;
  std::vector<std::string> tops_;
  // The tops that state() gives. The others are followed only so that the bytes copied out of them
  // are known.
  std::vector<std::string> kept_;
  unsigned umask_;
  // Nodes are never removed, so an index stays good after its last name is gone. A reference does
  // not outlive add_node, which may move the elements.
  std::vector<Node> nodes_;
  // No entry is dropped on close; the next open that returns the same number replaces it.
  std::map<std::pair<int, int>, int> fds_;                // (pid, fd) to node
  std::map<std::pair<int, int>, std::uint64_t> offsets_;  // (pid, fd) to file offset
  std::map<std::string, int> unnamed_;                    // "<dir>/#ino" to node
};

// Reads a host file or directory with all below it and takes everything as already on the disk, as
// nothing was traced before it.
int Model::load(const std::string& path) {
  struct stat st;
  lstat(path.c_str(), &st);
  int n = add_node(S_ISDIR(st.st_mode), st.st_mode & 07777);
  nodes_[n].durable_inode = true;
  nodes_[n].xattrs = qrb::support::xattrs_of(path);
  if (nodes_[n].is_dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(path))
      names.push_back(e.path().filename());
    for (const std::string& name : names) {
      int child = load(path + "/" + name);
      nodes_[n].entries[name] = child;
    }
  } else {
    nodes_[n].content = qrb::support::read_host_file(path);
  }
  // This reference is taken only after the last nested load, because each of them may move nodes_.
  Node& node = nodes_[n];
  node.durable_content = node.content;
  node.durable_xattrs = node.xattrs;
  node.durable_entries = node.entries;
  return n;
}

// Follows the current names, not the durable ones.
int Model::lookup(const std::string& path) const {
  if (!in_model(path)) return -1;
  int n = 0;
  std::istringstream in(path.substr(root_.size() + 1));
  for (std::string part; std::getline(in, part, '/');) {
    if (part.empty()) continue;
    // A file has no entries, so a path that leads through a file ends here as not found.
    auto it = nodes_[static_cast<std::size_t>(n)].entries.find(part);
    if (it == nodes_[static_cast<std::size_t>(n)].entries.end()) return -1;
    n = it->second;
  }
  return n;
}

bool Model::parent_of(const std::string& path, int* dir, std::string* leaf) const {
  std::size_t slash = path.find_last_of('/');
  *leaf = path.substr(slash + 1);
  *dir = lookup(path.substr(0, slash));
  // A parent that exists but is a file is refused too.
  return *dir >= 0 && nodes_[static_cast<std::size_t>(*dir)].is_dir;
}

std::string Model::path_arg(const FdArg& dir, const std::string& quoted, std::string* error) const {
  std::string name;
  // The comma sets *error and returns "", which in_model rejects. Callers then return
  // error->empty(), so a cut name stops the replay while a path outside the tree is passed over.
  if (!decode_hex(quoted, &name)) return *error = "a name was cut short: " + quoted, "";
  // An absolute name does not depend on the directory descriptor, so that argument is ignored.
  if (!name.empty() && name[0] == '/') return normalize(name);
  if (dir.deleted) return "";
  return normalize(dir.path + "/" + name);
}

// Gives the node's index, -1 for a descriptor outside the model, which callers ignore, or -2 with
// *error set, which ends the replay.
int Model::node_of_fd(int pid, const FdArg& fd, std::string* error) const {
  if (!fd.valid || fd.path.empty() || !in_model(fd.path)) return -1;
  if (fd.deleted) {
    // Files made with O_TMPFILE are found by their shown path, which works for any descriptor
    // number. Files that were opened by name and removed later need the pid and number from their
    // open.
    if (auto it = unnamed_.find(fd.path); it != unnamed_.end()) return it->second;
    if (auto it = fds_.find({pid, fd.fd}); it != fds_.end()) return it->second;
    *error = "a descriptor of a removed file that no open showed: " + fd.path;
    return -2;
  }
  int n = lookup(fd.path);
  if (n < 0) *error = "a descriptor of a file the model does not hold: " + fd.path, n = -2;
  return n;
}

// Counts current names only, over all nodes, so hard links in several directories add up.
int Model::links(int node) const {
  int count = 0;
  for (const Node& n : nodes_)
    for (const auto& [name, child] : n.entries) count += child == node;
  return count;
}

// Settles one node and not the directory that names it: a new file survives only when its
// directory is flushed as well.
void Model::flush(int node) {
  Node& n = nodes_[static_cast<std::size_t>(node)];
  n.durable_content = n.content;
  n.durable_xattrs = n.xattrs;
  n.durable_mode = n.mode;
  n.durable_entries = n.entries;
  // A file flushed while it has no name does not get its inode settled. After O_TMPFILE, fsync and
  // linkat the link is still pending, and flushing the directory alone does not change that.
  if (links(node) > 0) n.durable_inode = true;
}

void Model::write_at(int node, std::uint64_t offset, const std::string& bytes) {
  std::string& content = nodes_[static_cast<std::size_t>(node)].content;
  // A gap reads as zeros: 2 bytes written at offset 10 of a 4-byte file make it 12 long, with
  // bytes 4 to 9 zero.
  if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size(), '\0');
  content.replace(offset, bytes.size(), bytes);
}

bool Model::apply_open(const Call& call, const std::string& flags, const std::string& mode_text,
                       bool* changed, std::string* error) {
  const FdArg& fd = call.returned;
  // Goes by the path behind the returned descriptor, not by the name argument, so symbolic links
  // are already resolved.
  if (!fd.valid || !in_model(fd.path)) return true;
  std::pair<int, int> key{call.pid, fd.fd};
  // As the kernel does for a new file: 0666 under umask 022 gives 0644.
  unsigned mode = parse_mode(mode_text) & ~umask_;
  int n = -1;
  // The file gets no directory entry; until a linkat names it, only the descriptor tables lead to
  // it.
  if (has_flag(flags, "O_TMPFILE")) {
    n = add_node(false, mode);
    unnamed_[fd.path] = n;
    *changed = true;
  } else {
    n = lookup(fd.path);
    // O_CREAT on a name that exists is an ordinary open and keeps the node.
    if (n < 0 && has_flag(flags, "O_CREAT")) {
      int dir = -1;
      std::string leaf;
      if (!parent_of(fd.path, &dir, &leaf))
        return *error = "a file made in a directory the model does not hold: " + fd.path, false;
      n = add_node(false, mode);
      nodes_[static_cast<std::size_t>(dir)].entries[leaf] = n;
      *changed = true;
    }
    if (n < 0) return *error = "an open of a file the model does not hold: " + fd.path, false;
    bool writes = has_flag(flags, "O_WRONLY") || has_flag(flags, "O_RDWR");
    // Truncating a file that is already empty changes nothing and is not counted.
    if (writes && has_flag(flags, "O_TRUNC") && !nodes_[static_cast<std::size_t>(n)].content.empty()) {
      nodes_[static_cast<std::size_t>(n)].content.clear();
      *changed = true;
    }
  }
  fds_[key] = n;
  // write() logs no offset, so the position is kept here: the current length for an appending
  // descriptor, 0 for others.
  offsets_[key] = has_flag(flags, "O_APPEND") ? nodes_[static_cast<std::size_t>(n)].content.size() : 0;
  return true;
}

bool Model::apply_write(const Call& call, bool* changed, std::string* error) {
  const std::string& name = call.name;
  const std::vector<std::string>& a = call.args;
  bool copies = name == "copy_file_range" || name == "sendfile";
  int out_arg = 0;
  int out = node_of_fd(call.pid, parse_fd(a.at(out_arg)), error);
  if (out == -2) return false;
  int in = -1;
  FdArg in_fd;
  if (copies) {
    // sendfile names the output first and the input second; copy_file_range has the input first
    // and the output third.
    in_fd = parse_fd(a.at(name == "sendfile" ? 1 : 0));
    FdArg out_fd = parse_fd(a.at(name == "sendfile" ? 0 : 2));
    in = node_of_fd(call.pid, in_fd, error);
    out = node_of_fd(call.pid, out_fd, error);
    if (in == -2 || out == -2) return false;
    if (out < 0) return true;
    // The log shows no bytes for a copy, so they must come from a followed file. This is why the
    // sources are loaded too.
    if (in < 0) return *error = "a copy from outside the model into " + out_fd.path, false;
    std::pair<int, int> in_key{call.pid, in_fd.fd}, out_key{call.pid, out_fd.fd};
    std::uint64_t from = offsets_[in_key], to = offsets_[out_key];
    std::string in_offset = a.at(name == "sendfile" ? 2 : 1);
    // NULL means that the call uses and advances the descriptor's own position; an explicit offset
    // leaves that position alone.
    bool in_explicit = in_offset != "NULL";
    if (in_explicit) from = static_cast<std::uint64_t>(parse_number(in_offset));
    bool out_explicit = name == "copy_file_range" && a.at(3) != "NULL";
    if (out_explicit) to = static_cast<std::uint64_t>(parse_number(a.at(3)));
    // Takes as many bytes as the call reported, not as many as it asked for. The start is held to
    // the content's length, beyond which substr would throw.
    std::string bytes = nodes_[static_cast<std::size_t>(in)].content.substr(
        std::min<std::uint64_t>(from, nodes_[static_cast<std::size_t>(in)].content.size()),
        static_cast<std::size_t>(call.result));
    write_at(out, to, bytes);
    if (!in_explicit) offsets_[in_key] = from + bytes.size();
    if (!out_explicit) offsets_[out_key] = to + bytes.size();
    *changed = true;
    return true;
  }
  if (out < 0) return true;
  FdArg out_fd = parse_fd(a.at(0));
  std::pair<int, int> key{call.pid, out_fd.fd};
  std::string bytes;
  if (name == "write" || name == "pwrite64") {
    if (!decode_hex(a.at(1), &bytes)) return *error = "a write cut short on " + out_fd.path, false;
  } else {
    // writev, pwritev: [{iov_base="...", iov_len=N}, ...]
    std::string vec = a.at(1);
    // Joins the buffers in order. Data bytes are printed as \xHH, so "iov_base=" cannot turn up
    // inside them.
    for (std::size_t at = vec.find("iov_base="); at != std::string::npos;
         at = vec.find("iov_base=", at + 1)) {
      std::string piece;
      if (!decode_hex(vec.substr(at + 9), &piece))
        return *error = "a write cut short on " + out_fd.path, false;
      bytes += piece;
    }
  }
  // The log prints the whole buffer even when only part was taken: of 100 bytes with a result of
  // 60, the first 60 count.
  bytes.resize(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(call.result)));
  bool positioned = name == "pwrite64" || name == "pwritev" || name == "pwritev2";
  std::uint64_t offset = positioned
                             ? static_cast<std::uint64_t>(parse_number(a.at(3)))
                             : offsets_[key];
  write_at(out, offset, bytes);
  // Positioned writes leave the descriptor's offset alone, so a later plain write goes on from
  // where it was.
  if (!positioned) offsets_[key] = offset + bytes.size();
  *changed = true;
  return true;
}

// Calls that make, rename, link or remove a name.
bool Model::apply_names(const Call& call, bool* changed, std::string* error) {
  const std::string& name = call.name;
  const std::vector<std::string>& a = call.args;
  FdArg cwd;
  cwd.valid = true;
  // The at-forms have a directory descriptor before each name; for the plain forms `dir_arg` is
  // not used.
  auto path_of = [&](std::size_t dir_arg, std::size_t name_arg, bool at_form) {
    return path_arg(at_form ? parse_fd(a.at(dir_arg)) : cwd, a.at(name_arg), error);
  };
  if (name == "mkdir" || name == "mkdirat") {
    bool at_form = name == "mkdirat";
    std::string path = path_of(0, at_form ? 1 : 0, at_form);
    if (!in_model(path)) return error->empty();
    int dir = -1;
    std::string leaf;
    if (!parent_of(path, &dir, &leaf))
      return *error = "a directory made where the model has none: " + path, false;
    int n = add_node(true, parse_mode(a.at(at_form ? 2 : 1)) & ~umask_);
    nodes_[static_cast<std::size_t>(dir)].entries[leaf] = n;
    *changed = true;
    return true;
  }
  if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
    bool at_form = name == "unlinkat";
    std::string path = path_of(0, at_form ? 1 : 0, at_form);
    if (!in_model(path)) return error->empty();
    int dir = -1;
    std::string leaf;
    // Only the name goes, and with it the directory changes. The node stays, since an open
    // descriptor, another link or a durable name may still lead to it.
    if (!parent_of(path, &dir, &leaf) || !nodes_[static_cast<std::size_t>(dir)].entries.erase(leaf))
      return *error = "a removal of a name the model does not hold: " + path, false;
    *changed = true;
    return true;
  }
  if (name == "rename" || name == "renameat" || name == "renameat2") {
    bool at_form = name != "rename";
    std::string from = path_of(0, at_form ? 1 : 0, at_form);
    std::string to = at_form ? path_of(2, 3, true) : path_of(0, 1, false);
    // Passed over only when both ends are outside. With one end inside, parent_of fails for the
    // other and the rename is reported.
    if (!in_model(from) && !in_model(to)) return error->empty();
    int from_dir = -1, to_dir = -1;
    std::string from_leaf, to_leaf;
    if (!parent_of(from, &from_dir, &from_leaf) || !parent_of(to, &to_dir, &to_leaf))
      return *error = "a rename the model cannot follow: " + from + " to " + to, false;
    auto& from_entries = nodes_[static_cast<std::size_t>(from_dir)].entries;
    auto& to_entries = nodes_[static_cast<std::size_t>(to_dir)].entries;
    auto it = from_entries.find(from_leaf);
    if (it == from_entries.end())
      return *error = "a rename of a name the model does not hold: " + from, false;
    int moved = it->second;
    if (name == "renameat2" && a.size() > 4 && has_flag(a[4], "RENAME_EXCHANGE")) {
      // An exchange needs both names; at() throws when the second is missing, and apply turns that
      // into an error.
      int other = to_entries.at(to_leaf);
      to_entries[to_leaf] = moved;
      from_entries[from_leaf] = other;
    } else {
      // Erased before the new name is set, so that renaming a name to itself keeps it. Whatever
      // had the target name loses it.
      from_entries.erase(from_leaf);
      to_entries[to_leaf] = moved;
    }
    *changed = true;
    return true;
  }
  // link, linkat
  bool at_form = name == "linkat";
  std::string to = at_form ? path_of(2, 3, true) : path_of(0, 1, false);
  if (!in_model(to)) return error->empty();
  std::string source_name;
  decode_hex(a.at(at_form ? 1 : 0), &source_name);
  int source = -1;
  std::string proc_fd = "/proc/self/fd/";
  // An unnamed file is given its name through the /proc link of its descriptor, so the source is
  // looked up by number and not by path.
  if (source_name.rfind(proc_fd, 0) == 0) {
    auto it = fds_.find({call.pid, std::atoi(source_name.c_str() + proc_fd.size())});
    if (it != fds_.end()) source = it->second;
  } else if (at_form && source_name.empty()) {
    // An empty source name means that the descriptor argument is itself the file to link.
    source = node_of_fd(call.pid, parse_fd(a.at(0)), error);
  } else {
    source = lookup(path_of(0, at_form ? 1 : 0, at_form));
  }
  int dir = -1;
  std::string leaf;
  if (source < 0 || !parent_of(to, &dir, &leaf))
    return *error = "a link the model cannot follow: " + source_name + " to " + to, false;
  // The same index under one more name: later writes show under both.
  nodes_[static_cast<std::size_t>(dir)].entries[leaf] = source;
  *changed = true;
  return true;
}

bool Model::apply_attrs(const Call& call, bool* changed, std::string* error) {
  const std::string& name = call.name;
  const std::vector<std::string>& a = call.args;
  // fchmodat starts with 'f' but takes a directory and a name, so it goes with the calls by path.
  bool by_fd = name[0] == 'f' && name != "fchmodat";
  int n = -1;
  // Index of the first argument after the target: 1 behind a descriptor or a path, 2 behind
  // fchmodat's pair.
  std::size_t next = 1;
  if (by_fd) {
    n = node_of_fd(call.pid, parse_fd(a.at(0)), error);
    if (n == -2) return false;
  } else {
    FdArg cwd;
    cwd.valid = true;
    std::string path =
        name == "fchmodat" ? path_arg(parse_fd(a.at(0)), a.at(1), error) : path_arg(cwd, a.at(0), error);
    if (name == "fchmodat") next = 2;
    if (!in_model(path)) return error->empty();
    n = lookup(path);
    if (n < 0) return *error = "attributes of a file the model does not hold: " + path, false;
  }
  if (n < 0) return true;
  Node& node = nodes_[static_cast<std::size_t>(n)];
  if (name.find("chmod") != std::string::npos) {
    node.mode = parse_mode(a.at(next));
  } else {
    std::string attr;
    decode_hex(a.at(next), &attr);
    // Changes to attributes outside user.* are not modelled.
    if (attr.rfind("user.", 0) != 0) return true;
    if (name.find("remove") != std::string::npos) {
      node.xattrs.erase(attr);
    } else {
      std::string value;
      if (!decode_hex(a.at(next + 1), &value)) return *error = "an attribute cut short: " + attr, false;
      // Cuts the value to the size argument when the log shows more; it is never lengthened.
      value.resize(
          std::min<std::size_t>(value.size(), static_cast<std::size_t>(parse_number(a.at(next + 2)))));
      node.xattrs[attr] = value;
    }
  }
  *changed = true;
  return true;
}

// Replays one call. True also covers calls that have no effect on the tree or lie outside it;
// false means that the model no longer matches the run and must not be used further.
bool Model::apply(const Call& call, bool* changed, bool* flushed, std::string* error) {
  *changed = *flushed = false;
  // A failed call left the tree as it was.
  if (call.result < 0) return true;
  const std::string& name = call.name;
  const std::vector<std::string>& a = call.args;
  // The handlers read arguments with at(), so a call with too few ends in the catch below.
  try {
    if (name == "openat" || name == "open" || name == "creat" || name == "openat2") {
      std::string flags, mode;
      // The mode is printed only when the open may create a file; without it "0" stands in and is
      // not used.
      if (name == "openat") flags = a.at(2), mode = a.size() > 3 ? a[3] : "0";
      if (name == "open") flags = a.at(1), mode = a.size() > 2 ? a[2] : "0";
      if (name == "creat") flags = "O_WRONLY|O_CREAT|O_TRUNC", mode = a.at(1);
      if (name == "openat2") flags = field_of(a.at(2), "flags"), mode = field_of(a.at(2), "mode");
      return apply_open(call, flags, mode, changed, error);
    }
    if (name == "lseek") {
      FdArg fd = parse_fd(a.at(0));
      // The result is the new absolute position, whichever way the call gave the offset.
      offsets_[{call.pid, fd.fd}] = static_cast<std::uint64_t>(call.result);
      return true;
    }
    if (name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" ||
        name == "pwritev2" || name == "copy_file_range" || name == "sendfile")
      return apply_write(call, changed, error);
    if (name == "ftruncate" || name == "fallocate") {
      int n = node_of_fd(call.pid, parse_fd(a.at(0)), error);
      // -1 is a descriptor outside the tree and passes; -2 has set the error and fails.
      if (n < 0) return n != -2;
      // ftruncate can shrink as well as grow. fallocate with mode 0 only grows: 20 bytes at offset
      // 50 leave a 100-byte file at 100, while 20 at offset 90 make it 110.
      std::string& content = nodes_[static_cast<std::size_t>(n)].content;
      if (name == "ftruncate")
        content.resize(static_cast<std::size_t>(parse_number(a.at(1))), '\0');
      else if (a.at(1) == "0")
        content.resize(
            std::max<std::size_t>(
                content.size(), static_cast<std::size_t>(parse_number(a.at(2)) + parse_number(a.at(3)))),
            '\0');
      *changed = true;
      return true;
    }
    if (name == "ioctl") {
      if (a.size() < 3 || a[1] != "FICLONE") return true;
      // FICLONE takes the source as its third argument and the destination as its first, and
      // replaces the whole content.
      int in = node_of_fd(call.pid, parse_fd(a[2]), error);
      if (in < 0) return in != -2;
      int out = node_of_fd(call.pid, parse_fd(a[0]), error);
      if (out < 0) return out != -2;
      nodes_[static_cast<std::size_t>(out)].content = nodes_[static_cast<std::size_t>(in)].content;
      *changed = true;
      return true;
    }
    if (name == "fsync" || name == "fdatasync") {
      int n = node_of_fd(call.pid, parse_fd(a.at(0)), error);
      if (n < 0) return n != -2;
      flush(n);
      *flushed = true;
      return true;
    }
    if (name == "sync" || name == "syncfs") {
      // Settles every node, directories included, whichever file system the call named.
      for (std::size_t n = 0; n < nodes_.size(); ++n) flush(static_cast<int>(n));
      *flushed = true;
      return true;
    }
    if (name.find("xattr") != std::string::npos || name.find("chmod") != std::string::npos)
      return apply_attrs(call, changed, error);
    if (name == "mkdir" || name == "mkdirat" || name == "unlink" || name == "unlinkat" ||
        name == "rmdir" || name == "rename" || name == "renameat" || name == "renameat2" ||
        name == "link" || name == "linkat")
      return apply_names(call, changed, error);
  } catch (const std::out_of_range&) {
    *error = "a call with fewer arguments than it takes";
    return false;
  }
  return true;
}

// Lists what a power loss now could take. Only nodes with a current or durable name count, as no
// tree could show the others.
std::vector<Pending> Model::pending() const {
  std::set<int> named;
  for (const Node& n : nodes_) {
    for (const auto& [name, child] : n.entries) named.insert(child);
    for (const auto& [name, child] : n.durable_entries) named.insert(child);
  }
  std::vector<Pending> out;
  for (int n : named) {
    const Node& node = nodes_[static_cast<std::size_t>(n)];
    // A new node can be listed twice, for its data or names and for its inode, because either may
    // reach the disk without the other.
    if (node.changed()) out.push_back({node.is_dir ? Pending::entries : Pending::content, n});
    if (!node.durable_inode) out.push_back({Pending::link, n});
  }
  return out;
}

// Builds the tree with the changes in `lost` undone: those nodes show their durable side, the rest
// their current one. An empty set gives the tree as the run sees it.
DiskTree Model::state(const Lost& lost) const {
  DiskTree out;
  std::set<int> seen;
  std::function<void(const std::string&, int)> emit = [&](const std::string& path, int n) {
    // Without its inode a node is missing under all its names, and a directory takes everything
    // below it along.
    if (lost.count({Pending::link, n})) return;
    const Node& node = nodes_[static_cast<std::size_t>(n)];
    bool loses = lost.count({node.is_dir ? Pending::entries : Pending::content, n}) > 0;
    DiskEntry entry;
    entry.is_dir = node.is_dir;
    entry.xattrs = loses ? node.durable_xattrs : node.xattrs;
    entry.mode = loses ? node.durable_mode : node.mode;
    if (!node.is_dir) {
      entry.content = loses ? node.durable_content : node.content;
      out[path] = entry;
      return;
    }
    // A directory is in one place only, the first where the walk meets it.
    if (!seen.insert(n).second) return;
    out[path] = entry;
    // Each directory chooses its side alone. After a rename from x to y, losing only the names in
    // x shows the file in both, and losing only those in y shows it in neither.
    for (const auto& [name, child] : loses ? node.durable_entries : node.entries)
      emit(path + "/" + name, child);
  };
  for (const std::string& top : kept_) emit(top, nodes_[0].entries.at(top));
  return out;
}

// Gives a path below root_ for messages.
std::string Model::name_of(int node) const {
  std::string found;
  std::function<bool(const std::string&, int, bool)> walk = [&](const std::string& path, int n,
                                                                bool durable) {
    if (n == node) return found = path, true;
    const Node& dir = nodes_[static_cast<std::size_t>(n)];
    if (!dir.is_dir) return false;
    for (const auto& [name, child] : durable ? dir.durable_entries : dir.entries)
      if (child != n && walk(path.empty() ? name : path + "/" + name, child, durable)) return true;
    return false;
  };
  // Current names come first; the durable ones then find a node that was removed but is still on
  // the disk.
  if (walk("", 0, false) || walk("", 0, true)) return found;
  return "an unnamed file";
}

// Turns a tree into one string, so that equal trees give equal strings. Lengths stand before
// contents and attribute values to mark where each ends.
std::string fingerprint(const DiskTree& tree) {
  std::string out;
  for (const auto& [path, e] : tree) {
    out += path + '\0' + (e.is_dir ? 'd' : 'f') + std::to_string(e.mode) + '\0' +
           std::to_string(e.content.size()) + ':' + e.content;
    for (const auto& [name, value] : e.xattrs)
      out += name + '=' + std::to_string(value.size()) + ':' + value;
    out += '\n';
  }
  return out;
}

// Pairs of lost changes are built at points with at most this many pending.
constexpr std::size_t max_paired = 12;

const char* kind_name(Pending::Kind kind) {
  switch (kind) {
    case Pending::content:
      return "content of ";
    case Pending::entries:
      return "names in ";
    case Pending::link:
      return "inode behind ";
  }
  return "";
}

}  // namespace

PowerLossStates power_loss_states(const std::string& trace, const std::string& root,
                                  const std::vector<std::string>& tops,
                                  const std::vector<std::string>& sources, unsigned umask) {
  PowerLossStates result;
  std::vector<std::string> followed = tops;
  followed.insert(followed.end(), sources.begin(), sources.end());
  // Reads the host now, so the tree there must not yet show the run's changes. Tops and sources
  // are both followed, but the states hold only the tops.
  Model model(root, followed, umask, tops);
  // Holds hashes of the trees built so far at all points, not the trees.
  std::set<std::size_t> seen;
  std::map<int, std::string> unfinished;
  // Builds the states for a power loss at this moment: everything pending lost, each change lost
  // alone, each kept alone, and pairs lost when few enough are pending. With 12 pending that makes
  // 1 + 24 + 66 = 91 trees.
  auto add_point = [&](const std::string& where) {
    ++result.points;
    std::vector<Pending> pending = model.pending();
    std::vector<std::pair<Lost, std::string>> losses;
    Lost all;
    std::string all_names;
    for (const Pending& p : pending) {
      all.insert({p.kind, p.node});
      all_names +=
          (all_names.empty() ? "" : ", ") + std::string(kind_name(p.kind)) + model.name_of(p.node);
    }
    losses.push_back({all, "everything pending lost (" + all_names + ")"});
    auto what = [&](const Pending& p) { return std::string(kind_name(p.kind)) + model.name_of(p.node); };
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const Pending& p = pending[i];
      losses.push_back({Lost{{p.kind, p.node}}, "lost: " + what(p)});
      Lost but = all;
      // With a single change pending this set is empty, which gives the tree with nothing lost.
      but.erase({p.kind, p.node});
      losses.push_back({but, "all pending lost but " + what(p)});
      if (pending.size() > max_paired) continue;
      for (std::size_t j = i + 1; j < pending.size(); ++j)
        losses.push_back({Lost{{p.kind, p.node}, {pending[j].kind, pending[j].node}},
                          "lost: " + what(p) + " and " + what(pending[j])});
    }
    for (const auto& [lost, describe] : losses) {
      ++result.built;
      DiskTree tree = model.state(lost);
      // Different losses often give the same tree. Only the first is kept, with its description,
      // while `built` counts them all.
      if (!seen.insert(std::hash<std::string>{}(fingerprint(tree))).second) continue;
      result.states.push_back({std::move(tree), where + ": " + describe});
    }
  };
  std::istringstream in(trace);
  int line_number = 0;
  std::string last_call;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    char* end = nullptr;
    // Each line starts with the process id, which keys the descriptor tables; the call's text
    // begins where the number ends.
    int pid = static_cast<int>(std::strtol(line.c_str(), &end, 10));
    std::string text = trim(end);
    // Notes about signals and exits, not calls.
    if (text.rfind("---", 0) == 0 || text.rfind("+++", 0) == 0) continue;
    const std::string unfinished_mark = "<unfinished ...>";
    if (text.size() >= unfinished_mark.size() &&
        text.compare(text.size() - unfinished_mark.size(), unfinished_mark.size(), unfinished_mark) ==
            0) {
      // Another process's line came in between. The first half waits under its pid until that
      // process's "resumed" line.
      unfinished[pid] = trim(text.substr(0, text.size() - unfinished_mark.size()));
      continue;
    }
    if (text.rfind("<... ", 0) == 0) {
      std::size_t resumed = text.find("resumed>");
      if (resumed == std::string::npos) continue;
      // Joins the halves: the text before the mark and what follows the 8 characters of
      // "resumed>". The call takes effect here, at the line where it finished.
      text = unfinished[pid] + text.substr(resumed + 8);
      unfinished.erase(pid);
    }
    Call call;
    call.pid = pid;
    // Lines that are no complete call with a numeric result are skipped and not counted.
    if (!parse_call(text, &call)) continue;
    ++result.calls;
    std::string where = "line " + std::to_string(line_number) + " (" + call.name + ")";
    bool flush = call.result == 0 && (call.name == "fsync" || call.name == "fdatasync" ||
                                      call.name == "syncfs" || call.name == "sync");
    // Must come before apply, which settles the changes this flush covers.
    if (flush) add_point("before " + where);
    bool changed = false, flushed = false;
    std::string error;
    // States built so far are returned with the error, but `end` and `lost_at_end` stay unset.
    if (!model.apply(call, &changed, &flushed, &error)) {
      result.error = "line " + std::to_string(line_number) + " of the log: " + error;
      return result;
    }
    if (changed) ++result.model_calls;
    // Not set for a flush of a file outside the tree, so that one gets no point after it.
    if (flushed) {
      ++result.model_calls;
      add_point("after " + where);
    }
  }
  // Covers the changes made after the last flush.
  add_point("at the end of the run");
  result.end = model.state({});
  for (const Pending& p : model.pending())
    result.lost_at_end.push_back(std::string(kind_name(p.kind)) + model.name_of(p.node));
  return result;
}

void put_disk_tree(const DiskTree& tree, const std::string& root, const std::vector<std::string>& tops) {
  // Removed first, so that nothing remains on the host that the tree does not hold.
  for (const std::string& top : tops) qrb::support::remove_host_tree(root + "/" + top);
  // The map is sorted, so a directory such as "C" comes before "C/x" and exists when its files are
  // written.
  for (const auto& [path, entry] : tree) {
    std::string host = root + "/" + path;
    if (entry.is_dir) {
      fs::create_directories(host);
    } else {
      qrb::support::write_host_file(host, entry.content);
    }
    // Sets the mode exactly, since chmod is not subject to the umask as creation is.
    chmod(host.c_str(), entry.mode);
    for (const auto& [name, value] : entry.xattrs) qrb::support::set_xattr(host, name, value);
  }
}

DiskTree read_disk_tree(const std::string& root, const std::vector<std::string>& tops) {
  // A model that has replayed nothing gives the host tree as it is. The umask of 0 has no effect,
  // as no file is made.
  return Model(root, tops, 0, tops).state({});
}

}  // namespace qrb_e2e
