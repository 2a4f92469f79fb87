#include "auth/session_secret.h"

#include <deque>
#include <memory>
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

// A call given up at its deadline that the store had not done reads as the
// time-out it is.
CommandError store_failure(const char* op, const StoreError& e) {
  if (e.stage == StoreError::GivenUp) return CommandError{std::string(op) + kStoreTimedOut};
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

// One call at a time goes to the store, and calls answer in the order made;
// the next starts once the one before has answered. Jobs may answer at once
// (a refused value) or from a later turn of the main loop; either way the
// queue goes on from here, without recursing into itself when a job answers
// inside its start. Deadlines and answers come from the same main loop, so
// whichever comes first decides and the other finds the call settled.
//
// The deadline rule, whole: a call still waiting at its deadline never
// reached the store and times out, in its turn. A call at the store is given
// up there; the store's answer to that says what it did (the write or delete
// may have been done, its answer on the way), and that is the answer, or the
// time-out when it did nothing. A store that does not answer the give-up
// within kSecretGiveUpWait is not waited for longer.
struct SessionSecrets::Queue : std::enable_shared_from_this<Queue> {
  using Finish = std::function<void(Result<Json>)>;
  // Starts the call at the store; gives what cancels it there (nothing when
  // it answered without the store).
  using Job = std::function<CredentialStore::Cancel(Finish)>;

  struct Call {
    Job job;
    SecretAnswer answer;
    const char* prefix;               // of the time-out text
    CredentialStore* store;           // its timers' clock
    CredentialStore::Cancel disarm;   // the deadline's timer, then the give-up's
    CredentialStore::Cancel give_up;  // what the store still does for it
    bool expired = false;             // its deadline passed while it waited
    bool settled = false;
  };

  explicit Queue(std::chrono::milliseconds d) : deadline(d) {}

  std::chrono::milliseconds deadline;
  std::deque<std::shared_ptr<Call>> waiting;
  std::shared_ptr<Call> running;  // started at the store, not yet settled
  bool draining = false;          // run() is on the stack

  void add(CredentialStore* store, const char* prefix, Job job, SecretAnswer answer) {
    auto call = std::make_shared<Call>(Call{std::move(job), std::move(answer), prefix, store, {}, {}});
    // Without a store every call answers at once: there is nothing to wait for.
    if (store != nullptr) {
      call->disarm = store->after(deadline, [weak = weak_from_this(), call] {
        if (auto self = weak.lock()) self->expire(call);
      });
    }
    waiting.push_back(call);
    run();
  }

  void run() {
    if (draining) return;
    draining = true;
    while (!running && !waiting.empty()) {
      running = std::move(waiting.front());
      waiting.pop_front();
      auto call = running;
      if (call->expired) {
        settle(call, timed_out(*call));
        continue;
      }
      auto give_up = call->job([self = shared_from_this(), call](Result<Json> r) { self->settle(call, std::move(r)); });
      if (!call->settled) call->give_up = std::move(give_up);
    }
    draining = false;
  }

  static CommandError timed_out(const Call& call) { return store_failure(call.prefix, {StoreError::GivenUp, {}}); }

  void expire(const std::shared_ptr<Call>& call) {
    if (call->settled) return;
    call->disarm = nullptr;  // it has fired
    if (call != running) {
      call->expired = true;
      return run();
    }
    auto give_up = std::move(call->give_up);
    if (!give_up) return settle(call, timed_out(*call));
    // Armed first: the store may answer the give-up inside it.
    call->disarm = call->store->after(kSecretGiveUpWait, [weak = weak_from_this(), call] {
      if (auto self = weak.lock()) self->settle(call, timed_out(*call));
    });
    give_up();
  }

  // Answers a call once; a store that answers twice, or after the wait for
  // its give-up, finds it settled.
  void settle(const std::shared_ptr<Call>& call, Result<Json> r) {
    if (call->settled) return;
    call->settled = true;
    if (auto disarm = std::move(call->disarm)) disarm();
    call->give_up = nullptr;
    if (running == call) {
      running.reset();
    } else {
      std::erase(waiting, call);
    }
    auto answer = std::move(call->answer);
    answer(std::move(r));
    run();
  }
};

SessionSecrets::SessionSecrets(std::chrono::milliseconds deadline) : queue_(std::make_shared<Queue>(deadline)) {}
SessionSecrets::~SessionSecrets() = default;

void SessionSecrets::get(CredentialStore* store, SecretAnswer answer) {
  queue_->add(
      store, "keychain_read: ",
      [store](Queue::Finish finish) -> CredentialStore::Cancel {
        if (store == nullptr) {
          finish(CommandError{"keychain_open: no credential store"});
          return {};
        }
        return store->read(service_name(), kSecretAccount,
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
      store, "keychain_write: ",
      [store, value = std::move(value)](Queue::Finish finish) -> CredentialStore::Cancel {
        if (value.empty()) {
          finish(CommandError{"keychain_write: empty value"});
        } else if (store == nullptr) {
          finish(CommandError{"keychain_open: no credential store"});
        } else if (utf16_units(value) > kMaxSecretUnits) {
          finish(CommandError{"keychain_write: the secret is longer than 1280 UTF-16 code units"});
        } else {
          return store->write(service_name(), kSecretAccount, value,
                              unit_answer("keychain_write: ", std::move(finish)));
        }
        return {};
      },
      std::move(answer));
}

void SessionSecrets::remove(CredentialStore* store, SecretAnswer answer) {
  queue_->add(
      store, "keychain_delete: ",
      [store](Queue::Finish finish) -> CredentialStore::Cancel {
        if (store == nullptr) {
          finish(CommandError{"keychain_open: no credential store"});
          return {};
        }
        return store->remove(service_name(), kSecretAccount, unit_answer("keychain_delete: ", std::move(finish)));
      },
      std::move(answer));
}

}  // namespace ornave::auth
