// The private connection between the supervising process and its window: both real ends over a
// socketpair in this process, the real dispatcher behind it, and a raw socket where a broken peer
// is needed.
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "link/answer_text.h"
#include "link/supervisor_link.h"
#include "link/window_protocol.h"
#include "desktop/window_calls.h"
#include "support/main_context.h"
#include "support/memory_secret_store.h"
#include "support/profiles.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;

// The condition is never true, so the main loop runs for the full time. It gives an answer that
// should not come the chance to come.
void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// Keeps what would have been shown on the desktop. The views are copied into strings, so the
// record does not depend on the message they came from.
struct RecordingNotifier final : Notifier {
  std::vector<std::pair<std::string, std::string>> shown;
  void notify(std::string_view title, std::string_view body) override { shown.emplace_back(title, body); }
};

// A stream socket keeps no message boundaries, which is why the frames on it carry their length.
// Each end is owned by its UniqueFd and closes with it.
std::pair<UniqueFd, UniqueFd> socket_pair() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Puts both ends of the connection and the real command dispatcher in one process and on one main
// loop. A test either calls connect() for two real ends, or serves one end and writes to the other
// by hand. Nothing moves between the ends unless the loop runs, so tests wait with spin_until.
class WindowConnectionTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::MemorySecretStore keyring;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Commands> commands;
  RecordingNotifier notifier;
  std::shared_ptr<Channel> supervisor;  // the supervising process's end
  std::optional<std::string> supervisor_closed;
  std::optional<SupervisorLink> window;  // the window's end
  bool window_closed = false;
  std::optional<Reply> held;  // the answer of a call of "hold", not given yet

  Dispatcher& dispatcher() { return commands->dispatcher(); }

  void SetUp() override {
    state = std::make_unique<AppState>(test::store_with(dir.path() / "runtimes.json", {"a", "b"}), test::fast_timings(),
                                       test::quiet_shell_env());
    commands = std::make_unique<Commands>(*state, keyring);
    // "hold" keeps its reply instead of giving it, so a test decides when, and after which end has
    // gone, the answer is made. There is room for one: a second call would replace the first
    // reply. "big" returns a string of kMaxFrame characters, which quotes and header then push
    // over the limit.
    dispatcher().add_async("hold", [this](const nlohmann::json&, Reply reply) { held = std::move(reply); });
    dispatcher().add("big", [](const nlohmann::json&) -> Result<Json> { return Json(std::string(kMaxFrame, 'x')); });
  }
  void TearDown() override {
    // The order matters. Both ends go first, because the supervisor's handlers call the
    // dispatcher, which belongs to commands. The commands hold a reference to the state, so the
    // state goes last.
    window.reset();
    supervisor.reset();
    commands.reset();
    state.reset();
  }

  // The supervising process's end on `fd`, serving calls as the application does.
  void serve(UniqueFd fd) {
    supervisor = std::make_shared<Channel>(
        std::move(fd), "window connection",
        Channel::Handlers{.on_message = [this](Message m) { serve_window_call(m, dispatcher(), notifier, supervisor); },
                          .on_closed = [this](const std::string& why) { supervisor_closed = why; }},
        ChannelLimits{.incoming = kMaxCallFrame, .outgoing = kMaxFrame});
    (void)supervisor->send(Json{{"type", "hello"}, {"protocol", kWindowProtocol}});  // as WindowProcess does
  }
  void connect() {
    // The supervising end is served first, so its hello is already under way when the window's end
    // is made. The handlers run later, from the main loop.
    auto [ours, theirs] = socket_pair();
    serve(std::move(ours));
    window.emplace(std::move(theirs), quiet_window());
  }
  // The window's end doing nothing on the supervisor's messages but noting that it closed.
  SupervisorLink::Handlers quiet_window() {
    return SupervisorLink::Handlers{.present = [](guint32, const std::string&) {},
                                    .open_link = [](const std::string&) {},
                                    .open_logs = [](const std::string&) {},
                                    .about = [] {},
                                    .ask_quit = [](std::size_t) {},
                                    .may_end = [] {},
                                    .closed = [this] { window_closed = true; },
                                    .other_protocol = [] {}};
  }

  // Sends the arguments as text, as a page does, and waits for the answer's text. The callback
  // writes a local without a lock, since the answer is read off the socket by this thread's loop.
  // A call left unanswered fails the test and gives the error "no answer".
  Result<std::string> through_link(const std::string& command, std::string_view args) {
    std::optional<Result<std::string>> answer;
    window->invoke(command, args, [&](const Result<std::string>& text) { answer = text; });
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); })) << command << " was not answered";
    return answer.value_or(fail("no answer"));
  }

  // The reference result for through_link: the same command straight to the dispatcher, its JSON
  // turned into text by answer_text so that both can be compared. Some commands answer from a
  // worker thread, so the mutex covers the write as well as each look at the answer.
  Result<std::string> direct(const std::string& command, const nlohmann::json& args) {
    std::mutex mutex;
    std::optional<Result<Json>> answer;
    dispatcher().dispatch(command, args, [&](Result<Json> result) {
      std::lock_guard lock(mutex);
      answer = std::move(result);
    });
    EXPECT_TRUE(spin_until([&] { std::lock_guard lock(mutex); return answer.has_value(); }));
    std::lock_guard lock(mutex);
    return answer->map([](const Json& json) { return answer_text(json); });
  }
};

TEST_F(WindowConnectionTest, EveryCommandIsAnsweredAsTheDispatcherAnswersIt) {
  connect();
  // Covers answers and errors alike, since both have to cross the connection unchanged. The last
  // two cases pass null and an array where commands take an object; they reach the link as "null"
  // and "[]".
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"list_runtimes", nlohmann::json::object()},                       // a table of records
      {"runtime_status", nlohmann::json::object()},
      {"get_settings", nlohmann::json::object()},
      {"parse_connect_code", {{"code", "tarvel:%%%"}}},                  // the decoder's error
      {"stop_runtime", {{"id", "nowhere"}}},                             // answered from a worker
      {"runtime_logs", {{"id", "a"}}},
      {"no_such_command", nlohmann::json::object()},
      {"list_runtimes", nullptr},
      {"list_runtimes", nlohmann::json::array()},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_EQ(through_link(command, args.dump()), direct(command, args)) << command << " " << args.dump();
  }
  // The equality above would also hold if both sides used plain JSON. The leading tilde, which no
  // JSON text starts with, shows that the list went out in the compact form.
  EXPECT_EQ(through_link("list_runtimes", "{}").value().substr(0, 2), "~[");
}

TEST_F(WindowConnectionTest, ANotificationFromThePageReachesTheDesktopNotifier) {
  connect();
  window->notify("Hello", "from the page");
  // A notification has no answer to wait for, so the test waits for its effect.
  ASSERT_TRUE(spin_until([&] { return !notifier.shown.empty(); }));
  EXPECT_EQ(notifier.shown, (std::vector<std::pair<std::string, std::string>>{{"Hello", "from the page"}}));
}

TEST_F(WindowConnectionTest, CallsInFlightWhenTheSupervisingProcessGoesAreAnsweredAndItsLateAnswerIsDropped) {
  connect();
  std::optional<Result<std::string>> answer;
  window->invoke("hold", "{}", [&](const Result<std::string>& text) { answer = text; });
  ASSERT_TRUE(spin_until([&] { return held.has_value(); }));
  // The reply is taken out before the supervising end is destroyed and called after it, as a slow
  // worker would do. It must cope with a channel that no longer exists.
  auto late = std::move(*held);
  supervisor.reset();
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, Result<std::string>(fail("the application has quit")));
  EXPECT_TRUE(window_closed);
  late(Json("too late"));
  spin_for(50ms);
  // Once the connection has ended, a new call gets the same error as those that were in flight,
  // instead of waiting for an answer that cannot come.
  EXPECT_EQ(through_link("list_runtimes", "{}"), Result<std::string>(fail("the application has quit")));
}

TEST_F(WindowConnectionTest, AnAnswerForAWindowThatHasGoneIsDropped) {
  connect();
  window->invoke("hold", "{}", [](const Result<std::string>&) {});
  ASSERT_TRUE(spin_until([&] { return held.has_value(); }));
  window.reset();
  // Here the channel object still exists but has noticed that its peer is gone. The late reply
  // then meets a closed channel, unlike in the test before, where the channel itself was
  // destroyed.
  ASSERT_TRUE(spin_until([&] { return supervisor_closed.has_value(); }));
  (*held)(Json("too late"));
  spin_for(50ms);
  EXPECT_FALSE(supervisor->open());
}

TEST_F(WindowConnectionTest, MessagesOverTheLimitAreRefusedWithTheReasonAndTheConnectionCarriesOn) {
  connect();
  // A call is bounded by what a page can mean, an answer by what a log needs.
  EXPECT_EQ(through_link("echo", std::string(kMaxCallFrame, ' ')),
            Result<std::string>(fail("the call is too large to send: a message of 524330 bytes is over the "
                                     "connection's limit of 512 KiB")));
  // The answer exceeds the limit by its quotes and header alone, too little to show after rounding
  // to one decimal, hence 64.0 MiB over 64.0 MiB. The caller gets this error in place of the
  // answer, so the call does not stay open.
  EXPECT_EQ(through_link("big", "{}"),
            Result<std::string>(fail("the answer is too large for the window: a message of 64.0 MiB is over the "
                                     "connection's limit of 64.0 MiB")));
  // Just fits: the padding is 100 bytes short of the limit, the JSON around it adds 10 and a
  // header with a one-digit id 51, which leaves 39 bytes to spare. The call after it shows that
  // the refusals did no lasting harm.
  EXPECT_TRUE(through_link("list_runtimes", R"({"pad":")" + std::string(kMaxCallFrame - 100, ' ') + "\"}").has_value());
  EXPECT_TRUE(through_link("list_runtimes", "{}").has_value());
}

// The window's end as a broken peer would write it.
class BrokenPeerTest : public WindowConnectionTest {
 protected:
  // The test's end of the socket, with no Channel on it, so any bytes can be sent. Incoming bytes
  // collect in the reader, which keeps a partial frame, or frames not yet asked for, from one call
  // of next_answer to the next.
  UniqueFd peer;
  FrameReader answers;

  void SetUp() override {
    WindowConnectionTest::SetUp();
    auto [ours, theirs] = socket_pair();
    serve(std::move(ours));
    peer = std::move(theirs);
  }
  void write_raw(std::string_view bytes) {
    // Blocks until the socket has taken all the bytes, so a stream larger than its buffer needs
    // another thread here while the main loop reads. MSG_NOSIGNAL turns a write to a closed peer
    // into an error instead of a signal that ends the process.
    ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Builds a frame by hand, so that its body may be anything at all. The length comes first in
  // four bytes, highest byte first, and does not count itself: "not json\n" is preceded by 00 00
  // 00 09.
  static std::string frame_of(std::string_view body) {
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((body.size() >> shift) & 0xff));
    return frame.append(body);
  }
  // The next answer; the hello before it is passed over.
  Message next_answer() {
    std::optional<Message> message;
    // Reading without blocking leaves the main loop free to run the supervising end, which has to
    // produce the answer. Each round takes what has arrived and then looks through the complete
    // frames.
    spin_until([&] {
      char chunk[4096];
      const ssize_t got = ::recv(peer.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) answers.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
      while (auto next = answers.next()) {
        if (next->has_value() && (*next)->header.at("type") == "answer") {
          message = std::move(**next);
          // Stops at the first answer and leaves later frames in the reader. Two answers that
          // arrive in one chunk are thus returned by two calls, the second without new bytes.
          break;
        }
      }
      return message.has_value();
    });
    // With no answer in time the message is empty and its header has no members, which callers can
    // test for.
    return message.value_or(Message{});
  }
};

// The frames have correct lengths and wrong contents, so the reader always knows where the next
// one starts. That is what allows a bad one to be skipped without losing the connection.
TEST_F(BrokenPeerTest, FramesThatAreNotMessagesAreSkippedWithALineAndTheNextOneIsServed) {
  testing::internal::CaptureStderr();
  write_raw(frame_of("not json\n"));
  write_raw(frame_of("{\"type\":\"invoke\",\"command\":\"list_runtimes\"}\n{}"));  // no id
  write_raw(frame_of("{\"type\":\"invoke\"}"));                                      // no end of header
  write_raw(frame_of("[1]\n"));
  write_raw(frame_of("{\"type\":\"invoke\",\"id\":7,\"command\":\"list_runtimes\"}\n{bad json"));
  write_raw(frame_of("{\"type\":\"invoke\",\"id\":8,\"command\":\"get_settings\"}\n{}"));
  const Message malformed = next_answer();
  const Message settings = next_answer();
  const std::string errors = testing::internal::GetCapturedStderr();
  // This call had a usable header and an id, so its broken payload is reported to the caller. The
  // four frames without a usable id have nobody to answer and leave a line each on standard error
  // instead.
  EXPECT_EQ(malformed.header, (Json{{"type", "answer"}, {"id", 7}, {"error", "malformed bridge message"}}));
  EXPECT_EQ(settings.header, (Json{{"type", "answer"}, {"id", 8}}));
  EXPECT_EQ(settings.payload, direct("get_settings", nlohmann::json::object()).value());
  EXPECT_EQ(errors,
            "window connection: skipped a message whose header is not a JSON object with a \"type\"\n"
            "window connection: skipped a call without an id\n"
            "window connection: skipped a message without the newline that ends its header\n"
            "window connection: skipped a message whose header is not a JSON object with a \"type\"\n");
  EXPECT_TRUE(supervisor->open());
}

// What a hostile page or a broken window can send: each is answered or skipped with a line, and
// the connection serves the next call.
TEST_F(BrokenPeerTest, HostileCallsAreAnsweredOrSkippedAndNeverEndTheSupervisingProcess) {
  // Nested 100,000 deep yet only 200,000 bytes long, so it passes the frame limit and has to be
  // stopped by the depth limit.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  std::string wide = "[";
  // Flat, but 40,000 values in about 120,000 bytes. Neither the size nor the depth limit catches
  // it; the limit on the number of values does.
  for (int i = 0; i < 40'000; ++i) wide += i == 0 ? "[]" : ",[]";
  wide += "]";
  // One level too many: the object is the first and the 64 arrays make it 65. The error is the
  // same as for the far deeper text above.
  const std::string deep_object = R"({"a":)" + std::string(64, '[') + std::string(64, ']') + "}";
  const struct {
    std::string header;
    std::string payload;
    Json answer;  // null: no answer, a line on standard error
  } cases[] = {
      {R"({"type":"invoke","id":"1","command":"list_runtimes"})", "{}", nullptr},
      {R"({"type":"invoke","id":-1,"command":"list_runtimes"})", "{}", nullptr},
      {R"({"type":"invoke","id":2,"command":5})", "{}", Json{{"type", "answer"}, {"id", 2}, {"error", "unknown command ``"}}},
      {R"({"type":"invoke","id":3,"command":"get_settings"})", deep,
       Json{{"type", "answer"}, {"id", 3}, {"error", "invalid args for command `get_settings`: nested deeper than 64 levels"}}},
      {R"({"type":"invoke","id":4,"command":"get_settings"})", deep_object,
       Json{{"type", "answer"}, {"id", 4}, {"error", "invalid args for command `get_settings`: nested deeper than 64 levels"}}},
      {R"({"type":"invoke","id":5,"command":"get_settings"})", wide,
       Json{{"type", "answer"}, {"id", 5}, {"error", "invalid args for command `get_settings`: more than 20000 values"}}},
      {R"({"type":"invoke","id":6,"command":"stop_runtime"})", R"({"id":["a"]})",
       Json{{"type", "answer"}, {"id", 6}, {"error", "invalid args `id` for command `stop_runtime`: expected a string"}}},
      {R"({"type":"invoke","id":7,"command":"list_runtimes","x":[[1]]})", "{}", nullptr},
      {R"({"type":"notify","title":1,"body":["x"]})", "", nullptr},
      {R"({"type":7})", "", nullptr},
  };
  testing::internal::CaptureStderr();
  std::string stream;
  for (const auto& c : cases) stream += frame_of(c.header + "\n" + c.payload);
  // A good call at the end of the stream. Its answer proves that everything before it was passed
  // without ending the connection.
  stream += frame_of(R"({"type":"invoke","id":99,"command":"get_settings"})" "\n{}");
  // More than the socket holds: written beside the main loop that reads it.
  std::thread writer([&] { write_raw(stream); });
  std::map<std::uint64_t, Json> expected;  // by id: the answers from a worker may come later
  for (const auto& c : cases) {
    if (!c.answer.is_null()) expected[c.answer["id"].get<std::uint64_t>()] = c.answer;
  }
  expected[99] = Json{{"type", "answer"}, {"id", 99}};
  std::map<std::uint64_t, Json> got;
  // Answers are gathered until there are as many as expected, here those to ids 2 to 6 and 99. An
  // empty message means that the wait ran out; the loop then ends and the comparison below shows
  // which ids are missing.
  while (got.size() < expected.size()) {
    const Message answer = next_answer();
    if (!answer.header.contains("id")) break;
    got[answer.header["id"].get<std::uint64_t>()] = answer.header;
  }
  writer.join();
  EXPECT_EQ(got, expected);
  const std::string errors = testing::internal::GetCapturedStderr();
  // The first two lines belong to the ids "1" and -1, the third to the call with a nested array in
  // its header, the fourth to the type 7. Calls with a usable id got an answer and no line.
  EXPECT_EQ(errors,
            "window connection: skipped a call without an id\n"
            "window connection: skipped a call without an id\n"
            "window connection: skipped a message whose header is not a JSON object with a \"type\"\n"
            "window connection: skipped a message whose header is not a JSON object with a \"type\"\n");
  // The notification whose title and body have the wrong types is still shown, with both read as
  // empty text.
  EXPECT_EQ(notifier.shown, (std::vector<std::pair<std::string, std::string>>{{"", ""}}));
  EXPECT_TRUE(supervisor->open());
}

// A handler that throws on a member of the wrong type (as reading {"open":"x"} for a boolean does)
// loses that message alone: nothing unwinds into the main loop.
TEST(ChannelTest, AMessageWhoseHandlerThrowsIsSkippedWithALineAndTheNextIsHandedOver) {
  auto [ours, theirs] = socket_pair();
  std::vector<bool> opens;
  // JSON's value() gives the default when a member is missing but throws when it has another type.
  // For "x" the exception leaves the handler before anything is recorded.
  Channel reader(std::move(ours), "window connection",
                 Channel::Handlers{.on_message = [&](Message m) { opens.push_back(m.header.value("open", false)); },
                                   .on_closed = [](const std::string&) {}});
  Channel writer(std::move(theirs), "peer", Channel::Handlers{.on_message = [](Message) {}, .on_closed = [](const std::string&) {}});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(writer.send(Json{{"type", "editing"}, {"open", "x"}}));
  ASSERT_TRUE(writer.send(Json{{"type", "editing"}, {"open", true}}));
  ASSERT_TRUE(spin_until([&] { return !opens.empty(); }));
  const std::string errors = testing::internal::GetCapturedStderr();
  // A single true: the first message left no entry and the second arrived as usual, over the same
  // connection.
  EXPECT_EQ(opens, std::vector<bool>{true});
  EXPECT_EQ(errors.rfind("window connection: skipped a message of type \"editing\": ", 0), 0u) << errors;
  EXPECT_TRUE(reader.open());
}

TEST_F(BrokenPeerTest, ALengthOverTheLimitClosesTheConnection) {
  testing::internal::CaptureStderr();
  // The four bytes are the largest length that fits, 4,294,967,295, or 4096.0 MiB after rounding.
  // Unlike bad contents, a bad length leaves no way to find the next frame, so closing is the one
  // way out, and the bytes behind it are not read as a message.
  write_raw(std::string("\xff\xff\xff\xff", 4) + "whatever follows");
  ASSERT_TRUE(spin_until([&] { return supervisor_closed.has_value(); }));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(*supervisor_closed, "a message of 4096.0 MiB is over the connection's limit of 512 KiB");
  EXPECT_EQ(errors, "window connection: " + *supervisor_closed + "; closing the connection\n");
  char chunk[256];
  ssize_t got = 0;
  // This read blocks and the main loop does not run meanwhile, so it may come only after the close
  // has been reported. It drains what was sent earlier until 0 marks the end of the stream.
  while ((got = ::recv(peer.get(), chunk, sizeof chunk, 0)) > 0) {
  }  // the hello before the end
  EXPECT_EQ(got, 0) << "the peer sees the end of the connection";
}

// The supervising process's end as a broken peer would write it, seen by the window.
TEST_F(WindowConnectionTest, TheWindowSkipsWhatItCannotUseAndALengthOverTheLimitEndsItsCallsInFlight) {
  auto [ours, theirs] = socket_pair();
  // The test holds the supervising end as a bare socket. No channel serves it, so the call made
  // below stays in flight until the connection ends.
  UniqueFd peer = std::move(ours);
  std::vector<std::pair<guint32, std::string>> presents;
  auto handlers = quiet_window();
  handlers.present = [&](guint32 time, const std::string& token) { presents.emplace_back(time, token); };
  window.emplace(std::move(theirs), std::move(handlers));
  std::optional<Result<std::string>> answer;
  window->invoke("list_runtimes", "{}", [&](const Result<std::string>& text) { answer = text; });
  const auto send = [&](std::string_view bytes) {
    ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  };
  testing::internal::CaptureStderr();
  send(encode_frame(Json{{"type", "hello"}, {"protocol", kWindowProtocol}}).value());
  send(encode_frame(Json{{"type", "answer"}, {"id", 99}}, "[]").value());
  send(encode_frame(Json{{"type", "unheard_of"}}).value());
  send(encode_frame(Json{{"type", "present"}, {"time", 42}, {"token", "launcher_TIME42"}}).value());
  // Members of the wrong type do not lose this message: the window is still presented, with 0 for
  // the time and an empty token.
  send(encode_frame(Json{{"type", "present"}, {"time", "soon"}, {"token", 7}}).value());
  ASSERT_TRUE(spin_until([&] { return presents.size() == 2; }));
  // By now an answer with id 99 has arrived and been dropped. It must not have been taken for the
  // answer to the call that is waiting.
  EXPECT_FALSE(answer.has_value());
  // A length of 0x10000000 is 256 MiB, over the 64 MiB that the window accepts. The length alone
  // is enough for the refusal; no body needs to follow.
  send(std::string("\x10\x00\x00\x00", 4));
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(presents, (std::vector<std::pair<guint32, std::string>>{{42, "launcher_TIME42"}, {0, ""}}));
  EXPECT_EQ(*answer, Result<std::string>(fail("the application has quit")));
  EXPECT_TRUE(window_closed);
  EXPECT_EQ(errors,
            "supervisor connection: skipped an answer to no call in flight\n"
            "supervisor connection: skipped a message of unknown type \"unheard_of\"\n"
            "supervisor connection: a message of 256.0 MiB is over the connection's limit of 64.0 MiB; closing the "
            "connection\n");
}

// The window's end against a supervising process of another version, or of one from before the
// handshake: the window hears it from the first message, says so once, and makes no more calls.
TEST_F(WindowConnectionTest, AWindowSaysHelloAnswersPingsAndMakesNoCallsToASupervisorOfAnotherVersion) {
  // Each case gives the messages sent before the ping. In the last one the hello names the right
  // version but comes second, and the window judges by the first message, so it still counts as
  // another version.
  const struct {
    const char* case_name;
    std::vector<Json> first;
    bool other;
  } cases[] = {
      {"this version", {Json{{"type", "hello"}, {"protocol", kWindowProtocol}}}, false},
      {"a later version", {Json{{"type", "hello"}, {"protocol", kWindowProtocol + 1}}}, true},
      {"a version that is not a number", {Json{{"type", "hello"}, {"protocol", "1"}}}, true},
      {"before the handshake", {Json{{"type", "present"}, {"time", 1}}, Json{{"type", "hello"}, {"protocol", kWindowProtocol}}}, true},
  };
  for (const auto& c : cases) {
    auto [ours, theirs] = socket_pair();
    int told = 0;
    auto handlers = quiet_window();
    handlers.other_protocol = [&] { ++told; };
    window.emplace(std::move(theirs), std::move(handlers));
    std::vector<Message> heard;
    Channel peer(std::move(ours), "peer",
                 Channel::Handlers{.on_message = [&](Message m) { heard.push_back(std::move(m)); },
                                   .on_closed = [](const std::string&) {}});
    for (const auto& message : c.first) ASSERT_TRUE(peer.send(message));
    // The ping follows the greeting in each case, so its pong shows that a window facing another
    // version stays responsive. The number is sent back unchanged.
    ASSERT_TRUE(peer.send(Json{{"type", "ping"}, {"n", 7}}));
    ASSERT_TRUE(spin_until([&] { return heard.size() == 2; })) << c.case_name;
    EXPECT_EQ(heard[0].header, (Json{{"type", "hello"}, {"protocol", kWindowProtocol}})) << c.case_name;
    EXPECT_EQ(heard[1].header, (Json{{"type", "pong"}, {"n", 7}})) << c.case_name;
    std::optional<Result<std::string>> answer;
    window->invoke("list_runtimes", "{}", [&](const Result<std::string>& text) { answer = text; });
    // Time for an invoke to reach the peer if one was sent. Without it the count of two messages
    // below would prove nothing.
    spin_for(50ms);
    EXPECT_EQ(told, c.other ? 1 : 0) << c.case_name;
    if (c.other) {
      EXPECT_EQ(answer.value_or(fail("no answer")), Result<std::string>(fail(SupervisorLink::kRestartToUpdate)))
          << c.case_name;
      EXPECT_EQ(heard.size(), 2u) << "no call is sent: " << c.case_name;
    } else {
      // The peer hears the call and does not answer it, so no answer may be there yet; the third
      // message is the call itself.
      EXPECT_FALSE(answer.has_value()) << c.case_name;
      ASSERT_EQ(heard.size(), 3u) << c.case_name;
      EXPECT_EQ(heard[2].header.value("type", ""), "invoke");
    }
    // The window's handlers refer to told, and its open call refers to answer, both of which end
    // with this round. Its end therefore has to go first, or the peer's closing could reach
    // variables that no longer exist.
    window.reset();
  }
}

TEST(FrameReaderTest, FramesSplitAtEveryByteArriveWhole) {
  // The second frame has no payload and comes directly behind the first, so the reader must also
  // stop at the right byte between them.
  const std::string bytes = encode_frame(Json{{"type", "answer"}, {"id", 1}}, "~[[\"id\"],[\"a\"]]").value() +
                            encode_frame(Json{{"type", "present"}, {"time", 5}}).value();
  FrameReader reader;
  std::vector<Message> messages;
  for (char byte : bytes) {
    // One byte per feed cuts the length, the header and the payload at every possible place. The
    // reader must give nothing until a frame is complete, and each frame once.
    reader.feed(std::string_view(&byte, 1));
    while (auto next = reader.next()) messages.push_back(next->value());
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].payload, "~[[\"id\"],[\"a\"]]");
  EXPECT_EQ(messages[1].header, (Json{{"type", "present"}, {"time", 5}}));
  EXPECT_EQ(messages[1].payload, "");
}

}  // namespace
}  // namespace reduri
