/*
 * A state machine sorts received bytes one at a time into caller's data and commands. Its phase
 * outlasts each call, so one codec must see the bytes of a single connection, in order. A complete
 * option command goes to the negotiation, which updates the flags for that option and may append
 * an answer. Our own requests set a waiting flag beforehand, and that flag keeps the reply from
 * being answered.
 */
#include "platform/lines/telnet.h"

namespace reelhouse::platform {

using namespace telnet;

namespace {

void Command(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

bool TelnetCodec::Offered(std::uint8_t option) {
  return option == kBinary || option == kEcho || option == kSuppressGoAhead;
}

bool TelnetCodec::Wanted(std::uint8_t option) { return option == kBinary || option == kSuppressGoAhead; }

std::string TelnetCodec::Greeting() {
  std::string out;
  for (std::uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    askedUs_[option] = true;
    Command(out, kWill, option);
  }
  for (std::uint8_t option : {kSuppressGoAhead, kBinary}) {
    askedThem_[option] = true;
    Command(out, kDo, option);
  }
  return out;
}

std::string TelnetCodec::Request(std::uint8_t verb, std::uint8_t option) {
  if (verb == kWill || verb == kWont) askedUs_[option] = true;
  if (verb == kDo || verb == kDont) askedThem_[option] = true;
  std::string out;
  Command(out, verb, option);
  return out;
}

void TelnetCodec::AssumeAgreed(std::uint8_t option) {
  us_[option] = true;
  them_[option] = true;
}

bool TelnetCodec::WeWill(std::uint8_t option) const { return us_[option]; }
bool TelnetCodec::TheyWill(std::uint8_t option) const { return them_[option]; }

// Answers without looping: a request that changes nothing, or that answers a
// request of ours, gets no answer back. Both sides follow the same rules, ours
// for DO and DONT, theirs for WILL and WONT: a request to enable is agreed to
// when the option is one that side may have, a request to disable always.
void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply) {
  const bool ours = verb == kDo || verb == kDont;
  if (!ours && verb != kWill && verb != kWont) return;
  bool& enabled = ours ? us_[option] : them_[option];
  bool& asked = ours ? askedUs_[option] : askedThem_[option];
  const std::uint8_t yes = ours ? kWill : kDo;
  const std::uint8_t no = ours ? kWont : kDont;
  if (verb == kDo || verb == kWill) {
    // After the greeting, DO ECHO finds askedUs_[1] set, so echo is enabled in silence. An unasked
    // DO 24 is answered WONT 24, and an unasked WILL ECHO gets DONT ECHO, because echo is offered
    // but not wanted.
    if (ours ? Offered(option) : Wanted(option)) {
      if (!enabled && !asked) Command(reply, yes, option);
      enabled = true;
    } else if (!asked) {
      Command(reply, no, option);
    }
  } else {
    // Only a real change is answered: a second DONT finds the option off already and stays silent,
    // which keeps two ends from answering each other forever.
    if (enabled && !asked) Command(reply, no, option);
    enabled = false;
  }
  // One answer uses up the wait, so the next command for this option counts as the caller's own
  // request.
  asked = false;
}

void TelnetCodec::Receive(std::string_view bytes, std::string& data, std::string& reply) {
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (phase_) {
      case Phase::Data:
        if (b == kIac) {
          phase_ = Phase::Iac;
          break;
        }
        // The CR itself has already been passed on, so only its companion is dropped: CR LF gives
        // CR, and CR CR LF gives two. A command between the two leaves afterCr_ alone, so the pair
        // is still recognised.
        if (afterCr_ && !them_[kBinary] && (b == 0 || b == '\n')) {
          afterCr_ = false;
          break;
        }
        afterCr_ = b == '\r';
        data.push_back(c);
        break;
      case Phase::Iac:
        if (b == kIac) {
          // A doubled IAC is a data byte, so a NUL or LF after it no longer belongs to an earlier
          // CR.
          afterCr_ = false;
          data.push_back(c);
          phase_ = Phase::Data;
        } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
          verb_ = b;
          phase_ = Phase::Option;
        } else if (b == kSb) {
          phase_ = Phase::Sub;
        } else {
          phase_ = Phase::Data;  // NOP, GA, AYT, BRK and the rest carry nothing for us
        }
        break;
      case Phase::Option:
        Negotiate(verb_, b, reply);
        phase_ = Phase::Data;
        break;
      case Phase::Sub:
        if (b == kIac) phase_ = Phase::SubIac;
        break;
      case Phase::SubIac:
        // Only IAC SE ends a subnegotiation. A doubled IAC inside goes back to Sub, so a 240 right
        // after it is still skipped as content.
        phase_ = b == kSe ? Phase::Data : Phase::Sub;
        break;
    }
  }
}

std::string TelnetCodec::Escape(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 8);
  for (const char c : data) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) out.push_back(c);
  }
  return out;
}

}  // namespace reelhouse::platform
