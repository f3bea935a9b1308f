// The batch: its lines sent without waiting, its replies counted, and the
// one transcript line that sums them up.
#include <algorithm>

#include "standin_internal.h"
#include "standin_script.h"
#include "standin_script_internal.h"
#include "standin_script_values.h"

namespace standin {

bool Script::CollectBatchReplies() {
  Batch& batch = *batch_;
  // Patience counts from the batch's last request, however long sending took.
  if (!batch.sent_at) batch.sent_at = GetTickCount64();
  Bytes reply;
  auto answered = [&](uint64_t delivery) {
    if (!TakeReply(delivery, &reply)) return false;
    CountReply(reply);
    return true;
  };
  batch.pending.erase(
      std::remove_if(batch.pending.begin(), batch.pending.end(), answered),
      batch.pending.end());
  if (!batch.pending.empty() &&
      GetTickCount64() - batch.sent_at <= kReplyPatienceMs) {
    return false;
  }
  batch.without_reply = batch.pending.size();
  size_t replies = batch.values + batch.errors + batch.empty + batch.other;
  size_t rules_broken =
      FlutterStandinProtocolViolationCount() - batch.rules_broken_before;
  Note("  batch: " + std::to_string(batch.requests) + " requests, " +
       std::to_string(replies) + " replies (" + std::to_string(batch.values) +
       " values, " + std::to_string(batch.errors) + " errors, " +
       std::to_string(batch.empty) + " empty, " + std::to_string(batch.other) +
       " other), " + std::to_string(batch.without_reply) + " without reply, " +
       std::to_string(batch.without_handler) + " without handler, " +
       std::to_string(batch.script_errors) + " script errors, " +
       std::to_string(rules_broken) + " engine rules broken");
  return true;
}

// Replies are lists: one element for a success, three for an error.
void Script::CountReply(const Bytes& reply) {
  if (reply.empty()) {
    ++batch_->empty;
  } else if (reply.size() > 1 && reply[0] == 12 && reply[1] == 1) {
    ++batch_->values;
  } else if (reply.size() > 1 && reply[0] == 12 && reply[1] == 3) {
    ++batch_->errors;
  } else {
    ++batch_->other;
  }
}

void Script::RunBatchLine(const ScriptLine& line) {
  Batch& batch = *batch_;
  --batch.lines_left;
  std::string channel;
  Bytes message;
  LineError error;
  if (!ParseRequest(line.text, &channel, &message, &error)) {
    ++batch.script_errors;
    NoteError(line, error);
    return;
  }
  ++batch.requests;
  uint64_t delivery = Deliver(channel, message);
  if (!delivery) {
    ++batch.without_handler;
    return;
  }
  // Most handlers answer at once; only the others wait for the batch's end.
  Bytes reply;
  if (TakeReply(delivery, &reply)) {
    CountReply(reply);
  } else {
    batch.pending.push_back(delivery);
  }
}

}  // namespace standin
