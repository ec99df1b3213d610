#pragma once

// The connection the data windows of one plug-in library share.
//
// The first window attaches the main connection's database (the settings'
// user and password) with a statement cache; every later window shares that
// attachment with its own read-only transaction and its own statements, so
// opening a window neither attaches nor, mostly, prepares: the statements a
// closed window freed wait prepared for the next one.
//
// The connection is kept while the main connection it was made beside stays
// open and until the library's DeInitUBP; windows still open keep using it
// until they close. One that no longer answers (the server went away, the
// attachment was ended) is replaced by a new one at the next opening, and a
// new main database gets a connection of its own.

#include "platform/db/Database.h"

namespace dortex::datawin {

// Makes `db` share the windows' connection to mainDb's database (attaching
// it first when there is none, or none that answers). Throws EIBError.
void ShareWindowConnection(TIBDatabase& db, TIBDatabase& mainDb);

// Lets go of the kept connection; windows still open keep theirs.
void ReleaseWindowConnection();

// The kept connection (null when none).
TIBDatabase* KeptWindowConnection();

}  // namespace dortex::datawin
