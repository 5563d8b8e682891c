#pragma once
// The tests' own reading of a telnet stream, independent of the programs':
// data bytes with the commands taken out (a doubled IAC is the byte 255),
// and the commands seen, each as IAC, verb and option. State is kept across
// feeds, so a command cut between two reads is still one command.

#include <string>
#include <string_view>

namespace reelhouse::testing_support {

class TelnetView {
 public:
  // Takes in bytes from the stream; returns the data bytes among them.
  std::string Feed(std::string_view bytes);
  // Every data byte so far.
  [[nodiscard]] const std::string& Data() const { return data_; }
  // Every negotiation and other command so far (subnegotiations left out).
  [[nodiscard]] const std::string& Commands() const { return commands_; }

 private:
  enum class Phase { Data, Iac, Option, Sub, SubIac };
  Phase phase_ = Phase::Data;
  std::string data_, commands_;
};

}  // namespace reelhouse::testing_support
