/*
 * Sorts a telnet stream byte by byte into shown data and recorded commands, dropping the contents
 * of subnegotiations. The phase outlives the call, so a sequence cut at any byte resumes at the
 * next feed.
 */
#include "support/telnet_view.h"

namespace reelhouse::testing_support {

namespace {
constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251;
}

std::string TelnetView::Feed(std::string_view bytes) {
  const std::size_t before = data_.size();
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (phase_) {
      case Phase::Data:
        if (b == kIac) {
          phase_ = Phase::Iac;
        } else {
          data_.push_back(c);
        }
        break;
      case Phase::Iac:
        if (b == kIac) {
          data_.push_back(c);
          phase_ = Phase::Data;
        } else if (b == kSb) {
          phase_ = Phase::Sub;
        } else {
          // IAC DO 1 arrives as 255, 253, 1: the first two are stored here, and since 253 >= 251
          // the next byte is stored as the option.
          commands_ += {static_cast<char>(kIac), c};
          // WILL, WONT, DO and DONT carry an option; the rest stand alone.
          phase_ = b >= kWill ? Phase::Option : Phase::Data;
        }
        break;
      case Phase::Option:
        commands_.push_back(c);
        phase_ = Phase::Data;
        break;
      case Phase::Sub:
        if (b == kIac) phase_ = Phase::SubIac;
        break;
      case Phase::SubIac:
        // A doubled IAC inside a subnegotiation goes back to Sub; IAC SE ends it.
        phase_ = b == kSe ? Phase::Data : Phase::Sub;
        break;
    }
  }
  return data_.substr(before);
}

}  // namespace reelhouse::testing_support
