/*
 * Turns the JSON arguments of one call into typed values that a command body fetches by key.
 * read_arguments walks the specs in order and stores each accepted member under its key, in the
 * variant alternative that its kind selects; the accessors later ask for that same alternative
 * through get. A bad argument from the caller comes back as a CommandError, while a body that asks
 * for a wrong key or type ends the process.
 */
#include "lib/command_args.h"

#include <cstdio>
#include <cstdlib>

#include "lib/command_table.h"

namespace ornave {
namespace {

const char* json_type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unreadable value";
  }
}

[[noreturn]] void access_fault(std::string_view key) {
  // A body asked for a key its row does not read: a programming error.
  std::fprintf(stderr, "command arguments: no argument %.*s\n", static_cast<int>(key.size()), key.data());
  std::abort();
}

template <class T>
const T& get(const auto& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) access_fault(key);
  // The stored alternative must match exactly: a key stored by put_opt is reached through opt_str,
  // and str on it aborts even when it holds a string.
  const T* v = std::get_if<T>(&it->second);
  if (!v) access_fault(key);
  return *v;
}

}  // namespace

const std::string& CommandArgs::str(std::string_view key) const { return get<std::string>(values_, key); }
const std::optional<std::string>& CommandArgs::opt_str(std::string_view key) const {
  return get<std::optional<std::string>>(values_, key);
}
const Json& CommandArgs::value(std::string_view key) const { return get<Json>(values_, key); }
double CommandArgs::num(std::string_view key) const { return get<double>(values_, key); }

CommandError argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return CommandError{std::move(text)};
}

CommandError command_not_found(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" not found");
  return CommandError{std::move(text)};
}

// Members that no spec names are ignored. For save_position with good ids, x given as "1" and y
// left out, the read stops at x and the missing y is not reported.
Result<CommandArgs> read_arguments(std::string_view command, const Json& args, const ArgSpec* specs,
                                   std::size_t count) {
  CommandArgs out;
  for (std::size_t i = 0; i < count; ++i) {
    const ArgSpec& arg = specs[i];
    // Nothing is stored for a managed key, so asking CommandArgs for one such as RecState aborts.
    if (arg.kind == ArgKind::Managed) {
      continue;  // supplied by the host, always present
    }
    // Stays null when args is not an object: such a call fails at its first required key, yet
    // passes if the row has only managed or optional ones.
    const Json* member = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) member = &*it;
    }
    // Dereferences member, so each case rules out null before calling it.
    auto expected = [&](const char* want) {
      std::string reason = "expected ";
      reason.append(want).append(", found ").append(json_type_name(*member));
      return argument_error(command, arg.key, reason);
    };
    auto missing = [&] {
      std::string reason = "missing required key ";
      reason.append(arg.key);
      return argument_error(command, arg.key, reason);
    };
    switch (arg.kind) {
      case ArgKind::String:
        if (!member) return missing();
        if (!member->is_string()) return expected("a string");
        out.put(std::string(arg.key), member->get<std::string>());
        break;
      case ArgKind::OptString:
        if (!member || member->is_null()) {
          // An entry is stored even for none, so opt_str finds the key instead of aborting.
          out.put_opt(std::string(arg.key), std::nullopt);
        } else if (member->is_string()) {
          out.put_opt(std::string(arg.key), member->get<std::string>());
        } else {
          return expected("a string or null");
        }
        break;
      case ArgKind::Value:
        if (!member) return missing();
        out.put_value(std::string(arg.key), *member);
        break;
      case ArgKind::Number:
        if (!member) return missing();
        if (!member->is_number()) return expected("a number");
        // Integers pass too, but beyond 2^53 the double may be rounded.
        out.put_num(std::string(arg.key), member->get<double>());
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace ornave
