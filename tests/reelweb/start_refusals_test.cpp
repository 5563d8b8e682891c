// reelweb will not serve what the sysop has not made safe: a page reached
// from elsewhere needs a password, and the password file must be the
// owner's alone. Each refusal happens before anything listens.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/board_files.h"
#include "support/temp_dir.h"

namespace reelhouse {
namespace {

using testing_support::Bin;
using testing_support::TempDir;

struct Outcome {
  int code = -1;
  std::string out;
};

Outcome Reelweb(const TempDir& dir, const std::string& arguments, const std::string& views = "views") {
  const std::string command = "cd '" + dir.path().string() + "' && REELHOUSE_VIEW=" + views +
                              " HOME=. XDG_CONFIG_HOME= " + Bin("reelweb") + " " + arguments +
                              " 2>&1 </dev/null";
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[1024];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ReelwebStart, RefusesWhatIsNotSafe) {
  TempDir dir;
  dir.Write("views/.keep", "");
  struct Case {
    const char* arguments;
    const char* says;
  };
  const Case withoutPassword[] = {
      {"--listen 0.0.0.0:0", "needs the sysop's password"},
      {"--listen [::]:0", "needs the sysop's password"},
      {"--listen 127.0.0.1:0 --name board.example", "needs the sysop's password"},
      {"--listen 8437", "--listen wants ADDRESS:PORT"},
  };
  for (const Case& c : withoutPassword) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = Reelweb(dir, c.arguments);
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }

  // A password file others may read is refused even on loopback.
  ASSERT_EQ(std::system(("cd '" + dir.path().string() +
                         "' && echo 'tape reels 437' | HOME=. XDG_CONFIG_HOME= " + Bin("reelweb") +
                         " password 2>/dev/null")
                            .c_str()),
            0);
  const std::string file = (dir.path() / ".config/reelhouse/reelweb.passwd").string();
  struct stat status {};
  ASSERT_EQ(stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  chmod(file.c_str(), 0644);
  const Outcome open = Reelweb(dir, "--listen 127.0.0.1:0");
  EXPECT_EQ(open.code, 1);
  EXPECT_NE(open.out.find("chmod 600"), std::string::npos) << open.out;

  // A short password is not taken, and the one set stays.
  chmod(file.c_str(), 0600);
  const std::string before = dir.Read(".config/reelhouse/reelweb.passwd");
  EXPECT_NE(std::system(("cd '" + dir.path().string() + "' && echo short | HOME=. XDG_CONFIG_HOME= " +
                         Bin("reelweb") + " password 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(dir.Read(".config/reelhouse/reelweb.passwd"), before);

  // No view folder, or an option it does not know: a usage error.
  const Outcome noFolder = Reelweb(dir, "--listen 127.0.0.1:0", "missing");
  EXPECT_EQ(noFolder.code, 2);
  EXPECT_NE(noFolder.out.find("REELHOUSE_VIEW must name the folder"), std::string::npos) << noFolder.out;
  EXPECT_EQ(Reelweb(dir, "--bogus").code, 2);
}

}  // namespace
}  // namespace reelhouse
