#pragma once

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QString>

namespace VT {

// One identity per graphical login session whose owner has no local account
// (directory users), in session order; a user with two sessions gives two.
// A session whose owner has no account entry (no name) gives none.
// Each carries the session's user as shortName and clientName (the
// preference "vtUser") as clientName. Reads the login manager and the account
// file; safe before or after the application object exists.
gpb_server::ClientIdentitySet currentClientIdentities(const QString &clientName);

} // namespace VT
