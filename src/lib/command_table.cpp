/*
 * Holds the fixed rows of callable commands and the bodies bound to them. Binding checks the name
 * and the Runs value against the rows first, so each map only ever holds names of its own kind. A
 * lookup goes the same way, from the row to the map that its Runs value selects, and gives nullopt
 * if either step finds nothing. Binding belongs before the first lookup, because the result points
 * into the maps, which carry no lock.
 */
#include "lib/command_table.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace ornave {
namespace {

using K = ArgKind;

// Rows keep only spans over these arrays, so the arrays must live as long as the program. The
// order inside each one decides which error is reported: a kLogin call with neither key is refused
// for email.
constexpr ArgSpec kUrl[] = {{"url", K::String}};
constexpr ArgSpec kValue[] = {{"value", K::String}};
constexpr ArgSpec kMediaAuth[] = {{"MediaAuth", K::Managed}, {"jwt", K::String}, {"workspaceId", K::String}};
constexpr ArgSpec kRecStart[] = {{"RecState", K::Managed},
                                 {"jwt", K::String},
                                 {"meetingId", K::String},
                                 {"participantId", K::String},
                                 {"speaker", K::String}};
constexpr ArgSpec kRecState[] = {{"RecState", K::Managed}};
constexpr ArgSpec kLogin[] = {{"email", K::String}, {"password", K::String}};
constexpr ArgSpec kJwt[] = {{"jwt", K::String}};
constexpr ArgSpec kJwtOrg[] = {{"jwt", K::String}, {"orgId", K::String}};
constexpr ArgSpec kDept[] = {{"jwt", K::String}, {"orgId", K::String}, {"deptId", K::String}};
// A missing parentId and a null one both reach the body as nullopt, so it cannot tell them apart.
constexpr ArgSpec kDeptParent[] = {
    {"jwt", K::String}, {"orgId", K::String}, {"deptId", K::String}, {"parentId", K::OptString}};
constexpr ArgSpec kCreateWs[] = {{"jwt", K::String}, {"name", K::String}};
constexpr ArgSpec kSavePos[] = {
    {"jwt", K::String}, {"orgId", K::String}, {"nodeId", K::String}, {"x", K::Number}, {"y", K::Number}};
// The reader checks only that a Value key is present. A proposal of null is accepted, so judging
// its shape is left to the body.
constexpr ArgSpec kProposal[] = {{"jwt", K::String}, {"orgId", K::String}, {"proposal", K::Value}};
constexpr ArgSpec kEdits[] = {{"jwt", K::String}, {"orgId", K::String}, {"edits", K::Value}};
constexpr ArgSpec kGrant[] = {
    {"jwt", K::String}, {"orgId", K::String}, {"connectionRef", K::String}, {"deptId", K::String}};
constexpr ArgSpec kBody[] = {{"jwt", K::String}, {"orgId", K::String}, {"body", K::Value}};
constexpr ArgSpec kLauncher[] = {
    {"jwt", K::String}, {"orgId", K::String}, {"connectorId", K::OptString}, {"activationRequestId", K::OptString}};
constexpr ArgSpec kSave[] = {{"host", K::Managed}, {"msgId", K::String}, {"fileName", K::String}};
constexpr ArgSpec kHost[] = {{"host", K::Managed}};

// The size must follow the rows: one row too many does not compile, but one too few leaves a last
// row with an empty name that still counts in command_rows. An empty {} means no arguments, so the
// reader's loop does not run and any args are accepted.
constexpr std::array<CommandRow, 39> kRows = {{
    {"open_external", Runs::Ui, kUrl},
    {"session_secret_get", Runs::Ui, {}},
    {"session_secret_set", Runs::Ui, kValue},
    {"session_secret_delete", Runs::Ui, {}},
    {"dm_media_auth", Runs::Ui, kMediaAuth},
    {"rec_start", Runs::Ui, kRecStart},
    {"rec_stop", Runs::Ui, kRecState},
    {"rec_status", Runs::Ui, kRecState},
    {"google_login", Runs::Task, {}},
    {"apple_login", Runs::Task, {}},
    {"password_login", Runs::Task, kLogin},
    {"get_account", Runs::Task, kJwt},
    {"get_worker_token", Runs::Task, kJwtOrg},
    {"get_my_dept_ids", Runs::Task, kJwtOrg},
    {"get_departments", Runs::Task, kJwtOrg},
    {"get_department_detail", Runs::Task, kDept},
    {"set_department_parent", Runs::Task, kDeptParent},
    {"create_workspace", Runs::Task, kCreateWs},
    {"get_positions", Runs::Task, kJwtOrg},
    {"save_position", Runs::Task, kSavePos},
    {"provision_org", Runs::Task, kProposal},
    {"apply_org_edits", Runs::Task, kEdits},
    {"get_db_grants", Runs::Task, kJwtOrg},
    {"place_db_grant", Runs::Task, kGrant},
    {"remove_db_grant", Runs::Task, kGrant},
    {"get_connector_catalog", Runs::Task, kJwtOrg},
    {"get_connections", Runs::Task, kJwtOrg},
    {"connector_credential_session", Runs::Task, kBody},
    {"connector_credential_deliver", Runs::Task, kBody},
    {"connector_discover", Runs::Task, kBody},
    {"connector_setup_chat", Runs::Task, kBody},
    {"connector_introspect", Runs::Task, kBody},
    {"connector_activation_delegate", Runs::Task, kBody},
    {"connector_launcher_status", Runs::Task, kLauncher},
    {"connector_activation_requests", Runs::Task, kJwtOrg},
    {"connector_activation_members", Runs::Task, kJwtOrg},
    {"dm_media_save", Runs::Task, kSave},
    {"check_update", Runs::Task, kHost},
    {"install_update", Runs::Task, kHost},
}};

[[noreturn]] void binding_fault(std::string_view name, const char* why) {
  std::fprintf(stderr, "command table: cannot bind %.*s: %s\n", static_cast<int>(name.size()), name.data(), why);
  std::abort();
}

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

// The bounds are the lengths of rec_stop (8) and of names such as connector_activation_delegate
// (29). A row outside them could not be found or bound, so adding one means widening the check.
// The match is exact, case included, and the pointer stays valid for the whole run.
const CommandRow* find_command_row(std::string_view name) {
  // Every name is plain ASCII of 8 to 29 characters; others are refused at once.
  if (name.size() < 8 || name.size() > 29) return nullptr;
  for (const auto& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

namespace {

// The row of `name`, which must run as `runs`.
const CommandRow& bindable_row(std::string_view name, Runs runs) {
  const CommandRow* row = find_command_row(name);
  if (!row) binding_fault(name, "not a command of the table");
  if (row->runs != runs) {
    binding_fault(name, runs == Runs::Ui ? "the table runs it as a task" : "the table runs it on the UI thread");
  }
  // Callers key their maps by this row's name, not by the name passed in: the maps store only
  // views, and the row's text outlives any string the caller built.
  return *row;
}

}  // namespace

void CommandTable::bind_sync(std::string_view name, SyncBody body) {
  const CommandRow& row = bindable_row(name, Runs::Ui);
  // The latest binding of a UI name wins. Without this erase, lookup would still prefer an older
  // later body over the new one.
  later_.erase(row.name);
  sync_[row.name] = std::move(body);
}

void CommandTable::bind_later(std::string_view name, LaterBody body) {
  const CommandRow& row = bindable_row(name, Runs::Ui);
  // lookup would pass over a leftover sync body, but bound_count would count the name twice.
  sync_.erase(row.name);
  later_[row.name] = std::move(body);
}

void CommandTable::bind_task(std::string_view name, TaskBody body) {
  // No erase is needed here, since task names cannot enter the two UI maps. Binding the same name
  // again replaces its body.
  task_[bindable_row(name, Runs::Task).name] = std::move(body);
}

// The pointers in Bound survive the binding of other names, because unordered_map keeps its
// elements in place when it grows. They end when the name moves between the two UI maps or the
// table is destroyed. A spawned task may use its body pointer after dispatch has returned, so the
// table must outlive such tasks.
std::optional<CommandTable::Bound> CommandTable::lookup(std::string_view name) const {
  const CommandRow* row = find_command_row(name);
  if (!row) return std::nullopt;
  if (row->runs == Runs::Ui) {
    if (auto later = later_.find(row->name); later != later_.end()) return Bound{row, nullptr, nullptr, &later->second};
    auto it = sync_.find(row->name);
    if (it == sync_.end()) return std::nullopt;
    return Bound{row, &it->second, nullptr};
  }
  auto it = task_.find(row->name);
  if (it == task_.end()) return std::nullopt;
  return Bound{row, nullptr, &it->second};
}

}  // namespace ornave
