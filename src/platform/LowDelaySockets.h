#pragma once

// Outgoing TCP connections of this process are made with Nagle's algorithm off. Qt's HTTP/1
// channel leaves it on, so the last partial segment of a request body waits for the server's
// delayed acknowledgement (tens of milliseconds) before it is sent.
//
// True where that is in force for the process's connections (Linux, with connect() found).
bool lowDelaySocketsInForce();
