#include "auth/session_secret.h"

#include <deque>
#include <optional>
#include <utility>

#include "config/settings.h"
#include "platform/credential_store.h"

namespace ornave::auth {
namespace {

const std::string& service_name() {
  static const std::string s(settings::kAppIdentifier);
  return s;
}

CommandError store_failure(const char* op, const StoreError& e) {
  return CommandError{std::string(e.stage == StoreError::Open ? "keychain_open: " : op) + e.text};
}

// UTF-16 code units of a UTF-8 string: one per character, two above U+FFFF.
std::size_t utf16_units(const std::string& s) {
  std::size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) units += 1;  // a lead byte starts a character
    if ((c & 0xF8) == 0xF0) units += 1;  // four-byte characters need a surrogate pair
  }
  return units;
}

// Answers a write or a delete: null, or the failure under its prefix.
CredentialStore::Done unit_answer(const char* op, SecretAnswer answer) {
  return [op, answer = std::move(answer)](Result<Unit, StoreError> done) {
    if (!done) return answer(store_failure(op, done.error()));
    answer(Json(nullptr));
  };
}

}  // namespace

// One call at a time goes to the store; the next starts once it has answered.
// Jobs may answer at once (a refused value) or from a later turn of the main
// loop; either way the queue goes on from here, without recursing into
// itself when a job answers inside its start.
struct SessionSecrets::Queue : std::enable_shared_from_this<Queue> {
  using Finish = std::function<void(Result<Json>)>;
  using Job = std::function<void(Finish)>;

  struct Waiting {
    Job job;
    SecretAnswer answer;
  };
  std::deque<Waiting> waiting;
  bool busy = false;      // a job has started and not yet answered
  bool draining = false;  // run() is on the stack

  void add(Job job, SecretAnswer answer) {
    waiting.push_back({std::move(job), std::move(answer)});
    run();
  }

  void run() {
    if (draining) return;
    draining = true;
    while (!busy && !waiting.empty()) {
      Waiting next = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      auto answered = std::make_shared<bool>(false);
      next.job([self = shared_from_this(), answered, answer = std::move(next.answer)](Result<Json> r) {
        if (*answered) return;  // a store that answers twice: the call was settled already
        *answered = true;
        self->busy = false;
        answer(std::move(r));
        self->run();
      });
    }
    draining = false;
  }
};

SessionSecrets::SessionSecrets() : queue_(std::make_shared<Queue>()) {}
SessionSecrets::~SessionSecrets() = default;

void SessionSecrets::get(CredentialStore* store, SecretAnswer answer) {
  queue_->add(
      [store](Queue::Finish finish) {
        if (store == nullptr) return finish(CommandError{"keychain_open: no credential store"});
        store->read(service_name(), kSecretAccount,
                    [finish = std::move(finish)](Result<std::optional<std::string>, StoreError> got) {
                      if (!got) return finish(store_failure("keychain_read: ", got.error()));
                      if (!*got) return finish(Json(nullptr));
                      finish(Json(std::move(**got)));
                    });
      },
      std::move(answer));
}

void SessionSecrets::set(CredentialStore* store, std::string value, SecretAnswer answer) {
  queue_->add(
      [store, value = std::move(value)](Queue::Finish finish) {
        if (value.empty()) return finish(CommandError{"keychain_write: empty value"});
        if (store == nullptr) return finish(CommandError{"keychain_open: no credential store"});
        if (utf16_units(value) > kMaxSecretUnits) {
          return finish(CommandError{"keychain_write: the secret is longer than 1280 UTF-16 code units"});
        }
        store->write(service_name(), kSecretAccount, value, unit_answer("keychain_write: ", std::move(finish)));
      },
      std::move(answer));
}

void SessionSecrets::remove(CredentialStore* store, SecretAnswer answer) {
  queue_->add(
      [store](Queue::Finish finish) {
        if (store == nullptr) return finish(CommandError{"keychain_open: no credential store"});
        store->remove(service_name(), kSecretAccount, unit_answer("keychain_delete: ", std::move(finish)));
      },
      std::move(answer));
}

}  // namespace ornave::auth
