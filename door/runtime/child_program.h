#pragma once
// Running a child program from the door: the door's tick hook and the line's
// receive handler are out of force while it runs, the sysop's terminal is in
// its normal mode, the child reaches the caller's line itself, and the current
// drive and directory it leaves become the door's.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace reelhouse::door {

// The serial link's part of the hand-over, installed when the link opens:
// release takes the line's receive handler out of force, environment gives
// the entries that tell the child where the line is, retake puts the handler
// back after the child. Any of them may be empty.
struct ChildLineHandOver {
  std::function<void()> release;
  std::function<std::vector<std::string>()> environment;
  std::function<void()> retake;
};
void SetChildLineHandOver(ChildLineHandOver handOver);

// Tests see each tail as the child would get it instead of a child being run;
// an empty function puts the real runner back.
void SetChildRunnerForTest(std::function<void(std::string_view tail)> runner);

}  // namespace reelhouse::door
