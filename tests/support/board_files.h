#pragma once
// The pieces of a test board the whole-program tests share: where the built
// programs are, the two callers' user file and the drop file naming the
// second, file contents with every byte value, and the user file's numbers as
// they are stored (little-endian).

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"
#include "update/update.h"

namespace reelhouse::testing_support {

// A program of this build by its file name.
inline std::string Bin(const std::string& name) { return std::string(REELHOUSE_BIN_DIR) + "/" + name; }

// Standard output of a command line run by the shell.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The unsigned number of `width` bytes at `at`, lowest byte first.
inline std::uint32_t Little(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// `size` bytes that hold every byte value, in no short repeating run: what
// a transfer or an archiver may not alter.
inline std::string EveryByte(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
  return bytes;
}

// USERS.DAT with BOB as caller 1 and ALICE as caller 2, nothing downloaded,
// and DOOR.SYS naming ALICE on its tenth line.
inline void WriteTwoCallers(const TempDir& board) {
  std::string users(2 * update::kUserRecordSize, '\0');
  users[0] = 3;
  users.replace(1, 3, "BOB");
  users[update::kUserRecordSize] = 5;
  users.replace(update::kUserRecordSize + 1, 5, "ALICE");
  board.Write("USERS.DAT", users);
  std::string drop;
  for (int line = 1; line <= 9; ++line) drop += "LINE" + std::to_string(line) + "\r\n";
  board.Write("DOOR.SYS", drop + "ALICE\r\n");
}

}  // namespace reelhouse::testing_support
