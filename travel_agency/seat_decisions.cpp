// The parts of a seat store that do not depend on where the seats are kept.
#include "seat_decisions.h"

#include "captured_output.h"
#include "record_fields.h"

namespace seat_decisions {

namespace {

// Lets the record decide the operation; gives what it said.
std::string decideWithMessagesHeld(Route& record, const SeatOperation& operation) {
  const console::CapturedOutput held;
  (record.*operation.decide)(operation.classLetter);
  return held.text();
}

// How the counts of the record moved from before to after.
CountChange countChangeBetween(const Route& before, const Route& after) {
  const record_fields::RecordFields from = record_fields::fieldsOf(before);
  const record_fields::RecordFields to = record_fields::fieldsOf(after);
  return {to.reservedA - from.reservedA, to.reservedB - from.reservedB,
          to.reservedC - from.reservedC};
}

}  // namespace

Route withCountsMoved(const Route& record, const CountChange& change, int sign) {
  record_fields::RecordFields fields = record_fields::fieldsOf(record);
  fields.reservedA += sign * change.a;
  fields.reservedB += sign * change.b;
  fields.reservedC += sign * change.c;
  return *record_fields::recordOf(fields);  // the names came from a record, so they fit it
}

Decision decide(const Route& found, const SeatOperation& operation) {
  Decision decision{found, "", {}};
  decision.messages = decideWithMessagesHeld(decision.decided, operation);
  decision.change = countChangeBetween(found, decision.decided);
  return decision;
}

namespace {

// A record with room in every class, and a seat reserved in each.
Route roomyRecord() {
  record_fields::RecordFields roomy;
  roomy.reservedA = roomy.reservedB = roomy.reservedC = 1;
  roomy.seatsA = roomy.seatsB = roomy.seatsC = 2;
  return *record_fields::recordOf(roomy);
}

}  // namespace

CountChange countChangeOf(const SeatOperation& operation) {
  return decide(roomyRecord(), operation).change;
}

std::string messagesOfChangeMade(const SeatOperation& operation) {
  return decide(roomyRecord(), operation).messages;
}

}  // namespace seat_decisions
