// The page's call as the bridge hands it over: JSON text, read leniently as the bridge reads it,
// whose "args" go through the dispatcher to commands that decode them. Every call is answered exactly
// once, with the decoded value or one of the decoders' messages.

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/args.h"
#include "app/dispatcher.h"
#include "app/secret_commands.h"
#include "core/runtime_json.h"
#include "property.h"

using reduri::Json;
using reduri::Result;
using reduri::fuzz::require;

namespace {

reduri::Dispatcher make_dispatcher() {
  reduri::Dispatcher dispatcher;
  dispatcher.add("runtime_doctor", [](const nlohmann::json& args) -> Result<Json> {
    return reduri::string_arg(args, "id", "runtime_doctor").map([](const std::string& id) { return Json(id); });
  });
  dispatcher.add("save_runtime", [](const nlohmann::json& args) -> Result<Json> {
    auto rt = reduri::runtime_arg(args, "rt", "save_runtime");
    if (!rt) return reduri::fail(rt.error());
    auto secrets = reduri::decode_secret_args(args);
    if (!secrets) return reduri::fail(secrets.error());
    return to_json(*rt);
  });
  return dispatcher;
}

// A member name as the runtime reader writes it in its messages.
constexpr const char* kField = "`[a-z_]+`";

bool is_decoder_message(const std::string& message) {
  static const std::regex kMessages(
      std::string("invalid args for command `(runtime_doctor|save_runtime)`: the arguments must be a JSON object|") +
      "invalid args `id` for command `runtime_doctor`: (command runtime_doctor missing required key id|expected a "
      "string)|" +
      "invalid args `rt` for command `save_runtime`: (command save_runtime missing required key rt|" +
      "a runtime must be a JSON object|missing field " + kField + "|field " + kField +
      " (must be a string|must be true or false|must be a whole number from 0 to 18446744073709551615|" +
      "must be an array of objects|item [1-9][0-9]*: (a repository mapping must be a JSON object|missing field " +
      kField + "|field " + kField + " must be a string)))|" +
      "invalid args `credential` for command `save_runtime`: expected a string or null|" +
      "invalid args `secrets` for command `save_runtime`: expected an object of strings or null");
  return std::regex_match(message, kMessages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const reduri::Dispatcher dispatcher = make_dispatcher();
  auto message = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!message.is_object()) return 0;  // the bridge answers "malformed bridge message" itself
  auto args = message.find("args");
  const nlohmann::json& given = args != message.end() ? *args : nlohmann::json();
  for (const char* command : {"runtime_doctor", "save_runtime"}) {
    int answers = 0;
    dispatcher.dispatch(command, given, [&](Result<Json> answer) {
      ++answers;
      if (!answer) {
        require(is_decoder_message(answer.error()), "a failure is one of the decoders' messages");
      } else if (std::string_view(command) == "runtime_doctor") {
        require(answer->get<std::string>() == given["id"].get<std::string>(), "a decoded id is the one given");
      }
    });
    require(answers == 1, "every call is answered exactly once");
  }
  return 0;
}
