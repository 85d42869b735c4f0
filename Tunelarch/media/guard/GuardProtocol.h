#pragma once

#include <climits>

// What the application and its tools' guard (tunelarch-guard) say to each
// other over the command socket: one message per datagram, a kind byte and
// its text (no terminating zero). Paths are absolute and as long as the
// system lets a path be (shorter than pathBytes); a message of two of them
// with their identities is at most messageBytes long.
//
//   '+' "<device>:<inode>:<path>"  remove the working file <path> (in the
//                                  folder of that device and inode, both
//                                  hexadecimal) should the application die
//   '>' "<device>:<inode>:<path>" NUL "<device>:<inode>:<original>"
//                                  the working file <path> is a safety copy
//                                  of the file <original> (of that device
//                                  and inode): put it back into <original>
//                                  should the application die (see
//                                  SafetyCopy.h); '+' of the same path makes
//                                  it a plain working file again
//   '-' "<path>"                   no longer
//   'g' "<group>"                  a tool group of an earlier guard (decimal)
//                                  whose tools end with the application too
//   'j' "<path>"                   the application's list of working files;
//                                  removed once the guard has done its work
//   'q'                            exit now, ending nothing and removing
//                                  nothing (the guard is being replaced)
//
// The guard answers every message but 'q' with one byte on the same socket,
// once it has taken it in: `held` when it holds what it was told (or has
// done it), `refused` when it cannot (its tables are full, or the message is
// not one it can read). The application waits for the answer before it
// relies on the guard.
//
// The guard starts with the command socket on descriptor 0, the write end of
// a status pipe on descriptor 1 and, when there is one, the locked list of
// working files on descriptor 3. It writes its tool group's id to the pipe
// and keeps the pipe open for as long as it lives.
namespace GuardProtocol {
// A path and its terminating zero: the longest the system takes.
constexpr int pathBytes = PATH_MAX;
// "<device>:<inode>:", each a 64-bit number in hexadecimal.
constexpr int identityBytes = 2 * 16 + 2;
// The kind, and two paths with their identities and the NUL between them.
constexpr int messageBytes = 1 + 2 * (identityBytes + pathBytes);
constexpr int journalDescriptor = 3;
constexpr char held = 'y';
constexpr char refused = 'n';
} // namespace GuardProtocol
