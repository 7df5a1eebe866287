#pragma once

#include <type_traits>

// The two variants of one table of texts, such as the messages of a first
// fix and of a refix, or of a diskette and of a fixed disk. The keys stand
// in the type, so every use picks its variant the same way.
namespace qrb {

template <auto First, auto Second, typename T>
struct Variants {
  static_assert(std::is_same_v<decltype(First), decltype(Second)> && First != Second);
  T first;
  T second;
  constexpr const T& of(decltype(First) key) const { return key == First ? first : second; }
};

}  // namespace qrb
