#pragma once

// What the application and its tools' guard (tunelarch-guard) say to each
// other over the command socket: one message per datagram, '+' or '-' and a
// path (no terminating zero), to remove the path should the application die
// or no longer to. Paths are shorter than guardPathBytes.
namespace GuardProtocol {
constexpr int guardPathBytes = 4096;
} // namespace GuardProtocol
