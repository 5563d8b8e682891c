#pragma once
// The Linux lines the FOSSIL driver can hold, behind one small contract. The
// driver (platform/lines/fossil.h) keeps the transmit and receive buffers and
// answers interrupt 14h the same way for every kind of line; a line only
// moves bytes without waiting, says when it has gone, encodes what it must
// (telnet), and knows how to hand itself to a child.
//
// A new kind of line is one class and one entry in LineKinds()
// (line_registry.h): most are a DescriptorLine with their own opening,
// closing and name (telnet_line.h, raw_socket_line.h, stdio_line.h,
// tty_line.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reelhouse::platform {

class FossilLine {
 public:
  virtual ~FossilLine() = default;

  // The line could be opened.
  [[nodiscard]] virtual bool Usable() const = 0;
  // The kind, as the driver's identification names it.
  [[nodiscard]] virtual const char* KindName() const = 0;

  // Neither waits. Write gives how many bytes the line took (0: none now,
  // WriteFd says when it can take more); Read how many came (0: none now).
  // -1 from either: the line has gone, and the driver closes it.
  virtual long Write(const char* data, std::size_t size) = 0;
  virtual long Read(char* buffer, std::size_t size) = 0;
  [[nodiscard]] virtual int ReadFd() const = 0;
  [[nodiscard]] virtual int WriteFd() const = 0;
  // Hangs up and lets go, once.
  virtual void Close() = 0;

  // The line's own encoding: what it says first, how a data byte goes out,
  // and what arrives taken apart into the caller's data and our answers.
  [[nodiscard]] virtual std::string Greeting() { return {}; }
  virtual void Encode(std::uint8_t byte, std::string& out) { out.push_back(static_cast<char>(byte)); }
  // A block of data bytes, the same as Encode gives for each in turn.
  virtual void EncodeBlock(std::string_view bytes, std::string& out) { out.append(bytes); }
  virtual void Decode(std::string_view bytes, std::string& data, std::string& /*reply*/) {
    data.append(bytes);
  }

  // The line for a child: the value of its REELHOUSE_LINE (fd:N:telnet,
  // fd:N:raw, stdio:raw), the descriptor kept open across exec.
  [[nodiscard]] virtual std::string HandOver() = 0;
};

// REELHOUSE_LINE for a line on descriptor fd whose child speaks the named
// kind (line_registry.h reads it back).
[[nodiscard]] std::string HandOverOnDescriptor(int fd, std::string_view kindName);
// The same for a line on the child's own standard input and output.
[[nodiscard]] std::string HandOverOnStandardInput(std::string_view kindName);

// A line on one or two open descriptors: a socket is sent to without
// SIGPIPE and without Nagle's delay (the driver's buffer does the
// gathering); anything else is written a few kilobytes at a time. Reads and
// writes go to non-blocking descriptors, so neither needs a poll first (a
// system call on every key and every echo): a terminal or pipe the line
// shares with the board -- standard input and output -- is opened again for
// a file description of the line's own, whose mode the board never sees.
class DescriptorLine : public FossilLine {
 public:
  ~DescriptorLine() override { CloseOwn(); }
  [[nodiscard]] bool Usable() const override { return usable_; }
  long Write(const char* data, std::size_t size) override;
  long Read(char* buffer, std::size_t size) override;
  [[nodiscard]] int ReadFd() const override { return readFd_; }
  [[nodiscard]] int WriteFd() const override { return writeFd_; }

 protected:
  // Takes the descriptors (usable when the reading one is open).
  void Adopt(int readFd, int writeFd);
  // A socket's side of closing: both directions shut down.
  void ShutDownSocket() const;
  void Forget() {
    CloseOwn();
    readFd_ = writeFd_ = -1;
  }
  // The reading descriptor kept across exec; gives it.
  int KeepAcrossExec() const;
  [[nodiscard]] bool IsSocket() const { return socket_; }

 private:
  void CloseOwn();

  int readFd_ = -1, writeFd_ = -1;
  // The descriptors read and written: non-blocking, the adopted ones or
  // opened again (own); -1 when neither could be had, and the line polls.
  int ioRead_ = -1, ioWrite_ = -1;
  bool ownRead_ = false, ownWrite_ = false;
  bool socket_ = false;
  bool terminal_ = false;  // the caller's side is a terminal device (see NoteCallerOutput)
  bool usable_ = false;
};

}  // namespace reelhouse::platform
