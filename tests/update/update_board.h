#pragma once
// A small board for update's tests: drive C: is a temporary folder holding
// HOME (with reelhous.ctl), DL (the sent file), DROP (DOOR.SYS) and DATA
// (USERS.DAT), and update runs as a real process in it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace reelhouse::update::testing {

// A user file: one 1567-byte record per name, every byte that update must not
// touch filled with a pattern that differs per record.
std::string MakeUserFile(const std::vector<std::string>& names);
// The record's DownloadKilobytes and DownloadCount set in a user file.
void SetCounters(std::string& userFile, int record, std::int32_t kilobytes, std::uint16_t count);
std::int32_t KilobytesIn(const std::string& userFile, int record);
std::uint16_t CountIn(const std::string& userFile, int record);

// Expects after to equal before except DownloadKilobytes and DownloadCount of
// record, which must hold the given values.
void ExpectOnlyCountersChanged(const std::string& before, const std::string& after, int record,
                               std::int32_t kilobytes, std::uint16_t count);

// A drop file whose tenth line is the name, lines ended by CR LF.
std::string MakeDropFile(const std::string& name);

struct ProcessResult {
  int exitCode = -1;
  std::string output;
};

// Runs the update binary in cwd with the arguments and extra environment
// entries ("NAME=value", replacing inherited ones of that name).
ProcessResult RunUpdateProcess(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv);

struct Board {
  testing_support::TempDir dir;
  // The ten control lines; tests change them before Run.
  std::vector<std::string> control;
  std::string sentName = "FILE.ZIP";

  Board();
  std::filesystem::path Root() const { return dir.path(); }
  void WriteControl() const;
  void WriteSentFile(std::size_t bytes) const;
  void WriteUsers(const std::string& bytes) const { dir.Write("DATA/USERS.DAT", bytes); }
  std::string Users() const { return dir.Read("DATA/USERS.DAT"); }
  void WriteDrop(const std::string& bytes) const { dir.Write("DROP/DOOR.SYS", bytes); }
  std::string DrivesEntry() const { return "REELHOUSE_DRIVES=C=" + Root().string(); }
  // Writes the control file and runs update from HOME with the sent name.
  ProcessResult Run() const;
};

}  // namespace reelhouse::update::testing
