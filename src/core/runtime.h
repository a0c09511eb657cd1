#pragma once
// The runtime profile: the non-secret settings of one connection to the board service, run on this
// machine by one agent process. Plain values; every copy is independent. Secrets never live here.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace reduri {

struct RepoMapping {
  std::string full_name;
  std::string path;
  std::string subdir;

  bool operator==(const RepoMapping&) const = default;
};

// The four secret values of one runtime for one start; an empty string means nothing is stored.
struct Secrets {
  std::string credential;
  std::string anthropic_api_key;
  std::string openai_api_key;
  std::string xai_api_key;
};

// Variable name → value, ordered by name (byte order).
using EnvMap = std::map<std::string, std::string>;

std::string default_permission_mode();

struct Runtime {
  std::string id;
  std::string name;
  std::string base_url;
  std::string runtime_id;
  std::string engine;
  std::string claude_binary;
  std::string codex_binary;
  std::string grok_binary;
  std::string grok_exec_write_args;
  std::string claude_permission_mode = default_permission_mode();
  std::string workdir_root;
  std::string delivery;
  bool use_cwd = false;
  bool inplace = false;
  bool allow_dirty = false;
  std::vector<RepoMapping> repo_mappings;
  std::uint64_t poll_interval = 15;
  std::uint64_t poll_max_interval = 60;
  std::uint64_t job_ttl = 3600;
  std::string github_api_base;
  std::string allowed_callback_hosts;

  bool operator==(const Runtime&) const = default;

  // The profile's problems, in rule order; empty when it may be saved.
  std::vector<std::string> validate() const;

  // The agent's environment variables and its `run` argument list. Pure; they never fail.
  EnvMap build_env(const Secrets& secrets) const;
  std::vector<std::string> build_run_args() const;
};

}  // namespace reduri
