#pragma once
// Telnet on the caller's socket: we offer binary, echo and suppress-go-ahead
// and ask the caller for binary and suppress-go-ahead; commands are taken out
// of what arrives (an IAC split across two reads included) and answered; IAC
// is doubled in what we send. Until the caller sends binary, its CR NUL and
// CR LF are one CR, as the network virtual terminal has them.

#include <cstdint>
#include <string>
#include <string_view>

namespace reelhouse::platform {

namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
inline constexpr std::uint8_t kSb = 250, kSe = 240, kGoAhead = 249, kNop = 241;
inline constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // What we say first: IAC WILL ECHO, WILL SGA, WILL BINARY, DO SGA, DO BINARY.
  [[nodiscard]] std::string Greeting();

  // Takes the bytes received; appends the caller's data to data and what we
  // must answer to reply. Commands may be cut anywhere between calls.
  void Receive(std::string_view bytes, std::string& data, std::string& reply);

  // The bytes to send for data: every IAC doubled.
  [[nodiscard]] static std::string Escape(std::string_view data);

  // A request of ours (verb WILL, WONT, DO or DONT for option): the bytes to
  // send; its answer is taken as an answer, not answered again.
  [[nodiscard]] std::string Request(std::uint8_t verb, std::uint8_t option);

  // For a program that takes over a line the door has negotiated (dsz):
  // option counts as agreed both ways from the start, so the caller's data
  // is read as it was agreed and a repeated agreement gets no answer.
  void AssumeAgreed(std::uint8_t option);

  // What has been agreed so far.
  [[nodiscard]] bool WeWill(std::uint8_t option) const;
  [[nodiscard]] bool TheyWill(std::uint8_t option) const;

 private:
  enum class Phase : std::uint8_t { Data, Iac, Option, Sub, SubIac };
  void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply);
  static bool Offered(std::uint8_t option);
  static bool Wanted(std::uint8_t option);

  Phase phase_ = Phase::Data;
  std::uint8_t verb_ = 0;
  bool afterCr_ = false;
  // Per option: our side enabled / their side enabled / a request of ours
  // waits for an answer (so an answer is not answered again).
  bool us_[256] = {};
  bool them_[256] = {};
  bool askedUs_[256] = {};
  bool askedThem_[256] = {};
};

}  // namespace reelhouse::platform
