/*
 * Turns the update manifest's JSON text into an UpdateManifest and picks one platform's package
 * from it. The JSON reader drives a small state machine with its events: a key selects a field
 * index, and the scalar that follows is stored in that field, while in the array form the element
 * count serves as the index. The first refusal is kept as the error text and stops the reading.
 * The asset functions then work on the finished manifest, and the request address is built
 * separately from it.
 */
#include "updater/manifest.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "lib/json.h"

namespace ornave::updater {
namespace {

constexpr std::string_view kStruct = "struct UpdateManifest";

// The known keys in the order of the array form; the Linux keys exist only in
// the object form.
constexpr std::array<std::string_view, 10> kKeys = {"version",     "url",           "sha256",       "signature",
                                                    "mac",         "macSha256",     "macSignature", "linux",
                                                    "linuxSha256", "linuxSignature"};
// The array form covers the first seven entries of kKeys, so an element's position is also its key
// index.
constexpr std::size_t kArrayLength = 7;

// The case numbers are positions in kKeys, so both must change together. Index 0 yields null
// because version is not optional; scalar() handles it before calling here.
std::optional<std::string>* field(UpdateManifest& m, std::size_t index) {
  switch (index) {
    case 1:
      return &m.url;
    case 2:
      return &m.sha256;
    case 3:
      return &m.signature;
    case 4:
      return &m.mac;
    case 5:
      return &m.macSha256;
    case 6:
      return &m.macSignature;
    case 7:
      return &m.linux_url;
    case 8:
      return &m.linuxSha256;
    case 9:
      return &m.linuxSignature;
    default:
      return nullptr;
  }
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// Builds the manifest straight from the parser's events, so that a key that
// occurs twice is seen (a parsed json object keeps only the last one) and the
// values of unknown keys are never built.
class ManifestSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(Kind::Null, "null"); }
  bool boolean(bool v) { return scalar(Kind::Other, std::string("boolean `") + (v ? "true" : "false") + "`"); }
  bool number_integer(number_integer_t v) { return scalar(Kind::Other, "integer `" + std::to_string(v) + "`"); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Kind::Other, "integer `" + std::to_string(v) + "`"); }
  bool number_float(number_float_t, const string_t& text) {
    return scalar(Kind::Other, "floating point `" + text + "`");
  }
  bool string(string_t& v) {
    // Set before scalar() runs, which moves the text out of the parser's string. The description
    // is a copy made beforehand, so it stays intact for an error.
    value_ = &v;
    return scalar(Kind::String, "string " + in_quotes(v));
  }
  bool binary(binary_t&) { return scalar(Kind::Other, "binary"); }

  bool start_object(std::size_t) {
    // A container is skipped when it lies inside a skipped one or is itself the value of an
    // unknown key.
    if (skip_depth_ > 0 || skipping_value_) return enter_skip();
    if (state_ == State::Top) {
      state_ = State::Object;
      return true;
    }
    return refuse_nested("map");
  }
  bool key(string_t& k) {
    if (skip_depth_ > 0) return true;
    // The table's size stands for "no known key", as no valid index reaches it.
    current_ = kKeys.size();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (k == kKeys[i]) current_ = i;
    }
    if (current_ == kKeys.size()) {
      skipping_value_ = true;  // unknown key: its value, whatever it is, is skipped
      return true;
    }
    // The mark is set when the key arrives, whatever its value, so `"url": null` followed by a
    // second `url` is still refused.
    if (seen_[current_]) return fail("duplicate field `" + k + "`");
    seen_[current_] = true;
    return true;
  }
  bool end_object() {
    if (skip_depth_ > 0) return leave_skip();
    // Index 0 is version. Only its presence needs checking here, since a value that is not a
    // string has already been refused.
    if (!seen_[0]) return fail("missing field `version`");
    state_ = State::Done;
    return true;
  }
  bool start_array(std::size_t) {
    if (skip_depth_ > 0 || skipping_value_) return enter_skip();
    if (state_ == State::Top) {
      state_ = State::Array;
      return true;
    }
    return refuse_nested("sequence");
  }
  bool end_array() {
    if (skip_depth_ > 0) return leave_skip();
    // Only a shortage can show up here: an eighth element is refused as soon as it arrives.
    if (elements_ < kArrayLength) {
      return fail("invalid length " + std::to_string(elements_) + ", expected " + std::string(kStruct) + " with " +
                  std::to_string(kArrayLength) + " elements");
    }
    state_ = State::Done;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // "[json.exception.parse_error.101] parse error at line 1, column 3: ..." without the tag.
    std::string text = ex.what();
    if (auto close = text.find("] "); !text.empty() && text.front() == '[' && close != std::string::npos) {
      text.erase(0, close + 2);
    }
    return fail(std::move(text));
  }

  UpdateManifest manifest;
  std::optional<std::string> error;

 private:
  enum class State { Top, Object, Array, Done };
  enum class Kind { Null, String, Other };

  bool fail(std::string text) {
    // The first reason wins, and returning false tells the parser to stop.
    if (!error) error = std::move(text);
    return false;
  }

  bool too_long() {
    return fail("invalid length, more than " + std::to_string(kArrayLength) + " elements, expected " +
                std::string(kStruct) + " with " + std::to_string(kArrayLength) + " elements");
  }

  // From here the depth does the skipping, so the flag is cleared; left set, it would swallow the
  // value of the next known key. For `{"x": {"a": [1]}, "version": "2"}` the depth runs 1, 2, 1,
  // 0, and version is then read normally.
  bool enter_skip() {
    skipping_value_ = false;
    ++skip_depth_;
    return true;
  }
  bool leave_skip() {
    --skip_depth_;
    return true;
  }

  bool refuse_nested(const char* what) {
    // An eighth element that is a container is reported as a wrong length, not as a wrong type,
    // just as an eighth scalar is.
    if (state_ == State::Array && elements_ >= kArrayLength) return too_long();
    return fail(std::string("invalid type: ") + what + ", expected a string");
  }

  // A scalar value: the whole document, an element of the array form, or the
  // value of a key.
  bool scalar(Kind kind, const std::string& description) {
    if (skip_depth_ > 0) return true;
    // The skipped value is a single scalar, so the skip ends with it.
    if (skipping_value_) {
      skipping_value_ = false;
      return true;
    }
    std::size_t index;
    switch (state_) {
      case State::Top:
        return fail("invalid type: " + description + ", expected " + std::string(kStruct));
      case State::Object:
        index = current_;
        break;
      case State::Array:
        if (elements_ >= kArrayLength) return too_long();
        // Takes the current position and counts the element, so a null also uses up its place: in
        // `["2", null, "ab"]` the text "ab" gets index 2, sha256.
        index = elements_++;
        break;
      case State::Done:
      default:
        return fail("trailing value");
    }
    if (kind == Kind::String) {
      if (index == 0) {
        manifest.version = std::move(*value_);
      } else {
        *field(manifest, index) = std::move(*value_);
      }
      return true;
    }
    // A null leaves the optional field empty. Version has no absent form, so a null there falls
    // through to the type error.
    if (kind == Kind::Null && index != 0) return true;  // absent
    return fail("invalid type: " + description + ", expected a string");
  }

  State state_ = State::Top;
  std::array<bool, kKeys.size()> seen_{};
  std::size_t current_ = 0;
  std::size_t elements_ = 0;
  bool skipping_value_ = false;
  std::size_t skip_depth_ = 0;
  string_t* value_ = nullptr;
};

std::optional<PackageAsset> asset_of(const std::optional<std::string>& url, const std::optional<std::string>& sha256,
                                     const std::optional<std::string>& signature) {
  // A package counts only with all three texts. One missing or null text means no asset, while an
  // empty string still passes.
  if (!url || !sha256 || !signature) return std::nullopt;
  return PackageAsset{*url, *sha256, *signature};
}

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view bytes) {
  ManifestSax sax;
  std::optional<JsonTextFlaw> flaw;
  const bool ok = read_json_events(bytes, sax, &flaw);
  // A flaw in the raw text is reported ahead of any error from the events, as it names the actual
  // cause.
  if (flaw && flaw->kind == JsonTextFlaw::ByteOrderMark) {
    return fail("expected value at line 1 column 1 (byte-order mark)");
  }
  // The position is reported counting from one: `at` 0 becomes byte 1.
  if (flaw) return fail("parse error at byte " + std::to_string(flaw->at + 1) + ": NUL byte");
  // The fallback text covers a read that failed without the handler having recorded a reason.
  if (!ok || sax.error) return fail(sax.error.value_or("invalid JSON"));
  return std::move(sax.manifest);
}

std::optional<PackageAsset> windows_asset(const UpdateManifest& m) { return asset_of(m.url, m.sha256, m.signature); }

std::optional<PackageAsset> linux_asset(const UpdateManifest& m) {
  return asset_of(m.linux_url, m.linuxSha256, m.linuxSignature);
}

std::optional<PackageAsset> platform_asset(const UpdateManifest& m) {
#if defined(_WIN32)
  return windows_asset(m);
#else
  return linux_asset(m);
#endif
}

std::string manifest_request_url(std::string_view manifest_url, std::uint64_t unix_millis) {
  std::string out(manifest_url);
  // `m.json` with 5 gives `m.json?t=5`, and `m.json?a=1` gives `m.json?a=1&t=5`.
  out += manifest_url.find('?') != std::string_view::npos ? "&" : "?";
  out += "t=";
  out += std::to_string(unix_millis);
  return out;
}

}  // namespace ornave::updater
