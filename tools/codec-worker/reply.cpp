/*
 * Serialises a reply onto a file descriptor: respond builds the little-endian header with
 * replyHeader, pushes it out through writeAll, and sends the payload only once the header has gone
 * out whole. A failed write is not reported to the caller.
 */
#include "reply.h"

#include <unistd.h>

#include <cerrno>

namespace ravelto::codec_worker {
namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, kReplyHeaderBytes> replyHeader(std::uint32_t id, std::uint8_t status,
                                                        std::uint32_t payloadLength) {
  // The length field counts what follows it: four id bytes, one status byte and the payload, so 6
  // payload bytes give 11.
  const std::uint32_t length = payloadLength + 5;
  std::array<std::uint8_t, kReplyHeaderBytes> header{};
  for (int i = 0; i < 4; ++i) {
    header[std::size_t(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    header[std::size_t(4 + i)] = static_cast<std::uint8_t>(id >> (8 * i));
  }
  header[8] = status;
  return header;
}

void respond(int fd, std::uint32_t id, std::uint8_t status, const std::uint8_t* payload, std::size_t length) {
  const auto header = replyHeader(id, status, static_cast<std::uint32_t>(length));
  if (!writeAll(fd, header.data(), header.size())) return;
  if (length > 0) writeAll(fd, payload, length);
}

}  // namespace ravelto::codec_worker
