#pragma once

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

namespace VT {

// One identity per graphical login session whose owner has no local account
// (directory users), in session order; a user with two sessions gives two.
// A session whose owner has no account entry (no name) gives none.
// Each carries the session's user as shortName and the preference "vtUser"
// as clientName. Reads the login manager, the account file and the
// preference manager; safe before or after the application object exists.
gpb_server::ClientIdentitySet currentClientIdentities();

} // namespace VT
