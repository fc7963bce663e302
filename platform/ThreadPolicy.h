#pragma once
// Scheduling of time-critical threads (the render thread, the player file
// thread). Linux has no time-constraint policy: the calling thread asks for
// the lowest round-robin real-time priority and stays where it is when the
// system refuses (no capability, no real-time budget), which is logged as
// "thread_policy_set: <reason>".
namespace zelo {

// True when the calling thread now runs under SCHED_RR.
bool SetThreadTimeConstraintPolicy();

}  // namespace zelo
