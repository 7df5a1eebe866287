/*
 * Collects the run's last lines and host-name hints as one ordered list of pieces, which print
 * replays in that order.
 */
#include "services/ending.h"

#include <utility>

#include "services/console.h"

namespace qrb {

Ending Ending::silent() {
  Ending ending;
  ending.ends_ = true;
  return ending;
}

Ending Ending::with(std::string lines) {
  Ending ending = silent();
  ending.pieces_.push_back(Piece{false, std::move(lines)});
  return ending;
}

Ending& Ending::then(const std::string& lines) {
  // Even a default ending, which lets the run go on, ends it once something is appended.
  ends_ = true;
  // Text joins the last piece unless that is a hint: lines, hint, lines stay three pieces, so the
  // hint prints between them.
  if (!pieces_.empty() && !pieces_.back().hint)
    pieces_.back().text += lines;
  else
    pieces_.push_back(Piece{false, lines});
  return *this;
}

Ending& Ending::then_hint(const std::string& path) {
  ends_ = true;
  pieces_.push_back(Piece{true, path});
  return *this;
}

std::string Ending::text() const {
  std::string all;
  for (const Piece& piece : pieces_)
    if (!piece.hint) all += piece.text;
  return all;
}

std::vector<std::string> Ending::hints() const {
  std::vector<std::string> paths;
  for (const Piece& piece : pieces_)
    if (piece.hint) paths.push_back(piece.text);
  return paths;
}

void Ending::print() const {
  for (const Piece& piece : pieces_) {
    if (piece.hint)
      hint_host_file(piece.text);
    else if (!piece.text.empty())
      say("%s", piece.text.c_str());
  }
}

}  // namespace qrb
