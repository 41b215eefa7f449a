#include "local_api/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "local_api/discovery/control_client.hpp"
#include "local_api/meeting_events.hpp"
#include "local_api/router.hpp"
#include "meeting/finished_events.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::local_api {
namespace {

using namespace std::chrono_literals;

using support::body_of;
using support::status_line;

std::string post(const std::string& path, const std::string& token, const std::string& body,
                 const std::string& content_type = "application/json") {
  return "POST " + path + " HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A server on loopback with no discovery file, a control channel the test reads (the app's
// control loop stands in), and its event log in a scratch folder.
class Server : public ::testing::Test {
 protected:
  void start_with(Handlers handlers) {
    auto events = desktop::events::EventWriter::spawn(folder_ / "live.ndjson");
    ASSERT_TRUE(events);
    auto started = start(std::nullopt, health, *events, std::move(handlers), std::nullopt);
    ASSERT_TRUE(started) << started.error().alternate();
    api_.emplace(std::move(*started));
  }
  void start_with_control(std::size_t capacity = 8) {
    auto [sender, receiver] = base::channel<ControlMessage>(capacity);
    control_.emplace(std::move(receiver));
    Handlers handlers;
    handlers.control = std::move(sender);
    start_with(std::move(handlers));
  }
  std::uint16_t port() const { return api_->document().port; }
  const std::string& token() const { return api_->document().token; }

  // Answers each control request with a done reply naming its command number.
  std::jthread executor() {
    return std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto message = control_->recv_timeout(50ms);
        if (!message) continue;
        control::ControlResponse reply{control::CONTROL_VERSION,
                                       control::payload::Done{"did " + std::to_string(message->first.command.index()), true}};
        (void)std::move(message->second).send(std::move(reply));
      }
    });
  }

  support::TempDir folder_;
  std::optional<base::Receiver<ControlMessage>> control_;
  std::optional<LocalApi> api_;
};

TEST_F(Server, ControlRequestsReachTheAppAndRefusalsComeBeforeIt) {
  start_with_control();
  auto app = executor();
  const auto done = support::raw_exchange(port(), post("/control?x=1", token(), R"({"version":5,"command":"status"})"));
  EXPECT_EQ(status_line(done), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(done), R"({"version":5,"status":"done","message":"did 0","changed":true})");

  struct Case {
    const char* name;
    std::string request;
    std::string status;
    std::string body;
  };
  const std::string big_head = "POST /control HTTP/1.1\r\nAuthorization: Bearer " + token() +
                               "\r\nContent-Type: application/json\r\nContent-Length: 65537\r\n\r\n";
  const Case cases[] = {
      {"other version", post("/control", token(), R"({"version":4,"command":"status"})"), "HTTP/1.1 200 OK",
       R"({"version":5,"status":"error","code":"version-mismatch","message":"this tavrin speaks control version 4, )"
       R"(but the running Tavrin speaks 5; use the tavrin inside the running app or restart Tavrin"})"},
      {"no version", post("/control", token(), R"({"command":"status"})"), "HTTP/1.1 400 Bad Request",
       R"({"code":"invalid-control-command"})"},
      {"not json", post("/control", token(), "status"), "HTTP/1.1 400 Bad Request", R"({"code":"invalid-control-command"})"},
      {"media type", post("/control", token(), "{}", "text/plain"), "HTTP/1.1 415 Unsupported Media Type",
       R"({"code":"unsupported-content-type"})"},
      {"mixed-case media type with a charset",
       post("/control", token(), R"({"version":5,"command":"status"})", "Application/JSON; charset=utf-8"),
       "HTTP/1.1 200 OK", R"({"version":5,"status":"done","message":"did 0","changed":true})"},
      {"too large before any body byte", big_head, "HTTP/1.1 413 Content Too Large", R"({"code":"control-too-large"})"},
      {"get of the control path", support::get_request("/control", token()), "HTTP/1.1 404 Not Found",
       R"({"code":"not_found"})"},
      {"dictation without its token", support::get_request("/dictations/7/levels", token()), "HTTP/1.1 404 Not Found",
       R"({"code":"dictation-not-found"})"},
      {"dictation with no handler",
       support::get_request("/dictations/7/levels", token(), "x-tavrin-dictation-token: t\r\n"),
       "HTTP/1.1 404 Not Found", R"({"code":"service-capture-unavailable"})"},
      {"dictation id that is no number", support::get_request("/dictations/x/levels", token()), "HTTP/1.1 404 Not Found",
       R"({"code":"not_found"})"},
      {"dictation start with no handler", post("/dictations", token(), R"({"source":"e2e"})"), "HTTP/1.1 404 Not Found",
       R"({"code":"service-capture-unavailable"})"},
      {"developer control with no handler", post("/dev/control", token(), "{}"), "HTTP/1.1 404 Not Found",
       R"({"code":"developer-control-unavailable"})"},
      {"scheme in lower case", "GET /health HTTP/1.1\r\nAuthorization: bearer " + token() + "\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", ""},
  };
  for (const auto& c : cases) {
    const auto reply = support::raw_exchange(port(), c.request);
    EXPECT_EQ(status_line(reply), c.status) << c.name;
    EXPECT_EQ(body_of(reply), c.body) << c.name;
  }
  const auto capabilities = support::raw_exchange(port(), support::get_request("/capabilities", token()));
  EXPECT_NE(body_of(capabilities).find(R"("control":true)"), std::string::npos) << capabilities;
}

TEST_F(Server, TheOwnersOwnAnswerSkipsTheControlLoop) {
  // The loop takes nothing and its channel holds one: a request the owner answers itself must
  // not wait there, and one it does not answer still goes to the loop.
  auto [sender, receiver] = base::channel<ControlMessage>(1);
  control_.emplace(std::move(receiver));
  Handlers handlers;
  handlers.control = std::move(sender);
  handlers.answer_here = [](const control::ControlRequest& request) -> std::optional<control::ControlResponse> {
    if (!std::holds_alternative<control::command::Status>(
            static_cast<const control::ControlCommand::variant&>(request.command)))
      return std::nullopt;
    return control::ControlResponse{control::CONTROL_VERSION, control::payload::Done{"here", false}};
  };
  start_with(std::move(handlers));
  for (int i = 0; i < 3; ++i) {
    const auto here = support::raw_exchange(port(), post("/control", token(), R"({"version":5,"command":"status"})"));
    EXPECT_EQ(body_of(here), R"({"version":5,"status":"done","message":"here","changed":false})") << here;
  }
  EXPECT_FALSE(control_->try_recv());
  std::jthread waiting([&] {
    (void)support::raw_exchange(port(), post("/control", token(), R"({"version":5,"command":"quit"})"), 3s);
  });
  auto relayed = control_->recv_timeout(30s);
  ASSERT_TRUE(relayed);
  EXPECT_TRUE(std::holds_alternative<control::command::Quit>(
      static_cast<const control::ControlCommand::variant&>(relayed->first.command)));
}

TEST_F(Server, AFullControlQueueIsBusyAndAGoneLoopIsUnavailable) {
  start_with_control(1);
  // Nobody reads the app's channel: the first request waits in it, the next is refused at once.
  std::jthread waiting([&] {
    (void)support::raw_exchange(port(), post("/control", token(), R"({"version":5,"command":"status"})"), 3s);
  });
  std::this_thread::sleep_for(300ms);
  const auto busy = support::raw_exchange(port(), post("/control", token(), R"({"version":5,"command":"status"})"));
  EXPECT_EQ(body_of(busy), R"({"code":"control-busy"})") << busy;
  control_.reset();  // the loop goes: the waiting request and new ones are unavailable
  const auto gone = support::raw_exchange(port(), post("/control", token(), R"({"version":5,"command":"status"})"));
  EXPECT_EQ(status_line(gone), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(body_of(gone), R"({"code":"control-unavailable"})");
}

TEST_F(Server, StoppingEndsTheAcceptLoopAndStillAnswersTheConnectionsItAccepted) {
  start_with_control();
  const std::string status = post("/control", token(), R"({"version":5,"command":"status"})");
  // Four workers wait for the app's answers to control requests; sixteen connections wait in
  // the queue: four clients that have sent nothing, then a control request and eleven health
  // requests.
  std::vector<std::string> busy(4);
  std::string late_control;
  std::vector<std::string> queued(11);
  std::vector<std::jthread> clients;
  for (auto& reply : busy) clients.emplace_back([&] { reply = support::raw_exchange(port(), status, 10s); });
  std::this_thread::sleep_for(200ms);
  std::vector<base::Fd> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(support::connect_loopback(port()));
  std::this_thread::sleep_for(100ms);
  clients.emplace_back([&] { late_control = support::raw_exchange(port(), status, 10s); });
  std::this_thread::sleep_for(50ms);
  for (auto& reply : queued)
    clients.emplace_back([&] { reply = support::raw_exchange(port(), support::get_request("/health", token()), 10s); });
  std::this_thread::sleep_for(200ms);
  const auto refused = support::raw_exchange(port(), "", 1s);
  ASSERT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;

  std::jthread stopping([&] { api_->shutdown(); });
  std::this_thread::sleep_for(1100ms);
  // The accept loop is gone: nobody answers a new connection, not even with 503.
  EXPECT_EQ(support::raw_exchange(port(), "", 300ms), "");
  auto app = executor();
  stopping.join();
  clients.clear();
  for (const auto& reply : busy) EXPECT_EQ(body_of(reply), R"({"version":5,"status":"done","message":"did 0","changed":true})");
  for (const auto& reply : queued) EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << reply;
  // Read after the stop, it is not handed to an app that is quitting.
  EXPECT_EQ(body_of(late_control), R"({"code":"shutting-down"})");
  for (const base::Fd& fd : silent) {
    char byte;
    EXPECT_LE(::recv(fd.get(), &byte, 1, 0), 0) << "a client that sent nothing gets no answer";
  }
}

TEST(ControlRelay, TheNinthRequestWhileTheLoopIsBlockedIsBusy) {
  // Eight requests fill the app's channel (its real size) while the loop takes none; the ninth
  // is refused at once, and the eight learn that control went away when the loop does.
  support::TempDir folder;
  auto events = desktop::events::EventWriter::spawn(folder / "live.ndjson");
  ASSERT_TRUE(events);
  auto [sender, receiver] = base::channel<ControlMessage>(8);
  Handlers handlers;
  handlers.control = std::move(sender);
  Shared shared(std::move(handlers), "t", health, *events, std::make_shared<std::atomic<bool>>(false),
                std::make_shared<std::atomic<bool>>(false));
  std::optional<base::Receiver<ControlMessage>> loop(std::move(receiver));
  const std::string body = R"({"version":5,"command":"status"})";
  auto relay = [&](int fd) {
    run_action(fd, action::Control{body.size(), std::vector<std::uint8_t>(body.begin(), body.end())}, shared);
    ::shutdown(fd, SHUT_WR);
  };
  auto answer_of = [](int fd) {
    auto reply = base::file::read_all(fd);
    return reply ? std::move(*reply) : std::string();
  };
  std::vector<std::array<int, 2>> pairs(9);
  std::vector<base::Fd> owned;
  for (auto& pair : pairs) {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    owned.emplace_back(pair[0]);
    owned.emplace_back(pair[1]);
  }
  std::vector<std::jthread> waiting;
  for (int i = 0; i < 8; ++i) waiting.emplace_back([&, i] { relay(pairs[static_cast<std::size_t>(i)][0]); });
  std::this_thread::sleep_for(300ms);  // the eight are in the channel by then
  const auto asked = std::chrono::steady_clock::now();
  relay(pairs[8][0]);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  const auto ninth = answer_of(pairs[8][1]);
  EXPECT_EQ(status_line(ninth), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(body_of(ninth), R"({"code":"control-busy"})");
  loop.reset();
  waiting.clear();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(body_of(answer_of(pairs[static_cast<std::size_t>(i)][1])), R"({"code":"control-unavailable"})") << i;
}

TEST_F(Server, WrongTokensAreRecordedOncePerFiveSeconds) {
  start_with(Handlers{});
  for (int i = 0; i < 3; ++i) (void)support::raw_exchange(port(), support::get_request("/x", "nope"));
  api_->shutdown();
  std::istringstream log(support::read_file(folder_ / "live.ndjson"));
  std::vector<std::string> kinds;
  for (std::string line; std::getline(log, line);) kinds.push_back(line.substr(0, line.find(',')));
  EXPECT_EQ(kinds, (std::vector<std::string>{R"({"kind":"api_server_started")", R"({"kind":"api_auth_failed")",
                                             R"({"kind":"api_server_stopped")"}));
}

// The state the handlers share, on a scratch event log.
struct SharedState {
  support::TempDir folder;
  desktop::events::EventWriter events = *desktop::events::EventWriter::spawn(folder / "live.ndjson");
  Shared shared{Handlers{}, "t", health, events, std::make_shared<std::atomic<bool>>(false),
                std::make_shared<std::atomic<bool>>(false)};
};

TEST(AuthFailures, OneRecordPerFiveWholeSecondsWithThePathWithoutItsQuery) {
  support::TempDir folder;
  auto events = desktop::events::EventWriter::spawn(folder / "live.ndjson");
  ASSERT_TRUE(events);
  Shared shared(Handlers{}, "t", health, *events, std::make_shared<std::atomic<bool>>(false),
                std::make_shared<std::atomic<bool>>(false));
  base::ManualClock clock;
  shared.clock = &clock;
  // Seconds after the first failure, and the path asked for each time.
  const std::pair<std::chrono::milliseconds, std::string> failures[] = {
      {0ms, "/a?x=1"}, {200ms, "/b"}, {400ms, "/c"}, {600ms, "/d"}, {800ms, "/e"},  // five within a second
      {4999ms, "/f"},                                                              // 4 whole seconds: none
      {5000ms, "/g?token=secret"},                                                  // 5: the second record
      {9999ms, "/h"},
  };
  const auto first = clock.now();
  for (const auto& [after, path] : failures) {
    clock.advance(first + after - clock.now());
    http::Request request;
    request.method = "GET";
    request.target = path;
    request.authorization = "Bearer wrong";
    auto routed = route(request, shared);
    ASSERT_TRUE(std::holds_alternative<http::Response>(routed));
    EXPECT_EQ(std::get<http::Response>(routed).status, 401);
  }
  ASSERT_TRUE(events->flush(2s));
  std::istringstream log(support::read_file(folder / "live.ndjson"));
  std::vector<std::string> paths;
  for (std::string line; std::getline(log, line);) {
    auto record = nlohmann::json::parse(line);
    EXPECT_EQ(record["kind"], "api_auth_failed");
    paths.push_back(record["path"]);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/g"}));
}

TEST_F(Server, MeetingEventsStreamWhileTheGateIsOpen) {
  start_with(Handlers{});
  EXPECT_EQ(body_of(support::raw_exchange(port(), support::get_request("/meetings/events", token()))),
            R"({"code":"labs-off"})");
}

TEST(MeetingEvents, OneSubscriberGetsEachFinishedMeetingUntilTheGateCloses) {
  SharedState state;
  Shared& shared = state.shared;
  std::atomic<bool> gate{true};
  shared.meeting_events_gate = [&] { return gate.load(); };
  // The stream looks at the client and the gate between waits on this clock.
  base::ManualClock clock;
  shared.clock = &clock;
  const auto look_again = [&] {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(250ms);
  };

  http::Request post_request;
  post_request.method = "POST";
  EXPECT_TRUE(std::holds_alternative<http::Response>(meeting_events::subscribe(post_request, shared)));
  http::Request get;
  get.method = "GET";
  auto first = meeting_events::subscribe(get, shared);
  ASSERT_TRUE(std::holds_alternative<meeting_events::Subscription>(first));
  auto second = meeting_events::subscribe(get, shared);
  ASSERT_TRUE(std::holds_alternative<http::Response>(second));
  EXPECT_EQ(std::get<http::Response>(second).status, 409);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const base::Fd server_end(pair[0]);
  const base::Fd client_end(pair[1]);
  std::jthread streaming([&] {
    meeting_events::stream(pair[0], std::get<meeting_events::Subscription>(std::move(first)), shared);
  });
  {
    auto& slot = meeting::finished_events::subscriber();
    std::lock_guard lock(slot.mutex);
    ASSERT_TRUE(slot.sender);
    ASSERT_TRUE(slot.sender->try_send("m1"));
  }
  std::string seen;
  const std::string event = "data: {\"id\":\"m1\",\"type\":\"meeting.finished\"}\n\n";
  while (seen.find(event) == std::string::npos) {
    char buffer[256];
    const ssize_t got = ::recv(pair[1], buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(seen.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n", 0), 0u) << seen;
  // Bytes from the client do not end the stream; closing the gate does, and frees the slot.
  ASSERT_EQ(::send(pair[1], "x", 1, 0), 1);
  look_again();
  ASSERT_TRUE(clock.wait_for_waiters(1));  // waiting again: it saw the byte and stayed
  EXPECT_TRUE(std::holds_alternative<http::Response>(meeting_events::subscribe(get, shared)));
  const auto closed_at = std::chrono::steady_clock::now();
  gate = false;
  look_again();
  streaming.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 1s);
  gate = true;
  auto again = meeting_events::subscribe(get, shared);
  EXPECT_TRUE(std::holds_alternative<meeting_events::Subscription>(again));
  meeting_events::unsubscribe();
}

TEST(MeetingEvents, KeepAlivesFollowQuietSpellsAndAGoneClientFreesTheSlot) {
  SharedState state;
  Shared& shared = state.shared;
  std::atomic<bool> gate{true};
  shared.meeting_events_gate = [&] { return gate.load(); };
  const auto quiet = 600ms;
  shared.meeting_events_keep_alive = quiet;
  // The stream's quiet spells pass on this clock: each step below first lets the stream take its
  // next deadline from it, then moves it.
  base::ManualClock clock;
  shared.clock = &clock;
  int step = 0;
  const auto pass = [&](base::Clock::duration by) {
    ASSERT_TRUE(clock.wait_for_waiters(1)) << "the stream never waited before step " << step;
    ++step;
    clock.advance(by);
  };
  http::Request get;
  get.method = "GET";
  auto subscribed = meeting_events::subscribe(get, shared);
  ASSERT_TRUE(std::holds_alternative<meeting_events::Subscription>(subscribed));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const base::Fd server_end(pair[0]);
  base::Fd client_end(pair[1]);
  std::string seen;
  // Reads until `text` has arrived after what was seen so far; when it did.
  auto arrival_of = [&](const std::string& text) {
    const std::size_t from = seen.size();
    while (seen.find(text, from) == std::string::npos) {
      char buffer[256];
      const ssize_t got = ::recv(pair[1], buffer, sizeof buffer, 0);
      if (got <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(got));
    }
    return clock.now();
  };
  const auto began = clock.now();
  std::atomic<bool> ended{false};
  std::jthread streaming([&] {
    meeting_events::stream(pair[0], std::get<meeting_events::Subscription>(std::move(subscribed)), shared);
    ended = true;
  });
  const std::string keep_alive = ": keep-alive\n\n";
  pass(quiet);
  const auto first = arrival_of(keep_alive);
  EXPECT_GE(first - began, quiet);
  // An event half-way through the next quiet spell starts it again.
  pass(quiet / 2);
  const auto published = clock.now();
  {
    auto& slot = meeting::finished_events::subscriber();
    std::lock_guard lock(slot.mutex);
    ASSERT_TRUE(slot.sender && slot.sender->try_send("m2"));
  }
  (void)arrival_of("data: {\"id\":\"m2\",\"type\":\"meeting.finished\"}\n\n");
  pass(quiet);
  const auto second = arrival_of(keep_alive);
  EXPECT_GE(second - published, quiet);
  EXPECT_LT(second - published, quiet + 3s);
  EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4),
            ": keep-alive\n\ndata: {\"id\":\"m2\",\"type\":\"meeting.finished\"}\n\n: keep-alive\n\n");
  // The client goes: the stream notices at its next look (at once, or after its present wait)
  // and frees the slot for the next subscriber.
  client_end.reset();
  while (!ended) {
    if (clock.wait_for_waiters(1, 20ms)) clock.advance(250ms);
  }
  streaming.join();
  auto next = meeting_events::subscribe(get, shared);
  EXPECT_TRUE(std::holds_alternative<meeting_events::Subscription>(next));
  meeting_events::unsubscribe();
}

TEST(ListeningOwner, ReadsTheUidOfTheLoopbackListener) {
  support::TempDir folder;
  std::ofstream(folder / "tcp")
      << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
         "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
         "   1: 0100007F:1F91 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
         "   2: 00000000:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 3 1\n"
         "   3: 0200A8C0:1F93 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 4 1\n";
  EXPECT_EQ(discovery::listening_owner(8080, folder / "tcp").value(), 1000u);
  EXPECT_FALSE(discovery::listening_owner(8081, folder / "tcp"));  // connected, not listening
  EXPECT_EQ(discovery::listening_owner(8082, folder / "tcp").value(), 1002u);
  EXPECT_FALSE(discovery::listening_owner(8083, folder / "tcp"));  // another address
}

TEST(ListeningOwner, AsksTheKernelForTheListenerOfThePort) {
  // A socket of this process on 127.0.0.1: its port is found once it listens, and not before.
  base::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(socket);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t size = sizeof(address);
  ASSERT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  const auto port = ntohs(address.sin_port);

  EXPECT_FALSE(discovery::listening_owner(port));  // bound, not listening
  ASSERT_EQ(::listen(socket.get(), 1), 0);
  EXPECT_EQ(discovery::listening_owner(port).value(), ::geteuid());
  (void)socket.close();
  const auto gone = discovery::listening_owner(port);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().alternate(), "nothing listens on 127.0.0.1:" + std::to_string(port));
}

}  // namespace
}  // namespace tavrin::local_api
