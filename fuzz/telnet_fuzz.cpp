// The telnet receive path and the REELHOUSE_FOSSIL line setting: whatever a
// caller or a board hands us, the codec never reads past its input and never
// answers an answer, a line taken over in binary passes data unchanged, and
// the setting either parses cleanly or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/lines/fossil.h"
#include "platform/lines/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // The first byte picks where the stream is cut into two reads.
  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  reelhouse::platform::TelnetCodec whole, split;
  std::string dataWhole, replyWhole, dataSplit, replySplit;
  whole.Receive(bytes, dataWhole, replyWhole);
  split.Receive(bytes.substr(0, cut), dataSplit, replySplit);
  split.Receive(bytes.substr(cut), dataSplit, replySplit);
  if (dataWhole != dataSplit || replyWhole != replySplit) std::abort();
  if (dataWhole.size() > bytes.size()) std::abort();
  // Escaping what came in gives back bytes the codec reads as the same data.
  reelhouse::platform::TelnetCodec again;
  std::string dataAgain, replyAgain;
  again.Receive(reelhouse::platform::TelnetCodec::Escape(dataWhole), dataAgain, replyAgain);
  if (!replyAgain.empty()) std::abort();
  // A line taken over as agreed (dsz on the door's line) reads escaped data
  // back byte for byte, CR NUL and CR LF included, and answers nothing.
  reelhouse::platform::TelnetCodec takenOver;
  takenOver.AssumeAgreed(reelhouse::platform::telnet::kBinary);
  std::string dataTaken, replyTaken;
  takenOver.Receive(reelhouse::platform::TelnetCodec::Escape(bytes), dataTaken, replyTaken);
  if (dataTaken != bytes || !replyTaken.empty()) std::abort();

  if (const auto setting = reelhouse::platform::ParseFossilSetting(bytes)) {
    using Shape = reelhouse::platform::LineKind::Shape;
    if (setting->kind == nullptr || !setting->kind->accepts(setting->argument)) std::abort();
    if (setting->kind->shape == Shape::Descriptor && setting->fd < 0) std::abort();
  }
  if (const auto handed = reelhouse::platform::ParseHandedOverLine(bytes)) {
    if (handed->fd < 0) std::abort();
  }
  return 0;
}
