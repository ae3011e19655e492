#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ravelto::identity {

// The stem id names a stem on the wire: base + "#" + 4 random characters,
// at most 64 bytes.
inline constexpr std::size_t kStemIdMaxBytes = 64;
inline constexpr std::size_t kStemIdRandomChars = 4;

// The id's base: "master" on the master bus, else the host's track name, or
// "Track" when that is empty. The returned view aliases `trackName` or a
// literal.
std::string_view stemIdBase(bool onMasterBus, std::string_view trackName);

// Writes base + "#" + the first 4 characters of `randomChars` into `out` and
// returns the byte count (never 0, never more than 64). A base too long to
// leave room for the suffix is cut at a UTF-8 character boundary instead of
// letting the suffix fall off: two tracks with the same long name must still
// get different ids, or the companion would mix their audio into one stem.
std::size_t makeStemId(std::string_view base, std::string_view randomChars, std::span<char, kStemIdMaxBytes> out);

}  // namespace ravelto::identity
