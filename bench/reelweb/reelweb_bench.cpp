// reelweb_bench: what watching a node in the browser costs its caller, and
// what reelweb itself costs with every node busy.
//
//   - echo: from a key the caller types at the download prompt to its echo,
//     and bulk: a browse of a 270-entry catalogue from the main menu back to
//     it, every key typed ahead; each with no page watching the node, one
//     page, and ten pages (Debian's Chromium, headless). The rounds take the
//     three in turn, each on a fresh door, so all three meet the same load;
//     the spread is that of the rounds' medians with no page.
//   - reelweb's processor time while ten nodes browse at once for a while,
//     each watched by a browser of its own, and the frames one page was sent
//     a second.
//
//   reelweb_bench [--quick]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "bench/door_session.h"
#include "browser_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace reelhouse::bench;
using reelhouse::testing_support::BrowserDriver;
using reelhouse::testing_support::Json;

constexpr int kEntries = 270;
constexpr int kNodes = 10;

void MakeBoard(const fs::path& dir) {
  fs::create_directories(dir);
  MakeBrowseBoard(dir, kEntries);
}

const std::string kBrowseKeys = "L" + std::string(kEntries, 'C') + "N1";

double BrowseSeconds(DoorSession& door) {
  const std::size_t from = door.Seen().size();
  const auto start = Clock::now();
  Clock::time_point end;
  if (!door.Send(kBrowseKeys) || !door.WaitFor("Enter [L] for File List", from, 60, &end)) return -1;
  return std::chrono::duration<double>(end - start).count();
}

// Key to the first byte of its echo, in milliseconds; -1 when none came.
double EchoMs(DoorSession& door, int i) {
  door.Settle(5);
  const char key = (i / 2) % 2 == 0 ? 'a' : '\b';  // the field never fills
  const auto typed = Clock::now();
  if (!door.Send(std::string(1, key))) return -1;
  if (!door.Pump(2000)) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - typed).count();
}

// User and system processor seconds of a process so far.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Reelweb {
  pid_t pid = -1;
  std::string url;
  bool Start(const fs::path& views, const fs::path& home) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      setenv("REELHOUSE_VIEW", views.c_str(), 1);
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      const std::string program = std::string(REELHOUSE_BIN_DIR) + "/reelweb";
      execl(program.c_str(), "reelweb", "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    const auto at = line.find("http://");
    if (at == std::string::npos) return false;
    url = line.substr(at, line.find('/', at + 7) - at + 1);
    return true;
  }
  ~Reelweb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Figures {
  std::vector<double> echo, browse;  // the rounds' medians
};

bool Failed(const std::string& why) {
  std::fprintf(stderr, "reelweb_bench: %s\n", why.c_str());
  return false;
}

// The page of one browser watching the node, showing its menu.
bool Watch(BrowserDriver& browser, const std::string& url, const std::string& node) {
  const auto opened = browser.Open("p", url);
  if (!opened.ok) return Failed("open " + url + ": " + opened.value);
  if (!browser.WaitFor("p", "!!document.querySelector('#nodes tr[data-node=" + node + "]')"))
    return Failed(node + " is not in the list");
  const auto clicked = browser.Click("p", "#nodes tr[data-node=" + node + "]");
  if (!clicked.ok) return Failed("no click: " + clicked.value);
  if (!browser.WaitFor("p", "document.getElementById('screen').textContent.includes('Enter [L] for File')"))
    return Failed("the screen does not show the menu");
  return true;
}

std::string Spread(const std::vector<double>& values, const char* format) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return Format(format, *low) + "-" + Format(format, *high);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int rounds = quick ? 2 : 7;
  const int keys = quick ? 40 : 200;
  const int browses = quick ? 1 : 3;
  if (std::system(REELWEB_INSTALL_PUPPETEER " " REELWEB_NODE_DIR) != 0) {
    std::fprintf(stderr, "reelweb_bench: puppeteer-core could not be installed\n");
    return 1;
  }
  const fs::path work = fs::temp_directory_path() / ("reelweb-bench-" + std::to_string(getpid()));
  const fs::path views = work / "views", unwatched = work / "unwatched";
  fs::create_directories(views);
  fs::create_directories(unwatched);
  for (int i = 1; i <= kNodes; ++i) MakeBoard(work / ("NODE" + std::to_string(i)));

  int code = 0;
  {
    Reelweb web;
    if (!web.Start(views, work)) {
      std::fprintf(stderr, "reelweb_bench: reelweb did not start\n");
      return 1;
    }
    // Ten browsers of their own, as ten sysops would watch.
    std::vector<std::unique_ptr<BrowserDriver>> browsers;
    for (int i = 0; i < kNodes; ++i) browsers.push_back(std::make_unique<BrowserDriver>());

    // Echo and bulk with 0, 1 and 10 pages watching.
    const int watching[3] = {0, 1, 10};
    Figures figures[3];
    for (int round = 0; round < rounds && code == 0; ++round) {
      for (int c = 0; c < 3; ++c) {
        DoorSession door;
        // The same door either way; unwatched, its socket is where reelweb does not look.
        const fs::path folder = watching[c] == 0 ? unwatched : views;
        if (!door.Start(Line::Uart, Sysop::None, work / "NODE1", {"REELHOUSE_VIEW=" + folder.string()}) ||
            !door.ToMainMenu()) {
          std::fprintf(stderr, "reelweb_bench: the door did not reach its menu\n");
          code = 1;
          break;
        }
        for (int i = 0; i < watching[c] && code == 0; ++i)
          if (!Watch(*browsers[i], web.url, "NODE1")) code = 1;
        if (code != 0) break;
        std::vector<double> times;
        for (int b = 0; b < browses; ++b) times.push_back(BrowseSeconds(door));
        figures[c].browse.push_back(Median(times) * 1000);
        const std::size_t from = door.Seen().size();
        if (!door.Send("D") || !door.WaitFor("WHAT FILE DO YOU WANT TO DOWNLOAD?", from, 20)) {
          code = 1;
          break;
        }
        times.clear();
        for (int k = 0; k < keys; ++k) times.push_back(EchoMs(door, k));
        figures[c].echo.push_back(Median(times));
        for (int i = 0; i < watching[c]; ++i) (void)browsers[i]->Open("p", "about:blank");
        door.Stop();
      }
    }
    if (code == 0) {
      const char* names[3] = {"no page", "1 page", "10 pages"};
      for (int c = 0; c < 3; ++c) {
        std::printf("%-9s echo %s ms (rounds' medians %s), browse %s ms (%s)\n", names[c],
                    Format("%.3f", Median(figures[c].echo)).c_str(), Spread(figures[c].echo, "%.3f").c_str(),
                    Format("%.2f", Median(figures[c].browse)).c_str(),
                    Spread(figures[c].browse, "%.2f").c_str());
      }
      for (int c = 1; c < 3; ++c) {
        const double echo = Median(figures[c].echo), echoBase = Median(figures[0].echo);
        const double browse = Median(figures[c].browse), browseBase = Median(figures[0].browse);
        Figure(std::string("echo, ") + names[c] + " watching", Format("%.3f ms", echo),
               Format("%.3f ms", echoBase), Format("%.2fx", echo / echoBase),
               "within " + Spread(figures[0].echo, "%.3f") + " ms");
        Figure(std::string("browse, ") + names[c] + " watching", Format("%.2f ms", browse),
               Format("%.2f ms", browseBase), Format("%.2fx", browse / browseBase),
               "within " + Spread(figures[0].browse, "%.2f") + " ms");
      }
    }

    // Ten nodes browsing at once, a browser on each.
    if (code == 0) {
      std::vector<std::unique_ptr<DoorSession>> doors;
      for (int i = 1; i <= kNodes && code == 0; ++i) {
        doors.push_back(std::make_unique<DoorSession>());
        if (!doors.back()->Start(Line::Uart, Sysop::None, work / ("NODE" + std::to_string(i)),
                                 {"REELHOUSE_VIEW=" + views.string()}) ||
            !doors.back()->ToMainMenu())
          code = 1;
      }
      for (int i = 0; i < kNodes && code == 0; ++i)
        if (!Watch(*browsers[i], web.url, "NODE" + std::to_string(i + 1))) code = 1;
      if (code == 0) {
        // Browses go on at every node, each typed as the last came back,
        // for this long.
        const auto busyFor = std::chrono::seconds(quick ? 2 : 10);
        int busyBrowses = 0;
        (void)browsers[0]->Eval("p", "document.getElementById('screen').dataset.frames = '0'");
        const double cpuBefore = CpuSeconds(web.pid);
        const auto start = Clock::now();
        while (Clock::now() - start < busyFor && code == 0) {
          ++busyBrowses;
          std::vector<std::size_t> from;
          for (auto& door : doors) {
            from.push_back(door->Seen().size());
            door->Send(kBrowseKeys);
          }
          // Read every caller's line until each is back at its menu.
          for (bool all = false; !all;) {
            all = true;
            for (std::size_t i = 0; i < doors.size(); ++i) {
              while (doors[i]->Pump(0)) {
              }
              all = all && doors[i]->Seen().find("Enter [L] for File List", from[i]) != std::string::npos;
            }
            if (!all) {
              pollfd none{};
              poll(&none, 0, 2);
            }
            if (Clock::now() - start > std::chrono::seconds(300)) {
              code = 1;
              break;
            }
          }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds(web.pid) - cpuBefore;
        const double frames = std::atof(
            browsers[0]->Eval("p", "document.getElementById('screen').dataset.frames").Text().c_str());
        std::printf(
            "ten nodes browsing %d times each, a browser on each: %.2f s, reelweb %.3f s of processor "
            "(%.1f%%), "
            "page 1 sent %.0f frames (%.1f a second)\n",
            busyBrowses, wall, cpu, 100 * cpu / wall, frames, frames / wall);
        Figure("reelweb processor, ten nodes busy", Format("%.1f%%", 100 * cpu / wall), "-", "-", "-");
        Figure("frames a second to one page", Format("%.1f", frames / wall), "60",
               Format("%.2fx", frames / wall / 60), "at most 60");
      }
    }
  }
  fs::remove_all(work);
  return code;
}
