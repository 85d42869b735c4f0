#pragma once

// What the application and its tools' guard (tunelarch-guard) say to each
// other over the command socket: one message per datagram, a kind byte and
// its text (no terminating zero). Texts are shorter than guardPathBytes.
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
// The guard starts with the command socket on descriptor 0, the write end of
// a status pipe on descriptor 1 and, when there is one, the locked list of
// working files on descriptor 3. It writes its tool group's id to the pipe
// and keeps the pipe open for as long as it lives.
namespace GuardProtocol {
constexpr int guardPathBytes = 4096;
constexpr int journalDescriptor = 3;
} // namespace GuardProtocol
