#pragma once

#include <string>
#include <vector>

// How a step leaves the run: it goes on, or the run ends there with the
// lines the installer prints as its last word. No step below the entry
// ends the process: each returns its ending to its caller, which returns
// at once, up to run_installer, the one place that prints the lines and
// ends. A step that has printed part of its story (a question, a progress
// line) has printed it already; the ending carries only what follows its
// last change.
namespace qrb {

class [[nodiscard]] Ending {
 public:
  // The run goes on.
  Ending() = default;
  // The run ends silently, as on a "Y" question answered otherwise.
  static Ending silent();
  // The run ends after these lines, each with its newline.
  static Ending with(std::string lines);

  // Appends lines to an ending.
  Ending& then(const std::string& lines);
  // Appends the host name of `path` on the hint stream (hint_host_file),
  // after the lines so far and before those that follow.
  Ending& then_hint(const std::string& path);

  bool ends() const { return ends_; }
  // What the ending prints on standard output, hints left out.
  std::string text() const;
  // The paths whose host names it gives, in order.
  std::vector<std::string> hints() const;

  // Prints the lines and hints in order. The entry alone calls it.
  void print() const;

 private:
  struct Piece {
    bool hint = false;
    std::string text;  // lines, or the path whose host name is hinted
  };
  bool ends_ = false;
  std::vector<Piece> pieces_;
};

}  // namespace qrb
