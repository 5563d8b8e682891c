#include "door/runtime/door32_drop_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "common/pstring.h"
#include "door/runtime/abort_door.h"
#include "door/runtime/command_line.h"
#include "door/runtime/door_runtime.h"
#include "door/runtime/drop_files.h"
#include "door/runtime/file_helpers.h"
#include "door/runtime/number_text.h"
#include "platform/com_ports.h"
#include "platform/fossil.h"

namespace reelhouse::door {

namespace {

constexpr std::uint8_t kBadDropFile = 5;
constexpr std::size_t kDoor32Lines = 11;

bool PortInfoWanted() {
  const DoorState& door = Door();
  return !door.ComPortGiven && !door.LocalForced && !door.UartGiven;
}

std::optional<std::int32_t> NumberOn(const PString<255>& line) {
  PString<255> text = line;
  TrimSpaces(text);
  return ParseWholeNumber(text.view());
}

}  // namespace

bool InheritedDescriptorFits(std::uint8_t commType, int fd) {
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return false;
  if (commType == kDoor32Telnet) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
  }
  if (commType == kDoor32Serial) return isatty(fd) == 1;
  return false;
}

void ReadDoor32DropFile(std::string_view argument) {
  DoorState& door = Door();
  PString<79> name = kDoor32FileName;
  LocateDropFile(name, argument);

  // The whole file at once; lines past its end read as empty.
  std::array<PString<255>, kDoor32Lines + 1> lines{};
  {
    SharedTextFile text;
    if (OpenTextShared(text, name.view(), platform::kModeReadDenyNone, kOpenExisting) != 0)
      AbortDoor(kBadDropFile, name.view());
    for (std::size_t n = 1; n <= kDoor32Lines; ++n) lines[n] = text.ReadLine(255);
    if (text.Close() != 0) AbortDoor(kBadDropFile, name.view());
  }

  const std::optional<std::int32_t> commType = NumberOn(lines[1]);
  const std::optional<std::int32_t> handle = NumberOn(lines[2]);
  if (!commType || *commType < kDoor32Local || *commType > kDoor32Telnet || !handle)
    AbortDoor(kBadDropFile, name.view());

  door.CallerName = lines[6].view();
  door.CallerNameKnown = true;
  // The record number and alias, as the other formats' second item.
  PString<39> extra = "#";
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
  if (*emulation == 2) door.AvatarAllowed = true;

  if (!PortInfoWanted()) return;
  if (*commType == kDoor32Local) {
    door.DropFileLocal = true;
    return;
  }
  if (!InheritedDescriptorFits(static_cast<std::uint8_t>(*commType), *handle))
    AbortDoor(kBadDropFile, name.view());
  door.LocalMode = false;
  door.Door32CommType = static_cast<std::uint8_t>(*commType);
  door.Door32CommHandle = *handle;
}

void ConnectInheritedLine() {
  DoorState& door = Door();
  if (door.LocalMode || door.ComPortGiven || door.UartGiven || door.Door32CommType == kDoor32Local) return;
  const int fd = door.Door32CommHandle;
  if (door.Door32CommType == kDoor32Telnet) {
    // The FOSSIL driver's telnet line on the board's socket; with that line
    // required, never a serial port instead.
    platform::InstallFossil(
        std::make_unique<platform::FossilDriver>(*platform::ParseFossilSetting("fd:" + std::to_string(fd))));
    door.CommFlags = static_cast<std::uint8_t>((door.CommFlags & ~1) | 2);
    return;
  }
  // The door's own UART driver on the board's tty; the UART registry drains
  // it and gives the tty its mode back at the program's end.
  door.CommFlags = static_cast<std::uint8_t>(door.CommFlags | 1);
  (void)platform::InstallUartOn(door.PortBase, door.Irq, fd);
}

}  // namespace reelhouse::door
