#pragma once
// What is held for the operator in the journal of handoffs (marketplace
// orders posted without a recorded answer, a refusal nothing can say was
// handed over) and the operator's two commands about it. Both commands take
// the single-instance lock, so no run changes the journal while they work;
// a run that holds it is waited for (-wait seconds, 60 by default).
#include <string>

#include <nlohmann/json.hpp>

namespace zv {

// zavelix -held: every held item with since when, why and how to release
// it; exit code 0 (1 when the journal cannot be read or a run kept the lock).
int RunHeld();
// zavelix -release PACKET [-TYPE slot]: the held item named PACKET is
// released (the next run posts the order once, or writes the refusal);
// exit code 0, or 1 with the reason when there is no such held item.
int RunRelease();

// The installation's held items now, one indented line each; empty when
// there are none or the journal is not there yet (nothing is created).
std::string HeldNowText();
// The same as a JSON array of {"slot", "kind" (post or refusal), "name",
// "since", "reason", "subject", "state", "advice"}.
nlohmann::json HeldNowJson();
// Sets orders_held of every slot in the run record from the journal: the
// order packets held after the run, whatever the slot did in it.
void NoteHeldOrders();

}  // namespace zv
