/*
 * Converts profiles to JSON and back. Writing builds the member lists directly; reading passes
 * each object through a FieldReader, which fills a default-constructed record field by field and
 * holds the first fault until finish. Errors gain context on the way up, from field to mapping to
 * runtime. The readers check presence and type, while the meaning of the values is left to
 * Runtime::validate. A new profile field has to be added to both directions, or it is lost when a
 * list is written and read again.
 */
#include "core/runtime_json.h"

#include <optional>

#include <fmt/format.h>

namespace reduri {

// The members go straight into the object's list: Json{{"key", value}, ...} first builds every
// pair as a two-element array and then searches the object for each key, which made writing the
// profile list the larger part of a list_runtimes call.
Json to_json(const RepoMapping& mapping) {
  Json::object_t members;
  members.reserve(3);
  // emplace_back appends without looking for an equal key, so each name must be given once here.
  members.emplace_back("full_name", mapping.full_name);
  members.emplace_back("path", mapping.path);
  members.emplace_back("subdir", mapping.subdir);
  return Json(std::move(members));
}

Json to_json(const Runtime& runtime) {
  Json mappings = Json::array();
  for (const auto& mapping : runtime.repo_mappings) mappings.push_back(to_json(mapping));
  Json::object_t members;
  // One slot for each member below, so the list is not reallocated while it fills.
  members.reserve(21);
  members.emplace_back("id", runtime.id);
  members.emplace_back("name", runtime.name);
  members.emplace_back("base_url", runtime.base_url);
  members.emplace_back("runtime_id", runtime.runtime_id);
  members.emplace_back("engine", runtime.engine);
  members.emplace_back("claude_binary", runtime.claude_binary);
  members.emplace_back("codex_binary", runtime.codex_binary);
  members.emplace_back("grok_binary", runtime.grok_binary);
  members.emplace_back("grok_exec_write_args", runtime.grok_exec_write_args);
  members.emplace_back("claude_permission_mode", runtime.claude_permission_mode);
  members.emplace_back("workdir_root", runtime.workdir_root);
  members.emplace_back("delivery", runtime.delivery);
  members.emplace_back("use_cwd", runtime.use_cwd);
  members.emplace_back("inplace", runtime.inplace);
  members.emplace_back("allow_dirty", runtime.allow_dirty);
  members.emplace_back("repo_mappings", std::move(mappings));
  members.emplace_back("poll_interval", runtime.poll_interval);
  members.emplace_back("poll_max_interval", runtime.poll_max_interval);
  members.emplace_back("job_ttl", runtime.job_ttl);
  members.emplace_back("github_api_base", runtime.github_api_base);
  members.emplace_back("allowed_callback_hosts", runtime.allowed_callback_hosts);
  return Json(std::move(members));
}

Json to_json(const std::vector<Runtime>& runtimes) {
  Json::array_t list;
  list.reserve(runtimes.size());
  for (const auto& runtime : runtimes) list.push_back(to_json(runtime));
  return Json(std::move(list));
}

namespace {

// Says whether an absent member is a fault or leaves the field as it is.
enum class Presence { required, optional };

// Reads the members of one JSON object into fields; remembers the first fault and ignores every
// read after it.
class FieldReader {
 public:
  // Keeps a reference, so the object must outlive the reader.
  explicit FieldReader(const nlohmann::json& object) : object_(object) {}

  void read(const char* name, std::string& out, Presence presence = Presence::optional) {
    const auto* value = find(name, presence);
    if (!value) return;
    // An explicit null is a fault as well, unlike an absent member. The field then keeps its
    // earlier value.
    if (!value->is_string()) return fault(name, "must be a string");
    out = value->get<std::string>();
  }

  void read(const char* name, bool& out) {
    const auto* value = find(name, Presence::optional);
    if (!value) return;
    // Nothing is converted: 1 and "true" are both refused.
    if (!value->is_boolean()) return fault(name, "must be true or false");
    out = value->get<bool>();
  }

  void read(const char* name, std::uint64_t& out) {
    const auto* value = find(name, Presence::optional);
    if (!value) return;
    // The parser stores 15 as unsigned and -1 as signed, so parsed input passes by the first test;
    // the second admits a non-negative signed value put together in code. 15.0 is a floating-point
    // number and is refused, as is 18446744073709551616, which the parser can hold only as
    // floating point.
    bool whole = value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
    if (!whole) {
      return fault(name, "must be a whole number from 0 to 18446744073709551615");
    }
    out = value->get<std::uint64_t>();
  }

  // Items are appended, so `out` should start empty. Each one is read by a reader of its own,
  // whose message is wrapped here: a second item without a path gives "field `repo_mappings` item
  // 2: missing field `path`".
  void read(const char* name, std::vector<RepoMapping>& out) {
    const auto* value = find(name, Presence::optional);
    if (!value) return;
    if (!value->is_array()) return fault(name, "must be an array of objects");
    for (std::size_t i = 0; i < value->size() && !fault_; ++i) {
      auto mapping = repo_mapping_from_json((*value)[i]);
      if (!mapping) return fault(name, fmt::format("item {}: {}", i + 1, mapping.error()));
      out.push_back(std::move(*mapping));
    }
  }

  // Must come after the last read. The record is handed over only when no read failed, so a
  // half-filled one does not reach the caller.
  template <class T>
  Result<T> finish(T record) const {
    if (fault_) return fail(*fault_);
    return record;
  }

 private:
  // Null means that there is nothing to store: an earlier fault, an absent optional member, or an
  // absent required one, which becomes the fault here. The read methods return at once in all
  // three cases, which is what keeps the first fault in place and leaves defaults untouched.
  const nlohmann::json* find(const char* name, Presence presence) {
    if (fault_) return nullptr;
    auto it = object_.find(name);
    if (it != object_.end()) return &*it;
    if (presence == Presence::required) fault_ = fmt::format("missing field `{}`", name);
    return nullptr;
  }

  // Called after find has returned a value, hence with no fault stored yet that it could
  // overwrite.
  void fault(const char* name, std::string_view what) {
    fault_ = fmt::format("field `{}` {}", name, what);
  }

  const nlohmann::json& object_;
  std::optional<std::string> fault_;
};

}  // namespace

Result<RepoMapping> repo_mapping_from_json(const nlohmann::json& value) {
  // Without this check a number or an array would be reported as an object that lacks its first
  // required field.
  if (!value.is_object()) return fail("a repository mapping must be a JSON object");
  RepoMapping mapping;
  FieldReader reader(value);
  reader.read("full_name", mapping.full_name, Presence::required);
  reader.read("path", mapping.path, Presence::required);
  reader.read("subdir", mapping.subdir);
  return reader.finish(std::move(mapping));
}

Result<Runtime> runtime_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail("a runtime must be a JSON object");
  // The member initializers of Runtime are the defaults for absent optional members: without
  // "poll_interval" the field stays 15.
  Runtime rt;
  FieldReader reader(value);
  // With several faults, the order of these reads decides which one is reported, not the order in
  // the text. Required means present: an empty engine is accepted here and left for validate to
  // report.
  reader.read("id", rt.id, Presence::required);
  reader.read("name", rt.name, Presence::required);
  reader.read("base_url", rt.base_url, Presence::required);
  reader.read("runtime_id", rt.runtime_id, Presence::required);
  reader.read("engine", rt.engine, Presence::required);
  reader.read("claude_binary", rt.claude_binary);
  reader.read("codex_binary", rt.codex_binary);
  reader.read("grok_binary", rt.grok_binary);
  reader.read("grok_exec_write_args", rt.grok_exec_write_args);
  reader.read("claude_permission_mode", rt.claude_permission_mode);
  reader.read("workdir_root", rt.workdir_root);
  reader.read("delivery", rt.delivery);
  reader.read("use_cwd", rt.use_cwd);
  reader.read("inplace", rt.inplace);
  reader.read("allow_dirty", rt.allow_dirty);
  reader.read("repo_mappings", rt.repo_mappings);
  reader.read("poll_interval", rt.poll_interval);
  reader.read("poll_max_interval", rt.poll_max_interval);
  reader.read("job_ttl", rt.job_ttl);
  reader.read("github_api_base", rt.github_api_base);
  reader.read("allowed_callback_hosts", rt.allowed_callback_hosts);
  return reader.finish(std::move(rt));
}

Result<std::vector<Runtime>> runtimes_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return fail("expected a JSON array of runtimes");
  std::vector<Runtime> runtimes;
  runtimes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto runtime = runtime_from_json(value[i]);
    // One faulty record fails the whole list, with the index shown from 1: "runtime 2: missing
    // field `id`".
    if (!runtime) return fail(fmt::format("runtime {}: {}", i + 1, runtime.error()));
    runtimes.push_back(std::move(*runtime));
  }
  return runtimes;
}

// The strings must be valid UTF-8, since dump throws on any other.
std::string runtimes_to_text(const std::vector<Runtime>& runtimes) { return to_json(runtimes).dump(2); }

Result<std::vector<Runtime>> runtimes_from_text(std::string_view text) {
  // and_then passes a parse error through and skips the conversion.
  return parse_strict_json(text).and_then(runtimes_from_json);
}

}  // namespace reduri
