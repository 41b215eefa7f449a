#include "local_api/dictation.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "base/fd.hpp"
#include "local_api/router.hpp"
#include "local_api/server.hpp"
#include "support/pattern.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::local_api {
namespace {

using namespace std::chrono_literals;
using recognition::LevelEvent;
namespace programmatic = recognition::programmatic;

using support::body_of;
using support::status_line;

// A controller's refusal with its code, as the controller answers it.
recognition::CodedError refusal(const char* code) { return recognition::CodedError{code, code}; }

std::string post_request(const std::string& path, const std::string& token, const std::string& body,
                 const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}
std::string owner_header(const std::string& owner) { return "x-tavrin-dictation-token: " + owner + "\r\n"; }

// Reads what the peer sends until `done` holds for it, the peer closes, or `limit` passes.
// `closed` tells whether the peer closed.
template <class Done>
std::string read_until(int fd, Done done, std::chrono::milliseconds limit, bool* closed = nullptr) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (closed) *closed = false;
  while (!done(seen)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      if (closed) *closed = true;
      break;
    }
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}
std::string read_to_end(int fd, std::chrono::milliseconds limit, bool* closed) {
  return read_until(fd, [](const std::string&) { return false; }, limit, closed);
}

// A connection kept open for a stream.
struct Stream {
  base::Fd socket;
  int fd;
  Stream(std::uint16_t port, const std::string& request) : socket(support::connect_loopback(port)), fd(socket.get()) {
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
};

// Stands in for the dictation controller: answers programmatic requests as the real one does
// (one live dictation at a time per script, refusals as codes) and lets the test send levels
// and audio blocks as the recording would. A Start whose source is "busy" is refused; with
// `answer_finish` off, finishes are taken and never answered.
class ScriptedController {
 public:
  explicit ScriptedController(base::Receiver<recognition::ListenerRequest> requests)
      : thread_([this, requests = std::move(requests)](std::stop_token stop) mutable {
          while (!stop.stop_requested()) {
            auto request = requests.recv_timeout(10ms);
            if (!request) {
              if (request.error() == base::RecvTimeoutError::disconnected) return;
              continue;
            }
            if (auto* p = std::get_if<recognition::ProgrammaticRequest>(&*request)) answer(std::move(*p));
          }
        }) {}

  bool send_level(std::uint64_t id, LevelEvent level) {
    std::lock_guard lock(mutex_);
    auto found = live_.find(id);
    return found != live_.end() && found->second.events && found->second.events->try_send(level);
  }
  bool send_audio(std::uint64_t id, std::vector<float> block) {
    std::lock_guard lock(mutex_);
    auto found = live_.find(id);
    return found != live_.end() && found->second.audio && found->second.audio->try_send(std::move(block));
  }
  bool has_audio(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = live_.find(id);
    return found != live_.end() && found->second.audio;
  }
  // The dictation ends on the controller's side (its lease ran out): the senders go.
  void end(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    live_.erase(id);
  }
  std::pair<std::string, std::string> source_and_owner(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return seen_.at(id);
  }
  void answer_finish(bool on) {
    std::lock_guard lock(mutex_);
    answer_finish_ = on;
  }

 private:
  struct Live {
    std::string owner;
    std::optional<base::Sender<LevelEvent>> events;
    std::optional<base::Sender<std::vector<float>>> audio;
  };

  // The live dictation with this id and owner, or none.
  Live* matching(std::uint64_t id, const std::string& owner) {
    auto found = live_.find(id);
    return found != live_.end() && found->second.owner == owner ? &found->second : nullptr;
  }

  void answer(recognition::ProgrammaticRequest request) {
    std::lock_guard lock(mutex_);
    using Done = std::expected<void, recognition::CodedError>;
    if (auto* start = std::get_if<programmatic::Start>(&request)) {
      if (start->source == "busy") {
        (void)std::move(start->reply).send(std::unexpected(refusal("dictation-busy")));
        return;
      }
      const std::uint64_t id = next_id_++;
      seen_[id] = {start->source, start->owner};
      live_[id] = Live{start->owner, std::move(start->events), std::nullopt};
      (void)std::move(start->reply).send(recognition::ProgrammaticStarted{id, 48000});
    } else if (auto* audio = std::get_if<programmatic::SubscribeAudio>(&request)) {
      Live* live = matching(audio->dictation_id, audio->owner);
      if (!live) {
        (void)std::move(audio->reply).send(std::unexpected(refusal("dictation-not-active")));
      } else if (live->audio) {
        (void)std::move(audio->reply).send(std::unexpected(refusal("audio-already-subscribed")));
      } else {
        live->audio.emplace(std::move(audio->audio));
        (void)std::move(audio->reply).send(Done{});
      }
    } else if (auto* stop = std::get_if<programmatic::Stop>(&request)) {
      if (!answer_finish_) {
        unanswered_.push_back(std::move(stop->reply));
      } else if (cancelled_.contains(stop->dictation_id)) {
        (void)std::move(stop->reply).send(recognition::ProgrammaticCancelled{});
      } else if (!matching(stop->dictation_id, stop->owner)) {
        (void)std::move(stop->reply).send(recognition::ProgrammaticFailed{"dictation-not-active", {}});
      } else {
        live_.erase(stop->dictation_id);
        (void)std::move(stop->reply).send(recognition::ProgrammaticTranscribed{"hello \"world\"", 1234});
      }
    } else if (auto* cancel = std::get_if<programmatic::Cancel>(&request)) {
      if (!matching(cancel->dictation_id, cancel->owner)) {
        (void)std::move(cancel->reply).send(std::unexpected(refusal("dictation-not-active")));
        return;
      }
      live_.erase(cancel->dictation_id);
      cancelled_.insert(cancel->dictation_id);
      (void)std::move(cancel->reply).send(Done{});
    } else if (auto* renew = std::get_if<programmatic::Renew>(&request)) {
      (void)std::move(renew->reply)
          .send(matching(renew->dictation_id, renew->owner) ? Done{} : Done(std::unexpected("dictation-not-active")));
    }
  }

  std::mutex mutex_;
  std::map<std::uint64_t, Live> live_;
  std::map<std::uint64_t, std::pair<std::string, std::string>> seen_;
  std::set<std::uint64_t> cancelled_;
  std::vector<base::OneshotSender<recognition::ProgrammaticOutcome>> unanswered_;
  bool answer_finish_ = true;
  std::uint64_t next_id_ = 1;
  std::jthread thread_;  // last: it uses everything above
};

// The real server on loopback with the scripted controller behind its dictation handler.
class DictationOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto events = desktop::events::EventWriter::spawn(folder_ / "live.ndjson");
    ASSERT_TRUE(events);
    auto [sender, receiver] = base::channel<recognition::ListenerRequest>(8);
    controller_.emplace(std::move(receiver));
    Handlers handlers;
    handlers.dictation = std::move(sender);
    auto started = start(std::nullopt, health, *events, std::move(handlers), std::nullopt);
    ASSERT_TRUE(started) << started.error().alternate();
    api_.emplace(std::move(*started));
  }
  std::uint16_t port() const { return api_->document().port; }
  const std::string& token() const { return api_->document().token; }
  std::string exchange(const std::string& request) { return support::raw_exchange(port(), request); }

  // Starts a dictation; its id and owner token.
  std::pair<std::uint64_t, std::string> start_dictation(const std::string& source = "e2e") {
    const auto reply = exchange(post_request("/dictations", token(), R"({"source":")" + source + R"("})"));
    auto answer = nlohmann::json::parse(body_of(reply), nullptr, false);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 201 Created") << reply;
    if (answer.is_discarded() || !answer.contains("id")) return {0, ""};
    return {answer["id"].get<std::uint64_t>(), answer["ownerToken"].get<std::string>()};
  }
  std::string session(const std::string& method, std::uint64_t id, const std::string& action, const std::string& owner) {
    return method + " /dictations/" + std::to_string(id) + "/" + action + " HTTP/1.1\r\nAuthorization: Bearer " +
           token() + "\r\n" + owner_header(owner) + "\r\n";
  }

  support::TempDir folder_;
  std::optional<ScriptedController> controller_;
  std::optional<LocalApi> api_;  // after the controller: the server stops first
};

TEST_F(DictationOverHttp, StartStreamsLevelsAndAudioAndFinishesWithTheTranscript) {
  const auto capabilities = exchange(support::get_request("/capabilities", token()));
  EXPECT_NE(body_of(capabilities).find(R"("serviceCapture":true)"), std::string::npos) << capabilities;

  const auto started = exchange(post_request("/dictations", token(), R"({"source":" e2e "})"));
  EXPECT_EQ(status_line(started), "HTTP/1.1 201 Created");
  const std::string body = body_of(started);
  const auto parts = support::match_groups(body, R"re(\{"id":1,"ownerToken":"(tavrin_[0-9a-f]{64})","sampleRate":48000\})re");
  ASSERT_EQ(parts.size(), 2U) << body;
  const std::string owner = parts[1];
  EXPECT_NE(owner, token());
  // The source reaches the controller as sent, with the same owner token the client got.
  EXPECT_EQ(controller_->source_and_owner(1), std::make_pair(std::string(" e2e "), owner));

  // Another start gets a token of its own.
  const auto [second_id, second_owner] = start_dictation();
  EXPECT_EQ(second_id, 2u);
  EXPECT_NE(second_owner, owner);

  // A wrong token finds nothing and does not use up the level stream.
  EXPECT_EQ(body_of(exchange(session("GET", 1, "levels", second_owner))), R"({"code":"dictation-not-found"})");
  Stream levels(port(), session("GET", 1, "levels", owner));
  Stream audio(port(), session("GET", 1, "audio", owner));
  ASSERT_TRUE(support::eventually([&] { return controller_->has_audio(1); }, 5s));
  const std::string head = read_until(levels.fd, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, 5s);
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                  "Connection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n");
  // Opened once: the second opening finds nothing; so does a second audio subscriber.
  EXPECT_EQ(body_of(exchange(session("GET", 1, "levels", owner))), R"({"code":"dictation-not-found"})");
  const auto second_audio = exchange(session("GET", 1, "audio", owner));
  EXPECT_EQ(status_line(second_audio), "HTTP/1.1 409 Conflict");
  EXPECT_EQ(body_of(second_audio), R"({"code":"audio-already-subscribed"})");

  ASSERT_TRUE(controller_->send_level(1, LevelEvent{-20.5f, -3.25f}));
  ASSERT_TRUE(controller_->send_level(1, LevelEvent{-120.0f, 0.1f}));
  const std::string events_expected = "data: {\"peak\":-3.25,\"rmsDb\":-20.5}\n\n"
                                      "data: {\"peak\":0.10000000149011612,\"rmsDb\":-120.0}\n\n";
  EXPECT_EQ(read_until(levels.fd, [&](const std::string& s) { return s.size() >= events_expected.size(); }, 5s),
            events_expected);

  // Blocks go out as little-endian floats with no framing between them.
  const std::vector<float> sent{0.5f, -0.25f, 1e-3f, -1.0f, 0.125f};
  ASSERT_TRUE(controller_->send_audio(1, {sent.begin(), sent.begin() + 3}));
  ASSERT_TRUE(controller_->send_audio(1, {sent.begin() + 3, sent.end()}));
  const std::string audio_head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Cache-Control: no-store\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n";
  std::string bytes = read_until(audio.fd, [&](const std::string& s) { return s.size() >= audio_head.size() + 20; }, 5s);
  ASSERT_EQ(bytes.substr(0, audio_head.size()), audio_head);
  bytes.erase(0, audio_head.size());

  EXPECT_EQ(exchange(session("POST", 1, "heartbeat", owner)),
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "X-Content-Type-Options: nosniff\r\n\r\n");
  const auto finished = exchange(session("POST", 1, "finish", owner));
  EXPECT_EQ(status_line(finished), "HTTP/1.1 200 OK");
  EXPECT_NE(finished.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(body_of(finished), R"({"durationMs":1234,"transcript":"hello \"world\""})");

  // The dictation ended: both streams close.
  bool levels_closed = false;
  bool audio_closed = false;
  EXPECT_EQ(read_to_end(levels.fd, 5s, &levels_closed), "");
  bytes += read_to_end(audio.fd, 5s, &audio_closed);
  EXPECT_TRUE(levels_closed);
  EXPECT_TRUE(audio_closed);
  ASSERT_EQ(bytes.size() % 4, 0u);
  std::vector<float> received(bytes.size() / 4);
  for (std::size_t i = 0; i < received.size(); ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i * 4);
    const std::uint32_t bits = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    received[i] = std::bit_cast<float>(bits);
  }
  EXPECT_EQ(received, sent);
}

TEST_F(DictationOverHttp, BadStartsAndRefusalsGetTheirCodes) {
  // A body of exactly `size` bytes.
  auto padded = [](std::size_t size) {
    const std::string head = R"({"source":"s","pad":")";
    return head + std::string(size - head.size() - 2, 'p') + R"("})";
  };
  struct Case {
    const char* name;
    std::string body;
    std::string status;
    std::string code;  // empty: accepted
  };
  const Case cases[] = {
      {"spaces", R"({"source":"   "})", "HTTP/1.1 400 Bad Request", "invalid-source"},
      {"unicode white space", R"({"source":"\u3000\t"})", "HTTP/1.1 400 Bad Request", "invalid-source"},
      {"empty", R"({"source":""})", "HTTP/1.1 400 Bad Request", "invalid-source"},
      {"129 bytes", R"({"source":")" + std::string(129, 's') + R"("})", "HTTP/1.1 400 Bad Request", "invalid-source"},
      {"161 bytes", padded(161), "HTTP/1.1 413 Content Too Large", "source-too-large"},
      {"160 bytes", padded(160), "HTTP/1.1 201 Created", ""},
      {"no source", R"({"name":"e2e"})", "HTTP/1.1 400 Bad Request", "invalid-request"},
      {"source twice", R"({"source":"a","source":"b"})", "HTTP/1.1 400 Bad Request", "invalid-request"},
      {"source not a string", R"({"source":7})", "HTTP/1.1 400 Bad Request", "invalid-request"},
      {"text after the value", R"({"source":"e2e"} x)", "HTTP/1.1 400 Bad Request", "invalid-request"},
      {"not json", "source=e2e", "HTTP/1.1 400 Bad Request", "invalid-request"},
      {"controller busy", R"({"source":"busy"})", "HTTP/1.1 409 Conflict", "dictation-busy"},
      {"128 bytes", R"({"source":")" + std::string(128, 's') + R"("})", "HTTP/1.1 201 Created", ""},
      {"another key beside it", R"({"source":"e2e","extra":[1]})", "HTTP/1.1 201 Created", ""},
      {"array of one string", R"(["e2e"])", "HTTP/1.1 201 Created", ""},
      {"white space after", "{\"source\":\"e2e\"} \t\r\n", "HTTP/1.1 201 Created", ""},
  };
  for (const auto& c : cases) {
    const auto reply = exchange(post_request("/dictations", token(), c.body));
    EXPECT_EQ(status_line(reply), c.status) << c.name;
    if (!c.code.empty()) {
      EXPECT_EQ(body_of(reply), R"({"code":")" + c.code + R"("})") << c.name;
    }
  }
  const auto wrong_media = exchange("POST /dictations HTTP/1.1\r\nAuthorization: Bearer " + token() +
                                    "\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(body_of(wrong_media), R"({"code":"unsupported-content-type"})");
  const auto no_token = exchange("GET /dictations/1/levels HTTP/1.1\r\nAuthorization: Bearer " + token() + "\r\n\r\n");
  EXPECT_EQ(body_of(no_token), R"({"code":"dictation-not-found"})");
}

TEST_F(DictationOverHttp, CancelEndsTheDictationAndItsStreams) {
  const auto [id, owner] = start_dictation();
  const auto [other, other_owner] = start_dictation();
  Stream levels(port(), session("GET", id, "levels", owner));
  ASSERT_NE(read_until(levels.fd, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, 5s), "");

  const auto refused = exchange(session("POST", id, "cancel", other_owner));
  EXPECT_EQ(status_line(refused), "HTTP/1.1 409 Conflict");
  EXPECT_EQ(body_of(refused), R"({"code":"dictation-not-active"})");
  EXPECT_EQ(exchange(session("POST", id, "cancel", owner)),
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "X-Content-Type-Options: nosniff\r\n\r\n");
  bool closed = false;
  (void)read_to_end(levels.fd, 5s, &closed);
  EXPECT_TRUE(closed) << "a level stream ends when another connection cancels";
  EXPECT_EQ(body_of(exchange(session("POST", id, "finish", owner))), R"({"code":"cancelled"})");
  EXPECT_EQ(body_of(exchange(session("POST", id, "heartbeat", owner))), R"({"code":"dictation-not-active"})");

  // Cancelling a dictation whose levels nobody opened takes its entry with it.
  EXPECT_EQ(status_line(exchange(session("POST", other, "cancel", other_owner))), "HTTP/1.1 204 No Content");
  EXPECT_EQ(body_of(exchange(session("GET", other, "levels", other_owner))), R"({"code":"dictation-not-found"})");
}

TEST_F(DictationOverHttp, AStreamEndsWhenTheServerStops) {
  const auto [id, owner] = start_dictation();
  Stream levels(port(), session("GET", id, "levels", owner));
  ASSERT_NE(read_until(levels.fd, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, 5s), "");
  api_->shutdown();  // returns only once the worker that streams has ended
  bool closed = false;
  (void)read_to_end(levels.fd, 2s, &closed);
  EXPECT_TRUE(closed);
}

// The relay's answers when the controller is slow, full or gone, over a socket pair with the
// waits shortened.
class DictationRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto events = desktop::events::EventWriter::spawn(folder_ / "live.ndjson");
    ASSERT_TRUE(events);
    events_.emplace(std::move(*events));
  }
  std::unique_ptr<Shared> shared_with(std::optional<base::Sender<recognition::ListenerRequest>> handler) {
    Handlers handlers;
    handlers.dictation = std::move(handler);
    auto shared = std::make_unique<Shared>(std::move(handlers), "t", health, *events_,
                                           std::make_shared<std::atomic<bool>>(false),
                                           std::make_shared<std::atomic<bool>>(false));
    shared->dictation_waits = dictation::Waits{100ms, 300ms, 20ms};
    return shared;
  }
  // Runs the action on one end of a socket pair; what the other end receives.
  static std::string answer(Action action, Shared& shared) {
    std::array<int, 2> pair{};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    base::Fd server(pair[0]);
    const base::Fd client(pair[1]);
    run_action(server.get(), std::move(action), shared);
    server.reset();
    bool closed = false;
    return read_to_end(client.get(), 2s, &closed);
  }
  static Action start_action(const std::string& body) {
    return action::DictationStart{body.size(), std::vector<std::uint8_t>(body.begin(), body.end())};
  }
  static Action session_action(DictationSessionAction action) { return action::DictationSession{1, "o", action}; }

  support::TempDir folder_;
  std::optional<desktop::events::EventWriter> events_;
};

TEST_F(DictationRelay, AnUnansweredOrDroppedRequestTimesOutAndAFullOrGoneControllerIsBusy) {
  // Requests wait in the channel and nobody answers them.
  auto [sender, requests] = base::channel<recognition::ListenerRequest>(8);
  auto silent = shared_with(sender);
  struct Case {
    const char* name;
    Action action;
    std::string status;
    std::string code;
  };
  Case cases[] = {
      {"finish", session_action(DictationSessionAction::Finish), "HTTP/1.1 504 Gateway Timeout", "dictation-timeout"},
      {"cancel", session_action(DictationSessionAction::Cancel), "HTTP/1.1 503 Service Unavailable",
       "service-capture-unavailable"},
      {"heartbeat", session_action(DictationSessionAction::Heartbeat), "HTTP/1.1 503 Service Unavailable",
       "service-capture-unavailable"},
      {"audio", session_action(DictationSessionAction::Audio), "HTTP/1.1 503 Service Unavailable",
       "service-capture-unavailable"},
      {"start", start_action(R"({"source":"e2e"})"), "HTTP/1.1 503 Service Unavailable", "service-capture-unavailable"},
  };
  for (auto& c : cases) {
    const auto reply = answer(std::move(c.action), *silent);
    EXPECT_EQ(status_line(reply), c.status) << c.name;
    EXPECT_EQ(body_of(reply), R"({"code":")" + c.code + R"("})") << c.name;
  }
  // A start that got no answer leaves nothing behind for a level stream.
  EXPECT_TRUE(silent->live_dictations.entries.empty());

  // The channel's eight places are taken now: further requests are refused at once.
  for (int i = 0; i < 3; ++i) {
    auto [reply, kept] = base::oneshot<std::expected<void, recognition::CodedError>>();
    (void)sender.try_send(recognition::ProgrammaticRequest(programmatic::Renew{1, "o", std::move(reply)}));
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(body_of(answer(session_action(DictationSessionAction::Finish), *silent)),
            R"({"code":"service-capture-busy"})");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 250ms);
  { auto gone = std::move(requests); }
  EXPECT_EQ(body_of(answer(start_action(R"({"source":"e2e"})"), *silent)), R"({"code":"service-capture-busy"})");

  // A controller that drops the reply unanswered is no answer either.
  auto [dropping_sender, dropped] = base::channel<recognition::ListenerRequest>(8);
  std::jthread dropping([dropped = std::move(dropped)]() mutable {
    while (dropped.recv()) {
    }
  });
  auto dropping_shared = shared_with(std::move(dropping_sender));
  EXPECT_EQ(body_of(answer(session_action(DictationSessionAction::Finish), *dropping_shared)),
            R"({"code":"dictation-timeout"})");

  // No handler at all.
  auto none = shared_with(std::nullopt);
  EXPECT_EQ(body_of(answer(session_action(DictationSessionAction::Heartbeat), *none)),
            R"({"code":"service-capture-unavailable"})");
}

TEST_F(DictationRelay, FailedTranscriptionsAreToldAsCodes) {
  auto [sender, requests] = base::channel<recognition::ListenerRequest>(8);
  auto shared = shared_with(std::move(sender));
  const recognition::ProgrammaticOutcome outcomes[] = {
      recognition::ProgrammaticFailed{"capture-discarded", {}},
      recognition::ProgrammaticFailed::worker_error("could not reach the speech service: timed out"),
      recognition::ProgrammaticCancelled{},
  };
  const std::string codes[] = {"capture-discarded", "worker-error", "cancelled"};
  for (std::size_t i = 0; i < std::size(outcomes); ++i) {
    std::jthread controller([&, i] {
      auto request = requests.recv_timeout(2s);
      ASSERT_TRUE(request);
      auto& stop = std::get<programmatic::Stop>(std::get<recognition::ProgrammaticRequest>(*request));
      EXPECT_EQ(stop.dictation_id, 1u);
      EXPECT_EQ(stop.owner, "o");
      (void)std::move(stop.reply).send(outcomes[i]);
    });
    const auto reply = answer(session_action(DictationSessionAction::Finish), *shared);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 409 Conflict") << codes[i];
    EXPECT_EQ(body_of(reply), R"({"code":")" + codes[i] + R"("})");
  }
}

TEST(LiveDictations, DropEndedRemovesOnlyDictationsWhoseControllerClosedTheirLevels) {
  std::unordered_map<std::uint64_t, dictation::LiveDictation> entries;
  auto [ended_sender, ended] = base::channel<LevelEvent>(8);
  auto [live_sender, live] = base::channel<LevelEvent>(8);
  ASSERT_TRUE(ended_sender.try_send(LevelEvent{-1, -1}));
  ASSERT_TRUE(live_sender.try_send(LevelEvent{-30, -6}));
  entries.emplace(1, dictation::LiveDictation{"a", std::move(ended)});
  entries.emplace(2, dictation::LiveDictation{"b", std::move(live)});
  { auto gone = std::move(ended_sender); }
  dictation::drop_ended(entries);
  ASSERT_EQ(entries.size(), 1u);
  auto pending = entries.at(2).levels.try_recv();
  ASSERT_TRUE(pending) << "a live entry keeps its pending readings";
  EXPECT_EQ(pending->peak_db, -6);
}

TEST(LevelEvent, NumbersAreTheFloatsWidenedAndNonFiniteOnesAreNull) {
  const struct {
    LevelEvent level;
    const char* text;
  } cases[] = {
      {{-20.5f, -3.25f}, R"({"peak":-3.25,"rmsDb":-20.5})"},
      {{-120.0f, 0.2f}, R"({"peak":0.20000000298023224,"rmsDb":-120.0})"},
      {{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}, R"({"peak":null,"rmsDb":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::json::to_text(dictation::level_event(c.level), base::json::Style::compact), c.text);
}

}  // namespace
}  // namespace tavrin::local_api
