#pragma once
// Scheduling of time-critical threads (the player file thread, output
// timing). Linux has no time-constraint policy: the calling thread asks for
// the lowest round-robin real-time priority and stays where it is when the
// system refuses (no capability, no real-time budget), which is logged once.
namespace zelo {

// True when the calling thread now runs under SCHED_RR.
bool SetThreadTimeConstraintPolicy();

}  // namespace zelo
