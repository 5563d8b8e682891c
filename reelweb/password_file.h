#pragma once
// The sysop's password for reelweb, kept only as a salted Argon2id hash
// (libsodium's crypto_pwhash_str) in a file that its owner alone may read.
// `reelweb password` sets it; reelweb refuses a file anyone else could read
// or write.

#include <optional>
#include <string>

namespace reelhouse::reelweb {

// $XDG_CONFIG_HOME/reelhouse/reelweb.passwd, or ~/.config/… without it.
[[nodiscard]] std::string DefaultPasswordFile();

// The hash in crypto_pwhash_str's form; empty when hashing failed (no memory).
[[nodiscard]] std::string HashPassword(const std::string& password);
[[nodiscard]] bool VerifyPassword(const std::string& hash, const std::string& password);

// Writes the hash as the whole file, mode 0600, replacing it in one step (the
// folder is made 0700 when missing). An error text, or nothing.
[[nodiscard]] std::optional<std::string> WritePasswordFile(const std::string& path, const std::string& hash);

struct PasswordFileRead {
  bool exists = false;
  std::string hash;   // set when the file is fit to use
  std::string error;  // why it is not, when it exists
};
// Reads the hash, refusing a file that is not a regular file of this user's,
// or that its group or others may read or write.
[[nodiscard]] PasswordFileRead ReadPasswordFile(const std::string& path);

}  // namespace reelhouse::reelweb
