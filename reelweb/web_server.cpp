/*
 * Serves the pages over HTTP and turns a request for /stream into a WebSocket that lives on as a
 * Stream. Bytes from a view socket go through Node::Read into its screen, then Frame sends the
 * result to the streams watching that node; key messages travel back through Stream::Handle to
 * Node::SendKeys. Nodes and streams point at each other, and the sets of streams hold raw
 * pointers, so a stream must leave them before it dies. Nothing is locked: the io_context must be
 * run by one thread. Handlers keep their object alive through a shared_ptr to it.
 */
#include "reelweb/web_server.h"

#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "platform/terminal/terminal_view.h"
#include "reelweb/login_guard.h"
#include "reelweb/messages.h"
#include "reelweb/node_facts.h"
#include "reelweb/node_screen.h"
#include "reelweb/page_assets.h"
#include "reelweb/password_file.h"
#include "reelweb/request_checks.h"
#include "reelweb/view_folder.h"

namespace reelhouse::reelweb {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr std::string_view kCookie = "reelweb_session";
// The node list goes out at most this often; a frame each would only repeat it.
constexpr std::chrono::milliseconds kListPeriod{100};
// A folder with no news is looked at again this often, for a socket that was
// made before its door listened on it.
constexpr std::chrono::milliseconds kRescanPeriod{1000};
// Screen messages a page may have waiting before it is given whole frames
// only once it has caught up.
constexpr std::size_t kMostScreensQueued = 2;

// With only 'self' as source, a browser runs no inline script or style, which is why the script
// and the stylesheet have addresses of their own in Answer.
constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// The view points into the request, so it is good only while the request lives and is not moved
// from. A missing field gives an empty view.
std::string_view Header(const Request& request, http::field field) {
  const auto value = request[field];
  return std::string_view(value.data(), value.size());
}

}  // namespace

bool LoopbackAddress(const std::string& address) {
  boost::system::error_code error;
  const auto parsed = asio::ip::make_address(address, error);
  return !error && parsed.is_loopback();
}

struct Stream;

// One connection to a view socket, with the screen built from its bytes. The pending read holds a
// shared_ptr to it, so it can outlive its entry in the server's map.
struct Node : std::enable_shared_from_this<Node> {
  Node(WebServer::Impl& server, std::string id, std::string path, int fd);
  void Read();
  void ScheduleFrame();
  void Frame();
  void SendKeys(const std::string& bytes);
  void Close();

  WebServer::Impl& server;
  std::string id, path;
  asio::local::stream_protocol::socket socket;
  NodeScreen screen;
  NodeFacts facts;
  // The cells as of the last frame sent. Every watcher whose needFull is false is taken to have
  // exactly these, so a diff is made against them.
  CellGrid sent{};
  bool haveSent = false;
  std::uint64_t sentVersion = 0;
  asio::steady_timer frameTimer;
  bool frameWaiting = false;
  Clock::time_point lastFrame{};
  // Not owned. A stream enters in Handle and leaves in Unwatch or in its destructor.
  std::set<Stream*> watchers;
  std::array<char, 16384> buffer{};
  // Set once and never cleared. Handlers still to run look at it before they do anything.
  bool closed = false;
};

// One page's WebSocket. No list owns it: its pending reads and writes do, and it is destroyed once
// the last of their handlers has finished.
struct Stream : std::enable_shared_from_this<Stream> {
  Stream(WebServer::Impl& server, tcp::socket socket, std::string token)
      : server(server), ws(std::move(socket)), token(std::move(token)) {}
  ~Stream();
  void Accept(Request request);
  void Read();
  void Handle(std::string_view line);
  void Send(std::string message, bool screen);
  void Write();
  void Unwatch();
  void Close();

  WebServer::Impl& server;
  websocket::stream<beast::tcp_stream> ws;
  std::string token;
  beast::flat_buffer buffer;
  // While writing is true the front entry is the one being sent, and it stays in the queue until
  // its write has ended.
  std::deque<std::pair<std::string, bool>> queue;  // messages, and whether each is a screen
  bool writing = false;
  std::shared_ptr<Node> watching;
  bool typing = false;
  // The page's picture can't be built on by a diff, because it has just begun to watch or has lost
  // screens; the next frame goes to it whole.
  bool needFull = false;
  // True between the WebSocket handshake and Close. Send drops what it is given outside that time.
  bool open = false;
};

struct WebServer::Impl : std::enable_shared_from_this<Impl> {
  // The parameter is moved from before gate is made, so gate reads the names from the member, and
  // settings has to stay declared ahead of gate.
  Impl(asio::io_context& io, ServerSettings settings)
      : io(io),
        settings(std::move(settings)),
        gate(this->settings.names),
        acceptor(io),
        scanTimer(io),
        listTimer(io),
        inotify(io) {}

  void Start();
  void Accept();
  void Serve(std::shared_ptr<beast::tcp_stream> stream);
  void Answer(std::shared_ptr<beast::tcp_stream> stream, Request& request);
  Response Page(const Request& request, http::status status, std::string_view type, std::string body);
  Response LoginPage(const Request& request, http::status status, std::string_view message);
  Response Login(const Request& request);
  [[nodiscard]] bool LoggedIn(const Request& request);
  [[nodiscard]] bool LoginRequired() const { return !settings.passwordHash.empty(); }
  [[nodiscard]] bool SessionStillValid(const std::string& token) {
    return !LoginRequired() || sessions.Valid(token, Clock::now());
  }
  void WatchFolder();
  void Scan();
  void ScanSoon(std::chrono::milliseconds after);
  void NodeGone(const std::shared_ptr<Node>& node);
  void ListChanged();
  void SendList();
  [[nodiscard]] std::string ListMessage() const;

  asio::io_context& io;
  ServerSettings settings;
  HostGate gate;
  LoginGuard guard;
  Sessions sessions;
  tcp::acceptor acceptor;
  asio::steady_timer scanTimer;
  asio::steady_timer listTimer;
  bool listWaiting = false;
  Clock::time_point lastList{};
  asio::posix::stream_descriptor inotify;
  std::array<char, 4096> inotifyBuffer{};
  // By view socket id. An id that is present here is skipped by Scan, so a node must be taken out
  // before its door can be connected to again.
  std::map<std::string, std::shared_ptr<Node>> nodes;
  std::set<Stream*> streams;
  std::set<std::string> refused;  // sockets of other users already reported
};

// ---- nodes ----

Node::Node(WebServer::Impl& server, std::string id, std::string path, int fd)
    : server(server),
      id(std::move(id)),
      path(std::move(path)),
      socket(server.io, asio::local::stream_protocol(), fd),
      frameTimer(server.io) {}

// Keeps one read pending at a time, each handler starting the next; the chain ends at an error or
// once the node is closed.
void Node::Read() {
  socket.async_read_some(asio::buffer(buffer),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t n) {
                           // Close cancels the read, but its handler still runs, with an error.
                           // Returning here keeps it from reporting the node as gone a second
                           // time.
                           if (self->closed) return;
                           if (error) {
                             self->server.NodeGone(self);
                             return;
                           }
                           const std::uint64_t before = self->screen.Version();
                           self->screen.Feed(std::string_view(self->buffer.data(), n));
                           if (self->screen.Version() != before) self->ScheduleFrame();
                           self->Read();
                         });
}

// Draws at once when a full period has passed since the last frame, else sets one timer for the
// moment it has. Changes arriving while that timer runs need nothing more, as Frame reads the
// screen as it is then.
void Node::ScheduleFrame() {
  if (frameWaiting || closed) return;
  const auto now = Clock::now();
  const auto due = lastFrame + platform::kFramePeriod;
  if (now >= due) {
    Frame();
    return;
  }
  frameWaiting = true;
  frameTimer.expires_at(due);
  frameTimer.async_wait([self = shared_from_this()](boost::system::error_code error) {
    if (error || self->closed) return;
    self->frameWaiting = false;
    self->Frame();
  });
}

void Node::Frame() {
  lastFrame = Clock::now();
  const NodeFacts before = facts;
  // The facts are read even when no page watches, since the node list shows them to every open
  // page.
  ReadFacts(screen, facts);
  if (!(facts == before)) server.ListChanged();
  if (watchers.empty()) return;
  // A frame may be due only because a page needs the whole screen. The other watchers then get
  // nothing if the version is the one they already have.
  const bool changed = !haveSent || screen.Version() != sentVersion;
  const CellGrid cells = screen.Cells();
  const Cursor cursor = screen.CursorAt();
  std::string full, diff;
  // A copy: a page that fails while being sent leaves the set.
  const std::vector<Stream*> pages(watchers.begin(), watchers.end());
  for (Stream* page : pages) {
    if (page->needFull || !haveSent) {
      if (full.empty()) full = ScreenMessage(id, cells, nullptr, cursor);
      // Cleared before Send, because Send sets it again if this page is too far behind to take the
      // screen.
      page->needFull = false;
      page->Send(full, true);
    } else if (changed) {
      if (diff.empty()) diff = ScreenMessage(id, cells, &sent, cursor);
      page->Send(diff, true);
    }
  }
  sent = cells;
  haveSent = true;
  sentVersion = screen.Version();
}

// MSG_NOSIGNAL matters here: without it, writing to a door that has just closed its end would
// raise SIGPIPE, which by default ends the process.
void Node::SendKeys(const std::string& bytes) {
  if (closed || bytes.empty()) return;
  // One key press in one write, as the door reads it; a door that does not
  // take its keys loses these rather than stalling every page.
  (void)::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Node::Close() {
  closed = true;
  boost::system::error_code ignored;
  frameTimer.cancel();
  socket.close(ignored);
}

// ---- the stream of one page ----

Stream::~Stream() {
  if (watching) watching->watchers.erase(this);
  server.streams.erase(this);
}

void Stream::Accept(Request request) {
  // The WebSocket layer keeps its own timeouts, set on the next line; the deadline of the stream
  // below must be off or the two would interfere.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // A longer message from the page makes the read fail, which closes the stream.
  ws.read_message_max(4096);
  ws.async_accept(request, [self = shared_from_this()](boost::system::error_code error) {
    if (error) return;
    // Must come before the first Send, which drops messages while the stream is not open.
    self->open = true;
    self->server.streams.insert(self.get());
    self->ws.text(true);
    self->Send(self->server.ListMessage(), false);
    self->Read();
  });
}

void Stream::Read() {
  ws.async_read(buffer, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
    if (error) {
      self->Close();
      return;
    }
    const std::string line = beast::buffers_to_string(self->buffer.data());
    self->buffer.consume(self->buffer.size());
    self->Handle(line);
    // Handle may have closed the stream. This read then fails, Close returns at once, and the
    // chain of reads ends there.
    self->Read();
  });
}

// Leaves the node and gives up its keyboard, telling the page only if it had it. The message needs
// the node's id, so it is made before watching is reset. Does nothing harmful when no node is
// watched.
void Stream::Unwatch() {
  if (watching) {
    watching->watchers.erase(this);
    if (typing) Send(KeyboardMessage(watching->id, false), false);
  }
  watching.reset();
  typing = false;
}

void Stream::Handle(std::string_view line) {
  const auto message = ParsePageMessage(line);
  // A line that does not parse is ignored and the stream stays open.
  if (!message) return;
  // A session that was ended (logged out, expired) types no more.
  if (!server.SessionStillValid(token)) {
    Close();
    return;
  }
  switch (message->kind) {
    case PageMessage::Kind::Watch: {
      Unwatch();
      const auto found = server.nodes.find(message->argument);
      if (found == server.nodes.end()) {
        // An empty id is how a page stops watching without choosing another node, so it gets no
        // answer.
        if (!message->argument.empty()) Send(GoneMessage(message->argument), false);
        return;
      }
      watching = found->second;
      watching->watchers.insert(this);
      needFull = true;
      // ScheduleFrame may call Frame at once, so the page must already be among the watchers with
      // needFull set. Going through it rather than Frame keeps the frame rate even if a page
      // switches to and fro quickly.
      watching->ScheduleFrame();
      return;
    }
    case PageMessage::Kind::Take:
      if (!watching) return;
      // The flag is this page's own: taking the keyboard does not take it from another page that
      // watches the same node.
      typing = message->on;
      Send(KeyboardMessage(watching->id, typing), false);
      return;
    case PageMessage::Kind::Key:
      if (watching && typing) watching->SendKeys(NamedKeyBytes(message->argument, message->modifiers));
      return;
    case PageMessage::Kind::Text:
      if (watching && typing) watching->SendKeys(TextKeyBytes(message->argument, message->modifiers));
      return;
  }
}

// Queues a message and starts writing if no write is running. Example: a list is being sent and
// screens A and B wait when screen C comes. Two screens wait already, so A and B are dropped, C is
// not queued, and needFull is set. A and B go together because a diff is of use only on top of the
// one before it. Messages that are not screens are never dropped.
void Stream::Send(std::string message, bool screen) {
  if (!open) return;
  if (screen) {
    // The entry being written is neither counted nor dropped, as the socket is still reading from
    // it.
    const std::size_t inFlight = writing ? 1 : 0;
    std::size_t screens = 0;
    for (std::size_t i = inFlight; i < queue.size(); ++i) screens += queue[i].second ? 1 : 0;
    if (screens >= kMostScreensQueued) {
      // This page does not keep up: what waits is dropped, and once it has
      // caught up it gets the screen whole.
      std::deque<std::pair<std::string, bool>> kept;
      for (std::size_t i = 0; i < queue.size(); ++i)
        if (i < inFlight || !queue[i].second) kept.push_back(std::move(queue[i]));
      queue = std::move(kept);
      needFull = true;
      return;
    }
  }
  queue.emplace_back(std::move(message), screen);
  if (!writing) Write();
}

void Stream::Write() {
  if (queue.empty()) {
    // Cleared before a frame is asked for: ScheduleFrame may come straight back through Send,
    // which starts a write only if none is marked as running.
    writing = false;
    if (needFull && watching) watching->ScheduleFrame();
    return;
  }
  writing = true;
  // A WebSocket stream allows one write at a time, so the next one starts from this handler. The
  // buffer is the queued string itself, which is why it is popped only afterwards.
  ws.async_write(asio::buffer(queue.front().first),
                 [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                   if (!self->queue.empty()) self->queue.pop_front();
                   if (error) {
                     self->writing = false;
                     self->Close();
                     return;
                   }
                   self->Write();
                 });
}

void Stream::Close() {
  if (!open) return;
  // First of all, so that Unwatch's keyboard message is dropped rather than written to a closing
  // socket, and a second Close returns at once.
  open = false;
  Unwatch();
  server.streams.erase(this);
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws).close();
}

// ---- the server ----

void WebServer::Impl::Start() {
  // These calls throw on failure, for a bad address or a port in use, and the exception leaves
  // through WebServer's constructor.
  const auto address = asio::ip::make_address(settings.address);
  const tcp::endpoint endpoint(address, settings.port);
  acceptor.open(endpoint.protocol());
  // Lets the server bind its port again after a restart while old connections are still in
  // TIME_WAIT.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // The watch comes before the first scan, so a socket made between the two is still noticed.
  WatchFolder();
  Scan();
  Accept();
}

void WebServer::Impl::Accept() {
  acceptor.async_accept([self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
    if (!error) self->Serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
    // A failed accept does not end the loop; only closing the acceptor, as the destructor does,
    // stops it.
    if (self->acceptor.is_open()) self->Accept();
  });
}

// Reads one request and hands it to Answer, which calls back here when the connection is kept
// alive. Buffer and parser are made anew for each request and held by the handler, since the read
// needs them after this method has returned.
void WebServer::Impl::Serve(std::shared_ptr<beast::tcp_stream> stream) {
  struct Reading {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
  };
  auto reading = std::make_shared<Reading>();
  // A request whose header or body passes 8 KiB fails the read, and the connection is dropped
  // without an answer.
  reading->parser.header_limit(8 * 1024);
  reading->parser.body_limit(8 * 1024);
  // Set once per request, so an idle kept-alive connection ends after 30 seconds too.
  stream->expires_after(std::chrono::seconds(30));
  http::async_read(
      *stream, reading->buffer, reading->parser,
      [self = shared_from_this(), stream, reading](boost::system::error_code error, std::size_t) {
        if (error) return;
        Request request = reading->parser.release();
        self->Answer(stream, request);
      });
}

Response WebServer::Impl::Page(const Request& request, http::status status, std::string_view type,
                               std::string body) {
  Response response{status, request.version()};
  response.set(http::field::server, "reelweb");
  response.set(http::field::content_type, std::string(type));
  response.set(http::field::cache_control, "no-store");
  response.set("Content-Security-Policy", std::string(kSecurityPolicy));
  response.set("X-Content-Type-Options", "nosniff");
  // Not no-referrer: under it a form post carries "Origin: null".
  response.set("Referrer-Policy", "same-origin");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  response.prepare_payload();
  return response;
}

// The message goes into the page as HTML, unescaped, so it must be the server's own text and never
// something taken from a request.
Response WebServer::Impl::LoginPage(const Request& request, http::status status, std::string_view message) {
  std::string page(kLoginHtml);
  const std::string marker = "<!--message-->";
  if (const auto at = page.find(marker); at != std::string::npos)
    page.replace(
        at, marker.size(),
        message.empty() ? std::string() : "<p class=\"error\" id=\"error\">" + std::string(message) + "</p>");
  return Page(request, status, "text/html; charset=utf-8", std::move(page));
}

bool WebServer::Impl::LoggedIn(const Request& request) {
  if (!LoginRequired()) return true;
  return sessions.Valid(CookieValue(Header(request, http::field::cookie), kCookie), Clock::now());
}

// The lock is looked at before the password, so during a lock even the right password is refused
// and no hash is computed. There is one guard for the whole server: wrong tries from one browser
// lock out the others as well.
Response WebServer::Impl::Login(const Request& request) {
  if (!LoginRequired()) {
    // 303 makes the browser fetch "/" with GET, so reloading the page does not post the form
    // again.
    Response response = Page(request, http::status::see_other, "text/plain", "");
    response.set(http::field::location, "/");
    return response;
  }
  const auto now = Clock::now();
  if (const auto locked = guard.LockedFor(now); locked > Clock::duration::zero()) {
    // Rounded up, so a browser is never told to come back too early: 1.2 seconds left says 2, and
    // 0.3 says 1 rather than 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(locked).count();
    Response response =
        LoginPage(request, http::status::too_many_requests,
                  "Too many wrong passwords. Try again in " + std::to_string(seconds) + " seconds.");
    response.set(http::field::retry_after, std::to_string(seconds));
    return response;
  }
  if (!VerifyPassword(settings.passwordHash, FormField(request.body(), "password"))) {
    guard.Failed(now);
    std::fprintf(stderr, "reelweb: a login with a wrong password\n");
    return LoginPage(request, http::status::unauthorized, "Wrong password.");
  }
  guard.Succeeded();
  Response response = Page(request, http::status::see_other, "text/plain", "");
  response.set(http::field::location, "/");
  // HttpOnly hides the token from scripts, and SameSite=Strict keeps it off requests that come
  // from other sites. Secure is added only behind TLS, as browsers do not send such a cookie over
  // plain HTTP.
  response.set(http::field::set_cookie, std::string(kCookie) + "=" + sessions.Begin(now) +
                                            "; Path=/; HttpOnly; SameSite=Strict" +
                                            (settings.secureCookie ? "; Secure" : ""));
  return response;
}

// Checks run from the widest to the narrowest: the host name for every request, then the origin
// for streams and posts, then the session where the content needs one. Each path either replies
// once or hands the socket to a Stream.
void WebServer::Impl::Answer(std::shared_ptr<beast::tcp_stream> stream, Request& request) {
  const std::string host(Header(request, http::field::host));
  std::string target(request.target().data(), request.target().size());
  // The query is cut off: "/?a=1" becomes "/". Without a question mark find gives npos and the
  // whole target stays.
  target = target.substr(0, target.find('?'));
  auto reply = [self = shared_from_this(), stream](Response response) {
    // async_write only refers to the response, so the handler holds it until the write is over.
    auto kept = std::make_shared<Response>(std::move(response));
    http::async_write(*stream, *kept, [self, stream, kept](boost::system::error_code error, std::size_t) {
      if (error || !kept->keep_alive()) {
        boost::system::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->Serve(stream);
    });
  };
  auto text = [&](http::status status, std::string body) {
    Response response = Page(request, status, "text/plain; charset=utf-8", std::move(body) + "\n");
    // After Page, which copies the request's keep-alive: these short answers end the connection.
    response.keep_alive(false);
    return response;
  };

  // A foreign name can be made to resolve to this machine, and a browser would then count that
  // site's pages as the same origin. Checking the Host header stops this.
  if (!gate.AllowedHost(host)) {
    reply(text(http::status::misdirected_request, "This server does not answer to that name."));
    return;
  }
  if (websocket::is_upgrade(request)) {
    if (target != "/stream") {
      reply(text(http::status::not_found, "Not found."));
    } else if (!gate.SameOrigin(Header(request, http::field::origin), host)) {
      std::fprintf(stderr, "reelweb: refused a stream from another origin\n");
      reply(text(http::status::forbidden, "Not from this page."));
    } else if (!LoggedIn(request)) {
      reply(text(http::status::unauthorized, "Log in first."));
    } else {
      stream->expires_never();
      // The socket leaves the HTTP stream for good. The cookie is read here, before the request is
      // moved into Accept on the next line.
      auto page = std::make_shared<Stream>(*this, stream->release_socket(),
                                           CookieValue(Header(request, http::field::cookie), kCookie));
      page->Accept(std::move(request));
    }
    return;
  }
  const bool get = request.method() == http::verb::get;
  if (request.method() == http::verb::post) {
    if (!gate.SameOrigin(Header(request, http::field::origin), host)) {
      reply(text(http::status::forbidden, "Not from this page."));
      return;
    }
    if (target == "/login") {
      reply(Login(request));
      return;
    }
    if (target == "/logout") {
      const std::string token = CookieValue(Header(request, http::field::cookie), kCookie);
      sessions.End(token);
      // Its pages' streams end with it.
      const std::vector<Stream*> pages(streams.begin(), streams.end());
      // Without a password no session cookie is handed out, so the pages' tokens may all be alike;
      // the LoginRequired test keeps one page's logout from closing the others.
      for (Stream* page : pages)
        if (LoginRequired() && page->token == token) page->Close();
      Response response = Page(request, http::status::see_other, "text/plain", "");
      response.set(http::field::location, "/");
      // A browser replaces a cookie only when name and path match those it was set with; Max-Age=0
      // then removes it.
      response.set(http::field::set_cookie, std::string(kCookie) +
                                                "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                                (settings.secureCookie ? "; Secure" : ""));
      reply(std::move(response));
      return;
    }
    reply(text(http::status::not_found, "Not found."));
    return;
  }
  // HEAD ends up here as well, since only GET and POST are served.
  if (!get) {
    reply(text(http::status::method_not_allowed, "Not allowed."));
    return;
  }
  if (target == "/") {
    if (LoggedIn(request))
      reply(Page(request, http::status::ok, "text/html; charset=utf-8", std::string(kIndexHtml)));
    else
      reply(LoginPage(request, http::status::ok, ""));
  } else if (target == "/reelweb.js") {
    // Script and stylesheet are served without a look at the session, so nothing private may go
    // into them.
    reply(Page(request, http::status::ok, "text/javascript; charset=utf-8", std::string(kPageScript)));
  } else if (target == "/reelweb.css") {
    reply(Page(request, http::status::ok, "text/css; charset=utf-8", std::string(kPageStyle)));
  } else {
    reply(text(http::status::not_found, "Not found."));
  }
}

void WebServer::Impl::WatchFolder() {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;  // the rescans alone find the nodes
  // Binding a socket shows as a create, a rename into the folder as a move, and a change of owner
  // or permissions as an attribute change, after which a refused socket may open.
  if (inotify_add_watch(fd, settings.viewFolder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
    close(fd);
    return;
  }
  inotify.assign(fd);
  auto self = shared_from_this();
  struct Loop {
    static void Next(std::shared_ptr<Impl> impl) {
      // The events are not decoded: whatever arrives only means that the folder is worth another
      // look.
      impl->inotify.async_read_some(asio::buffer(impl->inotifyBuffer),
                                    [impl](boost::system::error_code error, std::size_t) {
                                      if (error) return;
                                      // The door binds, then listens: look now and once more just after.
                                      impl->Scan();
                                      // Must follow Scan, which ends by setting the same timer to
                                      // 1000 ms. This call replaces that with 20 ms; the other way
                                      // round the early second look would be lost.
                                      impl->ScanSoon(std::chrono::milliseconds(20));
                                      Next(impl);
                                    });
    }
  };
  Loop::Next(self);
}

// There is one timer for all scans. Setting a new time cancels the wait already pending, so the
// latest call wins.
void WebServer::Impl::ScanSoon(std::chrono::milliseconds after) {
  scanTimer.expires_after(after);
  scanTimer.async_wait([self = shared_from_this()](boost::system::error_code error) {
    if (error) return;  // a sooner scan took its place
    self->Scan();
  });
}

void WebServer::Impl::Scan() {
  for (const ViewSocketFile& file : ListViewSockets(settings.viewFolder)) {
    if (nodes.count(file.id) != 0) continue;
    // On success the descriptor passes to the node, whose socket closes it.
    const int fd = OpenViewSocket(file.path);
    if (fd < 0) {
      // insert reports true only the first time a path goes in, so the line is printed once and
      // not at every rescan. Other failures stay silent, as the door may simply not be listening
      // yet.
      if (errno == EPERM && refused.insert(file.path).second)
        std::fprintf(stderr, "reelweb: %s is another user's; not shown\n", file.path.c_str());
      continue;
    }
    // Forgotten once it opens, so the same path is reported anew if it is ever refused again.
    refused.erase(file.path);
    auto node = std::make_shared<Node>(*this, file.id, file.path, fd);
    nodes[file.id] = node;
    node->Read();
    ListChanged();
  }
  // Every scan sets the next one, so the search goes on even when the folder watch could not be
  // set up.
  ScanSoon(kRescanPeriod);
}

// Takes the node out of the map, tells its watchers and closes it; a later scan may then connect
// to the same id again. The reference must not be to the map's own entry, which the erase
// destroys: Read passes the pointer held by its handler.
void WebServer::Impl::NodeGone(const std::shared_ptr<Node>& node) {
  const auto found = nodes.find(node->id);
  if (found != nodes.end() && found->second == node) nodes.erase(found);
  // A copy, because Unwatch takes the page out of node->watchers during the loop.
  const std::vector<Stream*> pages(node->watchers.begin(), node->watchers.end());
  for (Stream* page : pages) {
    page->Send(GoneMessage(node->id), false);
    page->Unwatch();
  }
  node->Close();
  ListChanged();
}

std::string WebServer::Impl::ListMessage() const {
  std::vector<NodeEntry> entries;
  // The map is sorted by id, so the list keeps the same order from one message to the next.
  for (const auto& [id, node] : nodes) entries.push_back({id, node->facts});
  return NodesMessage(entries);
}

// Sends at once or gathers changes until the period is over. Example: a list went out at 0 ms and
// changes come at 30, 50 and 90 ms. The first sets the timer for 100 ms, the other two return
// early, and the one list sent at 100 ms carries all three.
void WebServer::Impl::ListChanged() {
  if (listWaiting) return;
  const auto due = lastList + kListPeriod;
  if (Clock::now() >= due) {
    SendList();
    return;
  }
  listWaiting = true;
  listTimer.expires_at(due);
  listTimer.async_wait([self = shared_from_this()](boost::system::error_code error) {
    self->listWaiting = false;
    if (!error) self->SendList();
  });
}

void WebServer::Impl::SendList() {
  lastList = Clock::now();
  const std::string message = ListMessage();
  const std::vector<Stream*> pages(streams.begin(), streams.end());
  for (Stream* page : pages) page->Send(message, false);
}

// ---- the public face ----

WebServer::WebServer(asio::io_context& io, ServerSettings settings)
    : impl_(std::make_shared<Impl>(io, std::move(settings))) {
  // Not done in Impl's constructor: Start uses shared_from_this, which works only once make_shared
  // has finished.
  impl_->Start();
}

// Closing and cancelling makes the pending handlers finish with an error. They hold shared
// pointers to Impl, so it may live on after this until the io_context has run them.
WebServer::~WebServer() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->scanTimer.cancel();
  impl_->listTimer.cancel();
  impl_->inotify.close(ignored);
  // Node::Close leaves the map alone, unlike NodeGone, so the loop can run over the map itself.
  for (auto& [id, node] : impl_->nodes) node->Close();
}

unsigned short WebServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace reelhouse::reelweb
