#pragma once

// Outgoing TCP connections of this process are made with Nagle's algorithm off. Qt's HTTP/1
// channel leaves it on, so the last partial segment of a request body waits for the server's
// delayed acknowledgement (tens of milliseconds) before it is sent. What they read is
// acknowledged at once, so a peer that keeps Nagle's rule does not hold its next write back.
//
// Nothing changes until installLowDelaySockets() is called, once, from the program's entry
// (and from the test and benchmark entries that measure requests).
void installLowDelaySockets();

// True where that is in force for the process's connections (installed, on Linux, with
// connect() found).
bool lowDelaySocketsInForce();
