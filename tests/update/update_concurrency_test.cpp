// Several nodes crediting the same caller at once: each credit must count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "platform/dos/dos_file.h"
#include "update/update.h"
#include "update/update_board.h"

namespace reelhouse::update::testing {
namespace {

constexpr int kNodes = 20;

std::vector<std::future<ProcessResult>> StartNodes(const Board& board) {
  // Written once, before the threads start; Board::Run would rewrite the control file while other
  // nodes read it.
  board.WriteControl();
  std::vector<std::future<ProcessResult>> nodes;
  for (int i = 0; i < kNodes; ++i) {
    // launch::async starts each node on its own thread; a deferred one would not run until get.
    // The lambda refers to board, which must outlive the futures.
    nodes.push_back(std::async(std::launch::async, [&board] {
      return RunUpdateProcess(board.Root() / "HOME", {board.sentName}, {board.DrivesEntry()});
    }));
  }
  return nodes;
}

// How many record locks on the file wait in the kernel for another's to go
// (the "->" lines of /proc/locks): a node that waits there has read nothing of
// the record yet.
int WaitingLocks(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return -1;
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  int waiting = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) ++waiting;
  }
  return waiting;
}

// Waits until every node waits for the lock. No event says a process began
// to wait for a lock, so /proc/locks is looked at every few milliseconds.
bool AllNodesWaiting(const std::filesystem::path& file) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (WaitingLocks(file) < kNodes) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ExpectAllCredited(std::vector<std::future<ProcessResult>>& nodes, const Board& board,
                       const std::string& before) {
  for (auto& node : nodes) {
    const ProcessResult result = node.get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
  // 2500 bytes count as 2 kilobytes, so twenty nodes take record 2 from 500 to 540 kilobytes and
  // from 10 to 30 downloads. A lost update would leave less.
  ExpectOnlyCountersChanged(before, board.Users(), 2, 500 + kNodes * 2, 10 + kNodes);
}

TEST(UpdateConcurrency, TwentyNodesAtOnceCreditTwentyDownloads) {
  Board board;
  board.WriteSentFile(2500);
  std::string before = MakeUserFile({"SYSOP", "BOB", "ALICE", "CAROL"});
  SetCounters(before, 2, 500, 10);
  board.WriteUsers(before);
  auto nodes = StartNodes(board);
  ExpectAllCredited(nodes, board, before);
}

// While another program holds the caller's record, no node may read or
// write it; once it lets go, every node's credit lands.
TEST(UpdateConcurrency, NodesWaitForTheRecordLockThenAllCount) {
  Board board;
  board.WriteSentFile(2500);
  std::string before = MakeUserFile({"SYSOP", "BOB", "ALICE", "CAROL"});
  SetCounters(before, 2, 500, 10);
  board.WriteUsers(before);

  platform::DosFile holder;
  ASSERT_EQ(holder.Open((board.Root() / "DATA" / "USERS.DAT").string()), 0);
  ASSERT_EQ(holder.LockRange(2 * static_cast<std::int64_t>(kUserRecordSize), kUserRecordSize), 0);
  auto nodes = StartNodes(board);
  EXPECT_TRUE(AllNodesWaiting(board.Root() / "DATA" / "USERS.DAT"))
      << WaitingLocks(board.Root() / "DATA" / "USERS.DAT") << " of " << kNodes << " nodes wait for the lock";
  EXPECT_EQ(board.Users(), before) << "a node wrote the record while it was locked";
  for (auto& node : nodes) {
    EXPECT_EQ(node.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "a node ended while locked";
  }
  ASSERT_EQ(holder.UnlockRange(2 * static_cast<std::int64_t>(kUserRecordSize), kUserRecordSize), 0);
  ExpectAllCredited(nodes, board, before);
}

}  // namespace
}  // namespace reelhouse::update::testing
