// Following a transfer from the bytes both sides send: whatever the caller's
// side sends, the watch never reads past its input, a file once counted as
// taken stays taken, and where one read ends and the next begins changes
// nothing, down to reads of one byte each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/transfer_watch.h"

using reelhouse::tools::DszProtocol;
using reelhouse::tools::TransferWatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the protocol and the file's size; then chunks, each
  // a byte (top bit: from the sender; the rest: its length) and its bytes.
  const auto protocol = static_cast<DszProtocol>(data[0] % 4);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(data[0] >> 2) * 128;
  TransferWatch whole(protocol, fileSize), split(protocol, fileSize), bytewise(protocol, fileSize);
  bool taken = false;
  for (std::size_t at = 1; at < size;) {
    const bool fromSender = (data[at] & 0x80) != 0;
    std::size_t length = data[at] & 0x7F;
    ++at;
    if (length > size - at) length = size - at;
    const std::string_view chunk(reinterpret_cast<const char*>(data + at), length);
    at += length;
    const std::size_t cut = length / 2;
    if (fromSender) {
      whole.FromSender(chunk);
      split.FromSender(chunk.substr(0, cut));
      split.FromSender(chunk.substr(cut));
      for (std::size_t i = 0; i < length; ++i) bytewise.FromSender(chunk.substr(i, 1));
    } else {
      whole.FromReceiver(chunk);
      split.FromReceiver(chunk.substr(0, cut));
      split.FromReceiver(chunk.substr(cut));
      for (std::size_t i = 0; i < length; ++i) bytewise.FromReceiver(chunk.substr(i, 1));
    }
    if (whole.FileAcknowledged() != split.FileAcknowledged()) std::abort();
    if (whole.FileAcknowledged() != bytewise.FileAcknowledged()) std::abort();
    if (taken && !whole.FileAcknowledged()) std::abort();
    taken = whole.FileAcknowledged();
  }
  return 0;
}
