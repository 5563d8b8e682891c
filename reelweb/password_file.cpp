/*
 * Hashes and checks the password with libsodium and keeps the hash in a private file.
 * HashPassword's result goes to WritePasswordFile, and what ReadPasswordFile returns goes to
 * VerifyPassword. The writer builds a complete new file beside the old one and renames it into
 * place; the reader checks the file it has opened before taking anything from it. Failures come
 * back as empty strings, false or error texts.
 */
#include "reelweb/password_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/host/write_all.h"

namespace reelhouse::reelweb {

namespace {

// sodium_init returns 1 when the library was already initialised, so only a negative result is
// failure. The static runs it once and keeps the answer.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string DefaultPasswordFile() {
  // An empty or relative XDG_CONFIG_HOME is ignored, so the file's place does not depend on the
  // working directory while HOME is set.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
    return std::string(config) + "/reelhouse/reelweb.passwd";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/reelhouse/reelweb.passwd";
}

// Each call draws a new salt, so the same password gives a different text every time. Hashes
// cannot be compared with each other; VerifyPassword takes the salt and cost settings from the
// stored one.
std::string HashPassword(const std::string& password) {
  if (!SodiumReady()) return {};
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return hash;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
  if (!SodiumReady() || hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<std::string> WritePasswordFile(const std::string& path, const std::string& hash) {
  const std::filesystem::path file(path);
  std::error_code error;
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), error)) {
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return "cannot make " + file.parent_path().string() + ": " + error.message();
    // Only the innermost folder gets this mode, and only when it was missing; an existing folder
    // keeps its own.
    chmod(file.parent_path().c_str(), 0700);
  }
  const std::string temporary = path + ".new";
  // A file left by an interrupted run would make O_EXCL fail below.
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + temporary + ": " + std::strerror(errno);
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  const bool written = platform::WriteAll(fd, hash + "\n") && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    // The reason is copied first because unlink may overwrite errno.
    const std::string why = std::strerror(errno);
    unlink(temporary.c_str());
    return "cannot write " + path + ": " + why;
  }
  return std::nullopt;
}

PasswordFileRead ReadPasswordFile(const std::string& path) {
  PasswordFileRead read;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as no password file. Any other failure, such as a symbolic link refused
    // by O_NOFOLLOW, is reported as a file that exists but cannot be used.
    read.exists = errno != ENOENT;
    if (read.exists) read.error = path + ": " + std::strerror(errno);
    return read;
  }
  read.exists = true;
  struct stat status {};
  // The checks look at the open descriptor, not the path, so they describe the very file that is
  // read below even if the name is replaced meanwhile.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    read.error = path + " is not a regular file";
  } else if (status.st_uid != geteuid()) {
    read.error = path + " belongs to another user";
  } else if ((status.st_mode & 077) != 0) {
    read.error = path + " may be read or written by others; make it the owner's alone (chmod 600)";
  } else {
    // There is room for the longest hash and a line ending, with a zero byte left over.
    char buffer[crypto_pwhash_STRBYTES + 2] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.rfind("$argon2", 0) != 0)
      read.error = path + " holds no password hash; set one with `reelweb password`";
    else
      read.hash = text;
  }
  close(fd);
  return read;
}

}  // namespace reelhouse::reelweb
