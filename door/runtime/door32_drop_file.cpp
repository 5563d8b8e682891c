/*
 * Reads the whole drop file into memory, stores the caller, time and emulation, then settles which
 * line the caller is on. The caller's data is taken in every case; the line only if neither an
 * earlier option nor the sysop's setting chose one. The line is noted here and connected at the
 * end of the parse. Content that does not parse or fit ends with code 5 and the file's name.
 */
#include "door/runtime/door32_drop_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>

#include "common/pstring.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/drop_file_helpers.h"
#include "door/runtime/drop_file_line.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/number_text.h"
#include "door/runtime/runtime_state.h"

namespace reelhouse::door {

namespace {

constexpr std::uint8_t kBadDropFile = 5;
constexpr std::size_t kDoor32Lines = 11;

// Sees only the options taken so far; one that follows the drop file is not known yet.
bool PortInfoWanted() {
  const RuntimeState& door = Runtime();
  return !door.ComPortGiven && !door.LocalForced && !door.UartGiven;
}

std::optional<std::int32_t> NumberOn(const PString<255>& line) {
  PString<255> text = line;
  TrimSpaces(text);
  return ParseWholeNumber(text.view());
}

}  // namespace

bool InheritedDescriptorFits(std::uint8_t commType, int fd) {
  // F_GETFD fails on a number that is not an open descriptor and changes nothing on one that is.
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return false;
  if (commType == kDoor32Telnet) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    // Being a socket is not enough: a datagram socket has no byte stream and is refused.
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
  }
  if (commType == kDoor32Serial) return isatty(fd) == 1;
  return false;
}

void ReadDoor32DropFile(std::string_view argument) {
  RuntimeState& door = Runtime();
  PString<79> name = kDoor32FileName;
  LocateDropFile(name, argument);

  // The whole file at once; lines past its end read as empty.
  std::array<PString<255>, kDoor32Lines + 1> lines{};
  {
    SharedTextFile text;
    if (OpenTextShared(text, name.view(), platform::kModeReadDenyNone, kOpenExisting) != 0)
      AbortDoor(kBadDropFile, name.view());
    // Indexed from 1 to match the format's own line numbers; element 0 stays unused.
    for (std::size_t n = 1; n <= kDoor32Lines; ++n) lines[n] = text.ReadLine(255);
    if (text.Close() != 0) AbortDoor(kBadDropFile, name.view());
  }

  const std::optional<std::int32_t> commType = NumberOn(lines[1]);
  const std::optional<std::int32_t> handle = NumberOn(lines[2]);
  // The handle must parse even for a local caller, whose handle is not used afterwards.
  if (!commType || *commType < kDoor32Local || *commType > kDoor32Telnet || !handle)
    AbortDoor(kBadDropFile, name.view());

  door.CallerName = lines[6].view();
  door.CallerNameKnown = true;
  // The record number and alias, as the other formats' second item.
  PString<39> extra = "#";
  // Record 12 with alias Ace gives "#12 Ace".
  PString<255> record = lines[5];
  TrimSpaces(record);
  extra.append(record.view());
  extra.append(" ");
  extra.append(lines[7].view());
  door.CallerExtra = extra;
  door.CallerExtraKnown = true;

  PString<255> timeLine = lines[9];
  TrimSpaces(timeLine);
  const std::optional<double> minutes = ParseDecimalNumber(timeLine.view());
  if (!minutes) AbortDoor(kBadDropFile, name.view());
  SetTimeLeft(ClampMinutes(*minutes));

  // Every emulation from 1 up speaks ANSI, which the menu always offers.
  const std::optional<std::int32_t> emulation = NumberOn(lines[10]);
  if (!emulation) AbortDoor(kBadDropFile, name.view());
  // Other values leave the flag alone, so an earlier A+ still holds.
  if (*emulation == 2) door.AvatarAllowed = true;

  const std::string source = std::string(kDoor32FileName) + " comm type " + std::to_string(*commType) +
                             ", handle " + std::to_string(*handle);
  // Stored before the returns below, so it is kept even when the line is not taken from the file.
  door.DropLineSource = source;
  if (!PortInfoWanted()) return;
  if (TakeSysopLine(source)) return;
  if (*commType == kDoor32Local) {
    // FinishParse turns this into local mode, and a later /C or /I is then ignored.
    door.DropFileLocal = true;
    return;
  }
  door.Door32CommType = static_cast<std::uint8_t>(*commType);
  door.Door32CommHandle = *handle;
  // Linux boards write handle -1 for a caller on the door's own standard
  // input and output.
  if (*commType == kDoor32Telnet && *handle == -1) return TakeDropFileFossilLine(source, "stdio");
  // Handle -1 for telnet has to be dealt with before this check, which refuses every negative
  // number.
  if (!InheritedDescriptorFits(static_cast<std::uint8_t>(*commType), *handle))
    AbortDoor(kBadDropFile, name.view());
  if (*commType == kDoor32Telnet)
    return TakeDropFileFossilLine(source, SocketLineSetting(*handle, kDoor32SocketSetting));
  TakeDropFileTty(source, *handle);
}

}  // namespace reelhouse::door
