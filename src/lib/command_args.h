// Arguments of one command call, read from the page's argument object by the
// argument reader in table order. A body only ever sees arguments that the
// reader accepted, so its accessors cannot fail for keys of its own row.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.h"
#include "lib/result.h"

namespace ornave {

enum class ArgKind {
  String,     // a JSON string, taken unchanged (the empty string included)
  OptString,  // a JSON string; missing or null mean none
  Value,      // any JSON value, null included; missing is refused
  Number,     // a JSON number, as double; a number written as a string is refused
  Managed,    // supplied by the host (managed state or the host itself), never read from the page
};

class CommandArgs {
 public:
  const std::string& str(std::string_view key) const;
  const std::optional<std::string>& opt_str(std::string_view key) const;
  const Json& value(std::string_view key) const;
  double num(std::string_view key) const;

  // Used by the reader (and by tests that build arguments by hand).
  void put(std::string key, std::string v) { values_[std::move(key)] = std::move(v); }
  void put_opt(std::string key, std::optional<std::string> v) { values_[std::move(key)] = std::move(v); }
  void put_value(std::string key, Json v) { values_[std::move(key)] = std::move(v); }
  void put_num(std::string key, double v) { values_[std::move(key)] = v; }

 private:
  using Value = std::variant<std::string, std::optional<std::string>, Json, double>;
  std::map<std::string, Value, std::less<>> values_;
};

struct ArgSpec;

// Reads `args` (the page's argument object) for the command `command` in the
// order of `specs`. The first missing or ill-typed argument decides the error:
//   invalid args `x` for command `save_position`: expected a number, found a string
CommandError argument_error(std::string_view command, std::string_view key, std::string_view reason);
Result<CommandArgs> read_arguments(std::string_view command, const Json& args, const ArgSpec* specs, std::size_t count);

// The host's refusal of a name outside the table (or not bound yet).
CommandError command_not_found(std::string_view command);

}  // namespace ornave
