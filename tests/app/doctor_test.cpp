/*
 * Tests the checks that tell a user whether a runtime can work: stored credential, engine program,
 * reachable service, sign-in, workspace folder, shared login file and agent version. The parts
 * that parse text or addresses are tested with tables of input and expected result, and the checks
 * as a whole against a temporary world of scripts, folders and loopback sockets. The order of the
 * checks is part of the contract, since many tests pick one by its index. The last tests go
 * through the runtime_doctor command, which takes the profile and secrets from storage and adds
 * checks of its own.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/agent_version.h"
#include "app/doctor.h"
#include "app/doctor_command.h"
#include "app/reachability.h"
#include "app/shared_login.h"
#include "os/unique_fd.h"
#include "support/call.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/memory_secret_store.h"
#include "support/profiles.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;
using test::write_script;

// The login shell is the only source of API keys in these tests.
const bool kNoOwnApiKeys = [] {
  // Runs while the program's globals are initialised, before any test has started a thread that
  // might read the environment. A key exported by the developer's shell would otherwise turn
  // expected failures into passes.
  for (const char* key : {"XAI_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY"}) ::unsetenv(key);
  return true;
}();

// First in the file: it changes our environment while no other thread of the test runs.
TEST(HomeFolder, IsHomeElseUserProfile) {
  test::ScopedEnv env;
  env.set("USERPROFILE", "/profile").set("HOME", "/home/x");
  EXPECT_EQ(home_folder(), "/home/x");
  // The byte 0xff cannot occur in UTF-8, so this HOME counts as unusable and the lookup falls
  // through to USERPROFILE, just as it does when HOME is not set.
  env.set("HOME", "/home/\xff");
  EXPECT_EQ(home_folder(), "/profile");
  env.clear("HOME");
  EXPECT_EQ(home_folder(), "/profile");
  env.clear("USERPROFILE");
  EXPECT_EQ(home_folder(), std::nullopt);
}

// Expected together with a passing check: an agent that runs but does not state its version is not
// treated as an error.
constexpr std::string_view kCouldNotRead = "could not read `tarvel-agent --version` (an older build?)";
constexpr std::string_view kAgentLabel = "Reduri (tarvel-agent)";

// A listening TCP socket on a loopback address with a port of the system's choosing.
struct Listener {
  // Owns the socket: the port stops listening when the Listener is destroyed.
  UniqueFd fd;
  std::uint16_t port = 0;
};

// The address is zeroed and its port left at 0, which makes bind choose a free one; getsockname
// then reads back which it was. Failures are reported with EXPECT, because ASSERT can only be used
// in functions that return nothing.
Listener listen_on(int family, int backlog = 16) {
  Listener listener{UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  sockaddr_storage address{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    size = sizeof(sockaddr_in6);
  }
  EXPECT_EQ(::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::listen(listener.fd.get(), backlog), 0);
  EXPECT_EQ(::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  // The port is in network byte order in both address types and is converted here, so callers can
  // print it and put it in a URL.
  listener.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return listener;
}

// A loopback port that nothing listens on: bound once, then released.
std::uint16_t closed_port() { return listen_on(AF_INET).port; }

// Builds an address of the kind a resolver returns, which lets tests hand connect_first a list in
// an order of their choosing.
SocketAddress loopback(int family, std::uint16_t port) {
  SocketAddress result;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&result.address);
    *in = sockaddr_in{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    result.size = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    result.size = sizeof(sockaddr_in6);
  }
  return result;
}

// A temporary world for the checks: a login shell that reports `bin` as its PATH and the keys it is
// given, a folder for an agent beside the executable, and a home folder.
class DoctorTest : public ::testing::Test {
 protected:
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path exe() const { return dir_.path() / "exe"; }
  fs::path home() const { return dir_.path() / "home"; }

  // Each call writes the login-shell script again and makes a new ShellEnv, so keys given to one
  // call do not carry over into the next. Tests that need several runs with the same shell keep
  // the returned options.
  DoctorOptions options(const std::map<std::string, std::string>& shell_keys = {}) {
    fs::create_directories(bin());
    // A key that was not given is printed as an empty value, not left out.
    auto key = [&](const char* name) { return shell_keys.contains(name) ? shell_keys.at(name) : ""; };
    // The greeting stands for whatever a user's startup files print. The real report follows it,
    // with a byte of value 1 before each field, so the reader has to pass over the greeting to
    // find the PATH.
    write_script(dir_.path() / "login-shell",
                 fmt::format(R"(echo "Welcome back"; printf '\001PATH=%s\001XAI_API_KEY=%s\001OPENAI_API_KEY=%s\001ANTHROPIC_API_KEY=%s\001AGENT_BIN=\001' "{}" "{}" "{}" "{}")",
                             bin().string(), key("XAI_API_KEY"), key("OPENAI_API_KEY"), key("ANTHROPIC_API_KEY")));
    auto shell_env = std::make_shared<ShellEnv>(
        ShellEnvOptions{.shell = (dir_.path() / "login-shell").string(), .wait = 5s, .exe_dir = exe().string()});
    return DoctorOptions{.shell_env = shell_env, .agent_program = "tarvel-agent", .home = home().string(),
                         .connect_limit = 4s, .version_limit = 10s};
  }

  // Its board is a loopback port that nothing listens on.
  Runtime profile(std::string engine = "claude") const {
    // A refused connection on loopback fails at once and needs no network, so tests of the other
    // checks are not held up by the reachability one.
    Runtime rt = test::profile("rt1");
    rt.engine = std::move(engine);
    rt.base_url = fmt::format("http://127.0.0.1:{}", closed_port_);
    return rt;
  }

  void agent_prints(std::string_view body) { write_script(exe() / "tarvel-agent", body); }

  // A check that was not produced gives nullopt, so a test can compare with an expected Check or
  // with its absence in the same way.
  static std::optional<Check> find(const std::vector<Check>& checks, std::string_view label) {
    for (const auto& check : checks) {
      if (check.label == label) return check;
    }
    return std::nullopt;
  }

  static std::vector<std::string> labels(const std::vector<Check>& checks) {
    std::vector<std::string> result;
    for (const auto& check : checks) result.push_back(check.label);
    return result;
  }

  TempDir dir_;
  std::uint16_t closed_port_ = closed_port();
};

TEST_F(DoctorTest, ProducesTheChecksInOrderAndTheOptionalOnesOnlyWhenTheyApply) {
  agent_prints("echo tarvel-agent 0.2.0");
  // Names another runtime, which brings up the shared login check. Setting the same id on the
  // profile below makes that check disappear again, while use_cwd brings in the workspace one.
  write_file(home() / ".tarvel" / "agent.toml", "runtime_id = \"someone-else\"\n");
  Runtime rt = profile();
  EXPECT_EQ(labels(run_checks(rt, {}, options())),
            (std::vector<std::string>{"Credential stored", "Claude CLI found", "Tarvel reachable", "Claude sign-in",
                                      "Shared login file", std::string(kAgentLabel)}));
  rt.use_cwd = true;
  rt.runtime_id = "someone-else";
  // The agent check is listed even when there is no agent: a missing program changes its result,
  // not its presence.
  fs::remove(exe() / "tarvel-agent");
  EXPECT_EQ(labels(run_checks(rt, {}, options())),
            (std::vector<std::string>{"Credential stored", "Claude CLI found", "Tarvel reachable", "Claude sign-in",
                                      "Workspace folder", std::string(kAgentLabel)}));
}

// A value under 8 characters is not masked in the history, wherever the run gets it from: the
// checks say so, naming it.
TEST_F(DoctorTest, ASecretTooShortToMaskIsNamedWhereverItComesFrom) {
  test::ScopedEnv env;
  // A value in this process's own environment counts as well, so the four names are cleared to
  // leave the stored secrets and the login shell as the only sources.
  env.clear("RUNNER_AUTH_TOKEN").clear("ANTHROPIC_API_KEY").clear("OPENAI_API_KEY").clear("XAI_API_KEY");
  // A key of four characters. It matters only when no OpenAI key is stored: the first two cases
  // store a long one and are not warned about it, the third stores none and is.
  auto shell = options({{"OPENAI_API_KEY", "sk-1"}}).shell_env;
  struct Case {
    Secrets stored;
    std::optional<std::string> detail;
  } cases[] = {
      {{.credential = "long-enough-1", .anthropic_api_key = "", .openai_api_key = "sk-long-enough", .xai_api_key = ""},
       std::nullopt},
      {{.credential = "x", .anthropic_api_key = "", .openai_api_key = "sk-long-enough", .xai_api_key = ""},
       "RUNNER_AUTH_TOKEN is shorter than 8 characters: too short to be kept out of the history"},
      {{.credential = "long-enough-1", .anthropic_api_key = "", .openai_api_key = "", .xai_api_key = "1234567"},
       "OPENAI_API_KEY, XAI_API_KEY are shorter than 8 characters: too short to be kept out of the history"},
  };
  // In the third case the stored xAI key has 7 characters, one below the limit, and the shell's
  // OpenAI key is short too, so both names appear and the sentence turns to the plural.
  for (const auto& [stored, detail] : cases) {
    auto check = short_secret_check(stored, *shell);
    ASSERT_EQ(check.has_value(), detail.has_value()) << stored.credential;
    if (!check) continue;
    EXPECT_EQ(check->label, "Secrets kept out of the history");
    EXPECT_FALSE(check->ok);
    EXPECT_EQ(check->detail, *detail);
  }
  env.set("ANTHROPIC_API_KEY", "abc");  // this process's own environment
  auto own = short_secret_check({.credential = "long-enough-1", .anthropic_api_key = "", .openai_api_key = "sk-long-enough", .xai_api_key = ""}, *shell);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->detail, "ANTHROPIC_API_KEY is shorter than 8 characters: too short to be kept out of the history");
}

TEST_F(DoctorTest, CredentialCheckSaysWhereItIsOrHowToGetIt) {
  // The checks are told only whether a secret is stored, not its value.
  auto checks = run_checks(profile(), {.credential = true}, options());
  EXPECT_EQ(checks[0], (Check{"Credential stored", true, "in the OS keychain"}));
  checks = run_checks(profile(), {}, options());
  EXPECT_EQ(checks[0], (Check{"Credential stored", false, "missing — paste a connect code to store it"}));
}

TEST_F(DoctorTest, EngineProgramIsLookedUpOnTheLoginShellsPath) {
  write_script(bin() / "claude", "exit 0");
  // On the PATH but without execute permission, which must give the same result as the grok of the
  // last case, which does not exist at all.
  write_file(bin() / "codex", "not executable: a launch could not run it");
  auto shell = options();
  EXPECT_EQ(run_checks(profile("claude"), {}, shell)[1], (Check{"Claude CLI found", true, (bin() / "claude").string()}));
  EXPECT_EQ(run_checks(profile("codex"), {}, shell)[1],
            (Check{"Codex CLI found", false,
                   "`codex` not on PATH (GUI apps see a minimal PATH — install it or set an explicit binary path in settings)"}));
  EXPECT_EQ(run_checks(profile("grok"), {}, shell)[1],
            (Check{"Grok CLI found", false,
                   "`grok` not on PATH (GUI apps see a minimal PATH — install it or set an explicit binary path in settings)"}));
}

TEST_F(DoctorTest, AConfiguredProgramIsTrimmedAndAPathIsNotSearched) {
  write_script(bin() / "my-grok", "exit 0");
  write_script(dir_.path() / "tools" / "grok", "exit 0");
  Runtime rt = profile("grok");
  // Spaces and the tab around the setting are dropped, and the remaining bare name is looked up on
  // the PATH.
  rt.grok_binary = "  my-grok\t";
  EXPECT_EQ(run_checks(rt, {}, options())[1], (Check{"Grok CLI found", true, (bin() / "my-grok").string()}));
  rt.grok_binary = fmt::format(" {} ", (dir_.path() / "tools" / "grok").string());
  EXPECT_EQ(run_checks(rt, {}, options())[1].detail, (dir_.path() / "tools" / "grok").string());
  // A setting with a slash is taken as a path. It does not exist, and the program of the same name
  // in bin must not be used in its place.
  rt.grok_binary = (dir_.path() / "elsewhere" / "my-grok").string();  // the same name is on PATH
  auto check = run_checks(rt, {}, options())[1];
  EXPECT_FALSE(check.ok);
  EXPECT_TRUE(check.detail.starts_with(fmt::format("`{}` not on PATH", rt.grok_binary))) << check.detail;
}

TEST(Which, SkipsEmptyPartsFoldersAndWhatCannotBeRun) {
  TempDir dir;
  fs::create_directories(dir.path() / "a" / "tool");  // a folder of that name is not the program
  write_file(dir.path() / "c" / "tool", "");          // nor is a file that cannot be executed
  write_script(dir.path() / "b" / "tool", "exit 0");
  // The search passes two empty parts, a folder that is missing, a/ where tool is itself a folder,
  // and c where it cannot be executed, before it finds the one in b.
  std::string path = fmt::format("::{}:{}/:{}:{}", (dir.path() / "missing").string(), (dir.path() / "a").string(),
                                 (dir.path() / "c").string(), (dir.path() / "b").string());
  EXPECT_EQ(which("tool", path), (dir.path() / "b" / "tool").string());
  // A name that contains a slash is not searched for, but it has to be a file that can be executed
  // all the same.
  EXPECT_EQ(which((dir.path() / "c" / "tool").string(), path), std::nullopt);
  EXPECT_EQ(which("other", path), std::nullopt);
  EXPECT_EQ(which((dir.path() / "a" / "tool").string(), path), std::nullopt);
}

TEST_F(DoctorTest, SignInDependsOnTheEngineAndOnKeysStoredOrInTheLoginShell) {
  struct Case {
    std::string engine;
    SecretStatus stored;
    std::map<std::string, std::string> shell_keys;
    Check expected;
  };
  // Claude and Codex pass without a key, as they can use their own login; a key only changes the
  // text. Grok has no such login and fails without one. A key counts whether it is stored or comes
  // from the login shell, and keys that belong to other engines are ignored.
  const std::vector<Case> cases = {
      {"claude", {}, {}, {"Claude sign-in", true, "uses your `claude` login on this machine (run `claude` → `/login`)"}},
      {"claude", {.anthropic_api_key = true}, {}, {"Claude sign-in", true, "ANTHROPIC_API_KEY detected"}},
      {"claude", {}, {{"ANTHROPIC_API_KEY", "sk-a"}}, {"Claude sign-in", true, "ANTHROPIC_API_KEY detected"}},
      {"claude", {.openai_api_key = true}, {{"XAI_API_KEY", "x"}}, {"Claude sign-in", true, "uses your `claude` login on this machine (run `claude` → `/login`)"}},
      {"codex", {}, {}, {"Codex sign-in", true, "uses your `codex login` session on this machine (or set OPENAI_API_KEY)"}},
      {"codex", {.openai_api_key = true}, {}, {"Codex sign-in", true, "OPENAI_API_KEY detected"}},
      {"codex", {}, {{"OPENAI_API_KEY", "sk-o"}}, {"Codex sign-in", true, "OPENAI_API_KEY detected"}},
      {"grok", {.anthropic_api_key = true, .openai_api_key = true}, {}, {"xAI API key set", false, "Grok needs your xAI key — add it in Advanced settings → BYOK, or export XAI_API_KEY in your shell"}},
      {"grok", {.xai_api_key = true}, {}, {"xAI API key set", true, "available — Grok is bring-your-own-key"}},
      {"grok", {}, {{"XAI_API_KEY", "xai-1"}}, {"xAI API key set", true, "available — Grok is bring-your-own-key"}},
  };
  for (const auto& c : cases) {
    // Index 3 is the sign-in check, after credential, program and reachability.
    EXPECT_EQ(run_checks(profile(c.engine), c.stored, options(c.shell_keys))[3], c.expected) << c.engine;
  }
}

TEST(ServiceAddress, ComesFromTheBaseUrlAsItStands) {
  struct Case {
    std::string base_url;
    Result<ServiceAddress> expected;
  };
  const std::vector<Case> cases = {
      {"http://localhost:8000/api/v1", ServiceAddress{"localhost", 8000}},
      {"https://board.invalid", ServiceAddress{"board.invalid", 443}},
      {"http://board.invalid/", ServiceAddress{"board.invalid", 80}},
      {"HTTP://board.invalid", ServiceAddress{"board.invalid", 443}},
      {"ftp://board.invalid", ServiceAddress{"board.invalid", 443}},
      {"https://board.invalid:abc/x", ServiceAddress{"board.invalid", 443}},
      {"http://board.invalid:/x", ServiceAddress{"board.invalid", 80}},
      {"http://board.invalid:+8080", ServiceAddress{"board.invalid", 8080}},
      {"http://board.invalid:65536", ServiceAddress{"board.invalid", 80}},
      {"http://board.invalid:-1", ServiceAddress{"board.invalid", 80}},
      {"http://user@a:b:9000", ServiceAddress{"a:b", 9000}},
      {"http://user:pw@example.com/", ServiceAddress{"example.com", 80}},
      {"https://user:pw@example.com:8443/", ServiceAddress{"example.com", 8443}},
      {"https://a@b@example.com", ServiceAddress{"example.com", 443}},
      {"https://example.com?x=1", ServiceAddress{"example.com", 443}},
      {"https://example.com:8443?x=1:2", ServiceAddress{"example.com", 8443}},
      {"https://example.com#top:1", ServiceAddress{"example.com", 443}},
      {"https://example.com/a@b:1", ServiceAddress{"example.com", 443}},
      {"https://[::1]:8443/x", ServiceAddress{"[::1]", 8443}},
      {"https://[::1]", ServiceAddress{"[::1]", 443}},
      {"http://[::1]/x", ServiceAddress{"[::1]", 80}},
      {"http://[fe80::1%25eth0]:", ServiceAddress{"[fe80::1%25eth0]", 80}},
      {"https://[::1]:abc", ServiceAddress{"[::1]", 443}},
      {"https://[::1", ServiceAddress{"[::1", 443}},
      {"https://[1]:8::1]:8442/x", ServiceAddress{"[1]", 443}},
      {"https://[::1]x:80", ServiceAddress{"[::1]x:80", 443}},
      {"host:9000/x", ServiceAddress{"host", 9000}},
      {" http://board.invalid", ServiceAddress{"board.invalid", 443}},  // the scheme is " http"
      {"http:///path", fail("no host in base URL")},
      {"", fail("no host in base URL")},
      {"/only/a/path", fail("no host in base URL")},
      {"http://user@/x", fail("no host in base URL")},
      {"http://:8080/", fail("no host in base URL")},
      {"https://?x=1", fail("no host in base URL")},
  };
  for (const auto& c : cases) EXPECT_EQ(service_address(c.base_url), c.expected) << c.base_url;
}

TEST(Reachability, ConnectsToAListeningServiceAndNamesWhatFailed) {
  Listener v4 = listen_on(AF_INET);
  // The listener never calls accept. The kernel completes the connection out of the backlog, and
  // that is all the check needs.
  EXPECT_EQ(reachability_check(fmt::format("http://127.0.0.1:{}/api", v4.port), 4s),
            (Check{"Tarvel reachable", true, fmt::format("connected to 127.0.0.1:{}", v4.port)}));
  EXPECT_EQ(reachability_check(fmt::format("http://localhost:{}", v4.port), 4s).detail,
            fmt::format("connected to localhost:{}", v4.port));
  Listener v6 = listen_on(AF_INET6);
  // An https address passes against a bare socket, so the check ends once the TCP connection
  // stands and attempts no TLS handshake.
  EXPECT_EQ(reachability_check(fmt::format("https://[::1]:{}", v6.port), 4s).detail,
            fmt::format("connected to [::1]:{}", v6.port));

  std::uint16_t closed = closed_port();
  EXPECT_EQ(reachability_check(fmt::format("http://127.0.0.1:{}", closed), 4s),
            (Check{"Tarvel reachable", false,
                   fmt::format("cannot reach 127.0.0.1:{}: Connection refused (os error 111)", closed)}));
  // The top-level name "invalid" is reserved and never resolves. Only the beginning of the message
  // is compared, since the reason depends on the system's resolver.
  auto unknown = reachability_check("https://board.invalid/api", 4s);
  EXPECT_FALSE(unknown.ok);
  EXPECT_TRUE(unknown.detail.starts_with("could not resolve board.invalid: ")) << unknown.detail;
  EXPECT_EQ(reachability_check("https:///api", 4s), (Check{"Tarvel reachable", false, "no host in base URL"}));
}

TEST(Reachability, TriesEveryAddressInOrderAndReportsTheFirstThatAnswers) {
  Listener v4 = listen_on(AF_INET);
  Listener v6 = listen_on(AF_INET6);
  std::uint16_t closed = closed_port();
  // As a resolver answers for a name that has both an IPv6 and an IPv4 address.
  std::vector<SocketAddress> refused_then_v4 = {loopback(AF_INET6, closed), loopback(AF_INET, v4.port)};
  // The result is an errno value, with 0 for success. The refused IPv6 address must not end the
  // attempt while an IPv4 address is still to be tried.
  EXPECT_EQ(connect_first(refused_then_v4, 4s), 0);
  ASSERT_EQ(::fcntl(v4.fd.get(), F_SETFL, O_NONBLOCK), 0);  // an attempt that went elsewhere must not hang here
  UniqueFd accepted(::accept4(v4.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_GE(accepted.get(), 0) << "the IPv4 address was not reached";
  std::vector<SocketAddress> v6_first = {loopback(AF_INET6, v6.port), loopback(AF_INET, closed)};
  EXPECT_EQ(connect_first(v6_first, 4s), 0);
  // With nothing left to try, the refusal is what gets reported. An empty list has no error of its
  // own and is reported as a timeout.
  std::vector<SocketAddress> all_refused = {loopback(AF_INET6, closed), loopback(AF_INET, closed)};
  EXPECT_EQ(connect_first(all_refused, 4s), ECONNREFUSED);
  EXPECT_EQ(connect_first({}, 4s), ETIMEDOUT);
}

TEST(Reachability, AServiceThatNeverAnswersTimesOutAtTheLimit) {
  // A full backlog: the kernel drops further connection requests unanswered.
  Listener full = listen_on(AF_INET, 0);
  // Keeps the clients open until the check is over. Closing them would free places in the backlog
  // and let the connection through.
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that find the backlog full would otherwise hang here.
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    SocketAddress to = loopback(AF_INET, full.port);
    ::connect(client.get(), reinterpret_cast<const sockaddr*>(&to.address), to.size);
    queued.push_back(std::move(client));
  }
  // Gives the kernel time to fill the backlog before the check joins in.
  std::this_thread::sleep_for(100ms);
  // The limit of 300 ms is far below the kernel's own connect timeout, so the error reported here
  // comes from the limit running out.
  EXPECT_EQ(reachability_check(fmt::format("http://127.0.0.1:{}", full.port), 300ms),
            (Check{"Tarvel reachable", false,
                   fmt::format("cannot reach 127.0.0.1:{}: Connection timed out (os error 110)", full.port)}));
}

// A resolver that does not answer (a dead name server) holds the check no longer than its limit.
TEST(Reachability, ANameLookupThatNeverAnswersEndsAtTheLimit) {
  auto released = std::make_shared<std::promise<void>>();
  std::shared_future<void> release = released->get_future().share();
  // Holds its own copy of the shared future, since the lookup can still be waiting when the check
  // has given up on it.
  Resolver silent = [release](const ServiceAddress&) -> Result<std::vector<SocketAddress>> {
    release.wait();
    return fail("released");
  };
  EXPECT_EQ(reachability_check("https://board.example/api", 300ms, silent),
            (Check{"Tarvel reachable", false, "could not resolve board.example: no answer within 0.3 s"}));
  // Lets the lookup that the check left behind come to its end.
  released->set_value();
}

TEST_F(DoctorTest, WorkspaceFolderMustBeAGitCheckoutWhenTheAgentRunsInIt) {
  // Two forms of a checkout: a plain repository has a .git folder, while in a git worktree .git is
  // a file that points elsewhere. Both must be accepted.
  fs::create_directories(dir_.path() / "repo" / ".git");
  write_file(dir_.path() / "worktree" / ".git", "gitdir: elsewhere\n");
  fs::create_directories(dir_.path() / "plain");
  write_file(dir_.path() / "a-file", "");
  fs::create_directory_symlink(dir_.path() / "repo", dir_.path() / "link");
  auto at = [&](const char* name) { return (dir_.path() / name).string(); };
  struct Case {
    std::string workdir_root;
    Check expected;
  };
  // A setting of blanks only counts as not set, and blanks around a path are dropped, as the
  // detail text shows. A file is reported like a missing folder. A link to a repository is
  // followed, but the text keeps the path the user chose.
  const std::vector<Case> cases = {
      {" \t", {"Workspace folder", false, "“Use current working dir” is on but no workspace folder is set — choose your git repo under Workspace & delivery"}},
      {at("missing"), {"Workspace folder", false, at("missing") + " does not exist"}},
      {at("a-file"), {"Workspace folder", false, at("a-file") + " does not exist"}},
      {at("plain"), {"Workspace folder", false, at("plain") + " is not a git checkout (no .git)"}},
      {" " + at("repo") + " ", {"Workspace folder", true, at("repo") + " — git repo (runs with --use-cwd)"}},
      {at("worktree"), {"Workspace folder", true, at("worktree") + " — git repo (runs with --use-cwd)"}},
      {at("link"), {"Workspace folder", true, at("link") + " — git repo (runs with --use-cwd)"}},
  };
  auto shell = options();
  for (const auto& c : cases) {
    Runtime rt = profile();
    rt.use_cwd = true;
    rt.workdir_root = c.workdir_root;
    EXPECT_EQ(find(run_checks(rt, {}, shell), "Workspace folder"), c.expected) << c.workdir_root;
  }
  // The folder is missing, but without use_cwd the agent does not run in it, so no check is
  // produced at all.
  Runtime off = profile();
  off.workdir_root = at("missing");
  EXPECT_EQ(find(run_checks(off, {}, shell), "Workspace folder"), std::nullopt);
}

TEST(SharedRuntimeId, IsTheFirstNonEmptyRuntimeIdValue) {
  struct Case {
    std::string toml;
    std::optional<std::string> expected;
  };
  // Lines are read one by one, without regard to sections. The key must match exactly and be
  // followed by an equals sign, so "runtime_idx = 1" and "runtime_id: 2" are passed over. Quotes
  // of both kinds and blanks are stripped from the ends, which turns "'a\"b'" into a\"b and makes
  // ' ' empty, so the search goes on to the next line. Text after a hash stays in the value.
  const std::vector<Case> cases = {
      {"runtime_id = 'abc'\n", "abc"},
      {"[agent]\r\n  runtime_id\t=  \"abc\"  \r\nruntime_id = \"other\"\n", "abc"},
      {"runtime_id = \"\"\nruntime_id = ' '\nruntime_id = x\n", "x"},
      {"runtime_id = \"\"\n", std::nullopt},
      {"runtime_idx = 1\nruntime_id: 2\n# runtime_id = 3\nruntime = 4", std::nullopt},
      {"runtime_id = abc # the board's id", "abc # the board's id"},
      {"runtime_id = \"'a\"b'\"", "a\"b"},
      {"runtime_id=last-line-without-newline", "last-line-without-newline"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_runtime_id(c.toml), c.expected) << c.toml;
}

TEST_F(DoctorTest, SharedLoginFileWarnsOnlyWhenItNamesAnotherRuntime) {
  const std::string detail =
      "~/.tarvel/agent.toml is set to runtime abc, not this one. An older tarvel-agent uses that file instead of "
      "the app's per-runtime id — update it (`pipx upgrade tarvel-agent`) or delete the file so this runtime's id "
      "is used.";
  Runtime rt = profile();
  EXPECT_EQ(shared_login_check(rt, home().string()), std::nullopt) << "no file";
  write_file(home() / ".tarvel" / "agent.toml", "runtime_id = 'abc'\n");
  rt.runtime_id = "abd";
  EXPECT_EQ(shared_login_check(rt, home().string()), (Check{"Shared login file", false, detail}));
  // The blanks around the profile's id are ignored, so it matches the file and there is nothing to
  // warn about.
  rt.runtime_id = " abc\t";
  EXPECT_EQ(shared_login_check(rt, home().string()), std::nullopt);
  rt.runtime_id = "abd";
  EXPECT_EQ(shared_login_check(rt, std::nullopt), std::nullopt) << "no home folder";
  // A file that is not valid UTF-8 is treated as if it named no runtime, so a damaged file gives
  // no warning.
  write_file(home() / ".tarvel" / "agent.toml", "runtime_id = 'abc\xff'\n");
  EXPECT_EQ(shared_login_check(rt, home().string()), std::nullopt) << "not UTF-8";
}

TEST(ParseAgentVersion, ReadsTheFirstWordWithThreeNumbers) {
  struct Case {
    std::string text;
    std::optional<AgentVersion> expected;
  };
  // A word is split at its dots and each part adds the digits it begins with; parts without any
  // are skipped. So "1.x.2.y3.4" gives 1, 2 and 4, and "0.1.17rc1" ends in 17. The word itself has
  // to begin with a digit, which rules out "v1.2.3". The no-break and ideographic spaces separate
  // words too. The string with 0xff is written in two pieces because the 1 after it would be read
  // as part of the escape.
  const std::vector<Case> cases = {
      {"tarvel-agent 0.2.3\n", AgentVersion{0, 2, 3}},
      {"0.1.17rc1", AgentVersion{0, 1, 17}},
      {"1.2.3.4", AgentVersion{1, 2, 3}},
      {"1..2.3", AgentVersion{1, 2, 3}},
      {"1.x.2.y3.4", AgentVersion{1, 2, 4}},
      {"v1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2 then 3.4.5", AgentVersion{3, 4, 5}},
      {"1.99999999999.2.3", AgentVersion{1, 2, 3}},  // a number past 32 bits is skipped
      {"4294967295.0.0", AgentVersion{4294967295u, 0, 0}},
      {"build\u00a01.2.3\u3000x", AgentVersion{1, 2, 3}},
      {"\xff" "1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_version(c.text), c.expected) << c.text;
}

TEST_F(DoctorTest, AgentVersionIsReadFromEitherStreamAndComparedWithTheMinimum) {
  struct Case {
    std::string script;
    Check expected;
  };
  // The version is looked for on standard output before standard error, so the Python version in
  // the warning is not taken for the agent's. The exit status plays no part: the script that exits
  // with 3 is still read. 0.1.17 is the lowest version that passes. The last script answers only
  // if it is called with --version and finds the login shell's folder first on its PATH.
  const std::vector<Case> cases = {
      {"echo tarvel-agent 0.2.0", {std::string(kAgentLabel), true, "tarvel-agent 0.2.0"}},
      {"echo 'tarvel-agent 0.1.17' >&2", {std::string(kAgentLabel), true, "tarvel-agent 0.1.17"}},
      {"echo 'warning: python 3.8.10 is old' >&2; echo tarvel-agent 0.1.18",
       {std::string(kAgentLabel), true, "tarvel-agent 0.1.18"}},
      {"echo 'tarvel-agent 0.1.16'; exit 3",
       {std::string(kAgentLabel), false,
        "tarvel-agent 0.1.16 is too old for the Testing phase (test runs) — upgrade to ≥ 0.1.17 (`pipx upgrade "
        "tarvel-agent`)."}},
      {"exit 0", {std::string(kAgentLabel), true, std::string(kCouldNotRead)}},
      {"[ \"$1\" = --version ] && [ \"${PATH%%:*}\" = \"" + bin().string() + "\" ] && echo 9.0.0",
       {std::string(kAgentLabel), true, "tarvel-agent 9.0.0"}},
  };
  auto shell = options();
  for (const auto& c : cases) {
    // Replaces the agent before each run, while the shell options are shared, so the only thing
    // that differs between the cases is the script.
    agent_prints(c.script);
    EXPECT_EQ(run_checks(profile(), {}, shell).back(), c.expected) << c.script;
  }
}

TEST_F(DoctorTest, AgentIsFoundBesideTheExecutableFirstThenOnThePath) {
  write_script(bin() / "tarvel-agent", "echo 0.3.0");
  EXPECT_EQ(run_checks(profile(), {}, options()).back().detail, "tarvel-agent 0.3.0");
  // The same PATH as before, now with a second agent beside the executable, which takes
  // precedence.
  agent_prints("echo 0.4.0");
  EXPECT_EQ(run_checks(profile(), {}, options()).back().detail, "tarvel-agent 0.4.0");
}

TEST_F(DoctorTest, AnAgentProgramNamedInTheEnvironmentIsTheOneChecked) {
  agent_prints("echo 0.4.0");  // beside the executable, but not the program that starts run
  write_script(dir_.path() / "custom-agent", "echo 0.5.0");
  auto named = options();
  named.agent_program = (dir_.path() / "custom-agent").string();
  EXPECT_EQ(run_checks(profile(), {}, named).back().detail, "tarvel-agent 0.5.0");
  // A named program that cannot be found fails the check. The agent beside the executable is not
  // used as a substitute, since a start would not use it either.
  named.agent_program = "missing-agent";
  EXPECT_FALSE(run_checks(profile(), {}, named).back().ok);
}

TEST_F(DoctorTest, AMissingAgentAndOneThatCannotBeRunFail) {
  Check missing{std::string(kAgentLabel), false, "tarvel-agent not found on PATH — install it (`pipx install tarvel-agent`)"};
  EXPECT_EQ(run_checks(profile(), {}, options()).back(), missing);
  write_file(exe() / "tarvel-agent", "echo 1.0.0\n");  // beside us, but not executable: Start would fail
  EXPECT_EQ(run_checks(profile(), {}, options()).back(), missing);
}

// Polls for the end of a process that became ours when its parent died.
std::optional<int> reap_within(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // While the process runs, or is not yet our child, waitpid does not return its pid, so the
  // polling goes on. Nullopt means that it had not ended within the limit.
  if (!test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
  return status;
}

TEST_F(DoctorTest, AnAgentThatNeverExitsIsKilledWithItsGroupAndCannotBeRead) {
  // Orphans of the killed agent become our children, so that they can be seen and reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  fs::path pid_file = dir_.path() / "sleeper.pid";
  // Prints a version and then waits on a background sleep, whose pid it notes in a file. The
  // version was printed in time, but the run did not end, so it counts as unreadable.
  agent_prints(fmt::format("echo 1.0.0; sleep 600 & echo $! > {}; wait", pid_file.string()));
  DoctorOptions shell = options();
  shell.version_limit = 500ms;
  EXPECT_EQ(run_checks(profile(), {}, shell).back(), (Check{std::string(kAgentLabel), true, std::string(kCouldNotRead)}));
  pid_t sleeper = 0;
  std::ifstream(pid_file) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The sleep would go on for ten minutes by itself. That it ends within 5 s, and by SIGKILL,
  // shows that the signal went to the agent's whole group and not only to the shell.
  auto status = reap_within(sleeper, 5s);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(status) << "the agent's child outlived the check";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST_F(DoctorTest, RuntimeDoctorChecksAStoredProfileWithItsStoredSecrets) {
  AppState state(Store::load(dir_.path() / "runtimes.json"));
  state.store.upsert(profile("grok"));
  test::MemorySecretStore secrets;
  ASSERT_TRUE(set_secret(secrets, "rt1", "credential", "tok"));
  ASSERT_TRUE(set_secret(secrets, "rt1", "xai_api_key", "xai"));
  Executor tasks;
  Dispatcher dispatcher;
  add_doctor_command(dispatcher, state, secrets, tasks, options());

  auto checks = test::call(dispatcher, "runtime_doctor", {{"id", "rt1"}});
  ASSERT_TRUE(checks) << checks.error();
  // Five checks come from run_checks, with neither a workspace nor a shared login one in this
  // profile. The command adds three after them, at 5 to 7: containment, confinement and, since
  // "tok" and "xai" have 3 characters each, the short secrets.
  ASSERT_EQ(checks->size(), 8u);
  EXPECT_EQ((*checks)[5], (Json{{"label", "Process containment"}, {"ok", true},
                                {"detail", "runs are tracked by process group, descent and marker"}}));
  EXPECT_EQ((*checks)[6]["label"], "Confinement");
  EXPECT_EQ((*checks)[7], (Json{{"label", "Secrets kept out of the history"}, {"ok", false},
                                {"detail", "RUNNER_AUTH_TOKEN, XAI_API_KEY are shorter than 8 characters: too short "
                                           "to be kept out of the history"}}));
  EXPECT_EQ((*checks)[0], (Json{{"label", "Credential stored"}, {"ok", true}, {"detail", "in the OS keychain"}}));
  EXPECT_EQ((*checks)[3], (Json{{"label", "xAI API key set"}, {"ok", true}, {"detail", "available — Grok is bring-your-own-key"}}));
  // Compares the text as well, which fixes the order of the three keys and requires the dash to be
  // written as it is, not as an escape.
  EXPECT_EQ((*checks)[3].dump(), R"({"label":"xAI API key set","ok":true,"detail":"available — Grok is bring-your-own-key"})");

  // Ids are compared exactly: "RT1" is not "rt1".
  EXPECT_EQ(test::call(dispatcher, "runtime_doctor", {{"id", "RT1"}}), fail("runtime not found"));
  EXPECT_EQ(test::call(dispatcher, "runtime_doctor", nlohmann::json::object()),
            fail("invalid args `id` for command `runtime_doctor`: command runtime_doctor missing required key id"));
}

TEST_F(DoctorTest, TwoChecksOfOneRuntimeRunAtTheSameTime) {
  // Each agent run waits until the other has started: checks that ran one after the other would
  // never see a version.
  fs::path gate = dir_.path() / "gate";
  // Each run adds a line to the gate file and then looks for a second one up to 100 times, 0.05 s
  // apart. That is about 5 s, well within the version limit of 10 s, so a run that stays alone
  // ends by itself without printing a version.
  agent_prints(fmt::format("echo x >> {0}; i=0; while [ $(wc -l < {0}) -lt 2 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
                           "[ $(wc -l < {0}) -ge 2 ] && echo 0.5.0",
                           gate.string()));
  AppState state(Store::load(dir_.path() / "runtimes.json"));
  state.store.upsert(profile());
  test::MemorySecretStore secrets;
  Executor tasks;
  Dispatcher dispatcher;
  add_doctor_command(dispatcher, state, secrets, tasks, options());
  auto first = test::call_later(dispatcher, "runtime_doctor", {{"id", "rt1"}});
  // Asked before the first has answered. Both checks must find the other's line, so neither may
  // wait in a queue behind the other, although they concern the same runtime.
  auto second = test::call_later(dispatcher, "runtime_doctor", {{"id", "rt1"}});
  for (auto* answer : {&first, &second}) {
    auto result = answer->get();
    ASSERT_TRUE(result) << result.error();
    // Searched by its text and not by position, so that this test does not depend on how many
    // checks the command adds.
    auto version = std::find_if(result->begin(), result->end(), [](const Json& check) {
      return check.at("detail") == "tarvel-agent 0.5.0";
    });
    EXPECT_NE(version, result->end()) << result->dump();
  }
}

}  // namespace
}  // namespace reduri
