// reelweb in a real browser: headless nodes (REELHOUSE_CONSOLE=none) offer
// their local screens on view sockets in one folder, callers sit on
// pseudo-terminals, reelweb serves the folder, and Debian's Chromium opens
// the page as the sysop would. Everything the tests check is read from the
// page's own DOM, or from what the caller's terminal received.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser_driver.h"
#include "support/board_files.h"
#include "support/catalogue.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/terminal_side.h"

namespace reelhouse {
namespace {

using namespace std::chrono_literals;
using testing_support::Bin;
using testing_support::BrowserDriver;
using testing_support::CatalogueBytes;
using testing_support::Entry;
using testing_support::Json;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::PtyProcess;
using testing_support::TempDir;
using testing_support::TerminalSide;

// The page's screen as text rows, '\n' between them.
constexpr const char* kScreenText =
    "Array.from(document.querySelectorAll('#screen .row')).map(r => r.textContent).join('\\n')";
// The node list as "id|caller" lines.
constexpr const char* kListText =
    "Array.from(document.querySelectorAll('#nodes tr[data-node]'))"
    ".map(r => r.dataset.node + '|' + r.querySelector('.caller').textContent).join('\\n')";

struct CallerNode {
  Pty line;
  std::unique_ptr<PtyProcess> door;
  std::unique_ptr<TerminalSide> caller;
};

class ReelwebBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    views = board.path() / "views";
    std::filesystem::create_directories(views);
  }

  void TearDown() override {
    if (HasFailure() && browser) {
      // What the page showed when it failed, for the test's log.
      (void)browser->Screenshot("sysop", Artifact("failed"));
    }
  }

  static std::string Artifact(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(REELWEB_ARTIFACTS) + "/" + test->name() + "-" + name + ".png";
  }

  // A door on node `id` with `callerName` in its drop file.
  CallerNode& StartNode(const std::string& id, const std::string& callerName) {
    board.Write(id + "/reelhous.ctl", "\r\nDOWNLOAD\\\r\n\r\n\r\n1\r\n\r\nUSERS.DAT\r\nDOOR.SYS\r\n\r\n\r\n");
    board.Write(id + "/FILELIST.DAT", testing_support::CatalogueBytes({Entry(""), Entry("TESTFILE.ZIP")}));
    board.Write(id + "/SFDOORS.DAT", "17\r\n" + callerName + "\r\nx\r\nx\r\n1\r\n1\r\n30\r\n");
    auto node = std::make_unique<CallerNode>();
    PtyOptions options;
    options.argv = {Bin("reelhous"), "/C:1", "/6"};
    options.env = {"REELHOUSE_DRIVES",
                   "REELHOUSE_FOSSIL",
                   "TERM=xterm-256color",
                   "REELHOUSE_CONSOLE=none",
                   "REELHOUSE_VIEW=" + views.string(),
                   "REELHOUSE_COM1=" + node->line.SlavePath()};
    options.cwd = (board.path() / id).string();
    node->door = std::make_unique<PtyProcess>(options);
    node->line.CloseSlave();
    node->caller = std::make_unique<TerminalSide>(node->line.Master());
    CallerNode& started = *node;
    node->caller->alsoPump = [this] { PumpAll(); };
    nodes[id] = std::move(node);
    EXPECT_TRUE(started.caller->WaitForText("\"2\" ANSI Monochrome")) << started.caller->Text();
    return started;
  }

  void PumpAll() {
    for (auto& [id, node] : nodes)
      if (node->door) node->door->Pump();
    for (auto& web : webs) web->Pump();
  }

  // reelweb on a free loopback port; its address.
  std::string StartReelweb(std::vector<std::string> extra = {}, std::vector<std::string> env = {},
                           std::vector<std::string> prefix = {}) {
    PtyOptions options;
    options.argv = prefix;
    options.argv.push_back(Bin("reelweb"));
    options.argv.insert(options.argv.end(), {"--listen", "127.0.0.1:0"});
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.env = {"REELHOUSE_VIEW=" + views.string(), "HOME=" + board.path().string(), "XDG_CONFIG_HOME"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    webs.push_back(std::make_unique<PtyProcess>(options));
    PtyProcess& web = *webs.back();
    EXPECT_TRUE(web.WaitForText("shows the nodes in")) << web.Output();
    const std::string& out = web.Output();
    const auto at = out.find("http://127.0.0.1:");
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('/', at + 17) - at + 1);
  }

  void StartBrowser() {
    browser = std::make_unique<BrowserDriver>([this] { PumpAll(); });
  }

  // Waits until the page's node list is exactly these lines.
  bool ListIs(const std::string& page, const std::string& lines) {
    return browser->WaitFor(page, std::string(kListText) + " === " + Json(lines)).has_value();
  }

  bool ScreenShows(const std::string& page, const std::string& text) {
    return browser->WaitFor(page, std::string(kScreenText) + ".includes(" + Json(text) + ")").has_value();
  }

  std::string ScreenText(const std::string& page) { return browser->Eval(page, kScreenText).Text(); }

  TempDir board;
  std::filesystem::path views;
  std::map<std::string, std::unique_ptr<CallerNode>> nodes;
  std::vector<std::unique_ptr<PtyProcess>> webs;
  std::unique_ptr<BrowserDriver> browser;
};

// The list shows each node's caller and follows nodes that start and end;
// the watched screen shows the door's text and colours after the caller's keys.
TEST_F(ReelwebBrowser, TheListAndTheScreenFollowTheNodes) {
  CallerNode& john = StartNode("NODE1", "JOHN CALLER");
  const std::string url = StartReelweb();
  ASSERT_FALSE(url.empty());
  StartBrowser();
  ASSERT_TRUE(browser->Open("sysop", url).ok);
  ASSERT_TRUE(ListIs("sysop", "NODE1|JOHN CALLER")) << browser->Eval("sysop", kListText).Text();

  // A node that starts while the page is open appears without a reload.
  CallerNode& mary = StartNode("NODE2", "MARY WATCHER");
  ASSERT_TRUE(ListIs("sysop", "NODE1|JOHN CALLER\nNODE2|MARY WATCHER"))
      << browser->Eval("sysop", kListText).Text();

  ASSERT_TRUE(browser->Click("sysop", "#nodes tr[data-node=NODE1]").ok);
  ASSERT_TRUE(ScreenShows("sysop", "\"2\" ANSI Monochrome")) << ScreenText("sysop");
  john.caller->Write("1");
  ASSERT_TRUE(john.caller->WaitForText("Enter [L] for File List")) << john.caller->Text();
  ASSERT_TRUE(ScreenShows("sysop", "Enter [L] for File List")) << ScreenText("sysop");

  // The page shows what reelview shows on a terminal, cell for cell: the
  // same characters (code page 437 drawn as the same Unicode), the same
  // background everywhere and the same foreground on every written cell,
  // the page's PC colour classes read against the terminal's ANSI colours.
  PtyOptions viewerOptions;
  viewerOptions.argv = {Bin("reelview"), (views / "NODE1.view").string()};
  viewerOptions.env = {"TERM=xterm-256color"};
  PtyProcess viewer(viewerOptions);
  ASSERT_TRUE(viewer.WaitForText("Enter [L] for File List")) << viewer.screen().Text();
  ASSERT_TRUE(viewer.WaitUntil(
      [](const auto& screen) { return screen.RowTrimmed(25).find("JOHN CALLER") != std::string::npos; }));
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t from = 0;;) {
      const auto end = text.find('\n', from);
      out.push_back(text.substr(from, end - from));
      if (end == std::string::npos) return out;
      from = end + 1;
    }
  };
  // What the viewer shows, as the page should: the rows' text, and each
  // cell's "fg/bg" ("*" for the foreground of a blank).
  const auto viewerShows = [&viewer](std::string& text, std::string& colours) {
    constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    text.clear();
    colours.clear();
    for (int row = 1; row <= 25; ++row) {
      if (row > 1) {
        text += '\n';
        colours += '\n';
      }
      text += viewer.screen().Row(row);
      for (int col = 1; col <= 80; ++col) {
        const auto cell = viewer.screen().Cell(row, col);
        const int fg = cell.fg < 0 ? 7 : (cell.fg & 8) + kAnsiToPc[cell.fg & 7];
        const int bg = cell.bg < 0 ? 0 : kAnsiToPc[cell.bg & 7];
        if (col > 1) colours += ' ';
        colours += (cell.text == " " ? std::string("*") : std::to_string(fg)) + "/" + std::to_string(bg);
      }
    }
  };
  // The page's: the colour classes of the span over each cell.
  const std::string colourJs =
      "Array.from(document.querySelectorAll('#screen .row')).map(r => Array.from(r.children).flatMap(s => "
      "Array.from(s.textContent).map(ch => (ch === ' ' ? '*' : /\\bf(\\d+)/.exec(s.className)[1]) + '/' + "
      "/\\bb(\\d+)/.exec(s.className)[1])).join(' ')).join('\\n')";
  // Both follow the same door, each at its own pace: the page must come to
  // show what the viewer shows once the door is still.
  const auto pageShowsWhatViewerShows = [&]() -> std::string {
    std::string text, colours;
    for (int attempt = 0; attempt < 10; ++attempt) {
      viewer.Pump(std::chrono::milliseconds(20));
      viewerShows(text, colours);
      if (browser->WaitFor(
              "sysop",
              std::string(kScreenText) + " === " + Json(text) + " && " + colourJs + " === " + Json(colours),
              2s))
        return colours;
    }
    ADD_FAILURE() << browser->Eval("sysop", kScreenText).Text() << "\n---\n"
                  << text << "\n---\n"
                  << browser->Eval("sysop", colourJs).Text() << "\n---\n"
                  << colours;
    return colours;
  };
  const std::string menuColours = pageShowsWhatViewerShows();
  EXPECT_NE(menuColours.find("15/0"), std::string::npos) << "the menu in white";
  const std::vector<std::string> rows = lines(ScreenText("sysop"));
  const std::vector<std::string> colourRows = lines(browser->Eval("sysop", colourJs).Text());
  ASSERT_EQ(rows.size(), 25u);
  ASSERT_EQ(colourRows.size(), 25u);
  // The status line, which only the sysop sees: the caller's name in yellow.
  EXPECT_NE(rows[24].find("JOHN CALLER"), std::string::npos) << rows[24];
  EXPECT_NE(colourRows[24].find("14/0"), std::string::npos) << colourRows[24];
  // The cursor is drawn where the door has it.
  EXPECT_EQ(browser->Eval("sysop", "document.querySelectorAll('#screen .cursor').length").value, "1");

  // The download panel: code page 437's box lines on a blue panel.
  john.caller->Write("d");
  ASSERT_TRUE(john.caller->WaitForText("WHAT FILE DO YOU WANT TO DOWNLOAD?")) << john.caller->Text();
  ASSERT_TRUE(viewer.WaitForText("WHAT FILE DO YOU WANT TO DOWNLOAD?")) << viewer.screen().Text();
  const std::string panelColours = pageShowsWhatViewerShows();
  EXPECT_NE(panelColours.find("/1"), std::string::npos) << "a blue background";
  EXPECT_TRUE(browser->WaitFor("sysop", std::string(kScreenText) + ".includes('\u2550')"))
      << ScreenText("sysop");
  EXPECT_TRUE(browser->Screenshot("sysop", Artifact("screen")).ok);

  // A caller who hangs up: that node leaves the list.
  mary.line.CloseMaster();
  ASSERT_TRUE(ListIs("sysop", "NODE1|JOHN CALLER")) << browser->Eval("sysop", kListText).Text();
  const auto code = mary.door->WaitExit(10s);
  EXPECT_TRUE(code.has_value());
}

// Typing reaches the door only once the page has taken the keyboard; the
// function keys reach it as the door's own (F2 turns the status line, F10
// ends the call), and the ended node's screen says so.
TEST_F(ReelwebBrowser, KeysReachTheDoorOnlyAfterTakingTheKeyboard) {
  CallerNode& john = StartNode("NODE1", "JOHN CALLER");
  john.caller->Write("1");
  ASSERT_TRUE(john.caller->WaitForText("Enter [L] for File List")) << john.caller->Text();
  const std::string url = StartReelweb();
  StartBrowser();
  ASSERT_TRUE(browser->Open("sysop", url).ok);
  ASSERT_TRUE(ListIs("sysop", "NODE1|JOHN CALLER"));
  ASSERT_TRUE(browser->Click("sysop", "#nodes tr[data-node=NODE1]").ok);
  ASSERT_TRUE(ScreenShows("sysop", "Enter [L] for File List")) << ScreenText("sysop");

  // Watching only: an x typed on the screen goes nowhere.
  ASSERT_TRUE(browser->Eval("sysop", "document.getElementById('screen').focus(), true").ok);
  ASSERT_TRUE(browser->Type("sysop", "x").ok);

  ASSERT_TRUE(browser->Click("sysop", "#take").ok);
  ASSERT_TRUE(browser->WaitFor("sysop", "document.body.classList.contains('typing')"));
  const std::string status =
      browser->Eval("sysop", "document.querySelectorAll('#screen .row')[24].textContent").Text();
  ASSERT_TRUE(browser->Press("sysop", "F2").ok);
  ASSERT_TRUE(browser->WaitFor(
      "sysop", "document.querySelectorAll('#screen .row')[24].textContent !== " + Json(status)))
      << ScreenText("sysop");
  // F2 came after the x; had the x reached the door, its question would be
  // on the caller's screen by now.
  john.caller->Pump();
  EXPECT_EQ(john.caller->Raw().find("Exit Reelhouse Y/N ?"), std::string::npos);

  ASSERT_TRUE(browser->Type("sysop", "x").ok);
  ASSERT_TRUE(john.caller->WaitForText("Exit Reelhouse Y/N ?")) << john.caller->Text();
  ASSERT_TRUE(ScreenShows("sysop", "Exit Reelhouse Y/N ?"));
  ASSERT_TRUE(browser->Type("sysop", "n").ok);
  ASSERT_TRUE(john.caller->WaitForText("\"2\" ANSI Monochrome")) << john.caller->Text();

  // Given back: keys go nowhere again; taken once more, F10 ends the call.
  ASSERT_TRUE(browser->Click("sysop", "#take").ok);
  ASSERT_TRUE(browser->WaitFor("sysop", "!document.body.classList.contains('typing')"));
  ASSERT_TRUE(browser->Click("sysop", "#take").ok);
  ASSERT_TRUE(browser->WaitFor("sysop", "document.body.classList.contains('typing')"));
  ASSERT_TRUE(browser->Press("sysop", "F10").ok);
  ASSERT_TRUE(john.caller->WaitForText("The SysOp has terminated this program.")) << john.caller->Text();
  const auto code = john.door->WaitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(
      browser->WaitFor("sysop", "document.getElementById('watching').textContent === 'NODE1 has ended.'"));
  EXPECT_TRUE(ListIs("sysop", ""));
}

// A page of another origin gets no stream, so no key of its reaches a node.
// The other page is on this machine too (another loopback port), so the
// browser itself lets it reach the loopback address and only reelweb's
// Origin check stands in its way.
TEST_F(ReelwebBrowser, APageOfAnotherOriginGetsNoStream) {
  CallerNode& john = StartNode("NODE1", "JOHN CALLER");
  const std::string url = StartReelweb();
  const std::string stream = "ws://" + url.substr(7) + "stream";
  StartBrowser();
  const std::string html =
      "<!doctype html><body><script>"
      "window.result = 'pending';"
      "const s = new WebSocket(" +
      Json(stream) +
      ");"
      "s.onopen = () => { s.send('watch NODE1'); s.send('take 1'); s.send('text - x'); window.result = "
      "'open'; };"
      "s.onclose = () => { if (window.result === 'pending') window.result = 'refused'; };"
      "</script></body>";
  const auto other = browser->Call(R"({"op":"serve","html":)" + Json(html) + "}");
  ASSERT_TRUE(other.ok) << other.value;
  ASSERT_TRUE(browser->Open("other", other.Text()).ok);
  const auto result = browser->WaitFor("other", "window.result !== 'pending' && window.result");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "refused");
  // The stream from its own page still types: the door was never sent the x.
  ASSERT_TRUE(browser->Open("sysop", url).ok);
  ASSERT_TRUE(ListIs("sysop", "NODE1|JOHN CALLER"));
  ASSERT_TRUE(browser->Click("sysop", "#nodes tr[data-node=NODE1]").ok);
  ASSERT_TRUE(browser->Click("sysop", "#take").ok);
  ASSERT_TRUE(browser->WaitFor("sysop", "document.body.classList.contains('typing')"));
  ASSERT_TRUE(browser->Type("sysop", "1").ok);
  ASSERT_TRUE(john.caller->WaitForText("Enter [L] for File List")) << john.caller->Text();
  EXPECT_EQ(john.caller->Raw().find("Exit Reelhouse Y/N ?"), std::string::npos);
  // reelweb said why it refused.
  EXPECT_TRUE(webs[0]->WaitForText("refused a stream from another origin")) << webs[0]->Output();
}

// With a password set, the page is the login form until the right password
// is given: a wrong one is refused, and without the session cookie the
// stream is refused too. The cookie is HttpOnly and SameSite=Strict.
TEST_F(ReelwebBrowser, TheLoginRefusesAWrongPasswordAndAMissingCookie) {
  StartNode("NODE1", "JOHN CALLER");
  const std::string passwordFile = (board.path() / "reelweb.passwd").string();
  ASSERT_EQ(std::system(("echo 'tape reels 437' | " + Bin("reelweb") + " password --password-file " +
                         passwordFile + " 2>/dev/null")
                            .c_str()),
            0);
  const std::string url = StartReelweb({"--password-file", passwordFile});
  StartBrowser();
  ASSERT_TRUE(browser->Open("sysop", url).ok);
  ASSERT_TRUE(browser->WaitFor("sysop", "!!document.getElementById('password')"));
  EXPECT_EQ(browser->Eval("sysop", "document.querySelectorAll('#nodes').length").value, "0");

  // No cookie: the stream is refused.
  const std::string probe =
      "new Promise(done => { const s = new WebSocket('ws://' + location.host + '/stream');"
      " s.onopen = () => done('open'); s.onclose = () => done('refused'); })";
  EXPECT_EQ(browser->Eval("sysop", probe).Text(), "refused");

  const std::string submit = R"({"op":"submit","page":"sysop","selector":"#password","text":)";
  const auto wrong = browser->Call(submit + Json("tape reels 438") + "}");
  ASSERT_TRUE(wrong.ok) << wrong.value;
  EXPECT_EQ(wrong.value, "401");
  EXPECT_EQ(browser->Eval("sysop", "document.getElementById('error').textContent").Text(), "Wrong password.");
  EXPECT_EQ(browser->Eval("sysop", probe).Text(), "refused");

  const auto right = browser->Call(submit + Json("tape reels 437") + "}");
  ASSERT_TRUE(right.ok) << right.value;
  EXPECT_EQ(right.value, "200");
  ASSERT_TRUE(ListIs("sysop", "NODE1|JOHN CALLER"));
  const std::string cookies = browser->Call(R"({"op":"cookies","page":"sysop"})").value;
  EXPECT_NE(cookies.find(R"("name":"reelweb_session","httpOnly":true,"sameSite":"Strict")"),
            std::string::npos)
      << cookies;
  // The page's script cannot read it.
  EXPECT_EQ(browser->Eval("sysop", "document.cookie").Text(), "");

  // Logged out: the login form again, and no stream until the next login.
  ASSERT_TRUE(browser->Click("sysop", "header .logout button").ok);
  ASSERT_TRUE(browser->WaitFor("sysop", "!!document.getElementById('password')"));
  EXPECT_EQ(browser->Eval("sysop", probe).Text(), "refused");
}

// Another local user's reelweb sees none of this user's nodes: the view
// sockets are this user's alone.
TEST_F(ReelwebBrowser, AnotherUserSeesNoneOfTheNodes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second local user with useradd";
  const std::string user = "rwtest" + std::to_string(getpid() % 100000);
  // Forced: its server still runs when the test's body ends, and a plain
  // userdel refuses a user with a process, leaving the name for a later run
  // whose process number comes round to it. One left by a killed run goes
  // first.
  const std::string removeUser = "userdel --force " + user + " 2>/dev/null";
  (void)std::system(removeUser.c_str());
  ASSERT_EQ(std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + user).c_str()), 0);
  struct Remove {
    std::string command;
    ~Remove() { (void)std::system(command.c_str()); }
  } remove{removeUser};
  // The folder is open to look into, as a shared /run folder would be.
  for (auto path = views; path != path.root_path() && path != board.path().parent_path();
       path = path.parent_path())
    chmod(path.c_str(), 0755);
  StartNode("NODE1", "JOHN CALLER");
  const std::string mine = StartReelweb();
  const std::string theirs =
      StartReelweb({}, {}, {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups"});
  ASSERT_FALSE(theirs.empty()) << webs.back()->Output();
  StartBrowser();
  ASSERT_TRUE(browser->Open("sysop", mine).ok);
  ASSERT_TRUE(ListIs("sysop", "NODE1|JOHN CALLER"));
  // The other user's server had the same folder to look at from its start.
  ASSERT_TRUE(browser->Open("other", theirs).ok);
  // Its list, once the stream has sent one, is empty.
  ASSERT_TRUE(browser->WaitFor("other", "Number(document.body.dataset.lists || 0) > 0"));
  EXPECT_EQ(browser->Eval("other", kListText).Text(), "");
  EXPECT_EQ(browser->Eval("other", "document.querySelectorAll('#nodes tr.none').length").value, "1");
}

}  // namespace
}  // namespace reelhouse
