/*
 * Gives the optional display calls empty bodies, so that an implementation overrides only those it
 * shows.
 */
#include "core/StatusDisplay.h"

namespace VT {

StatusDisplay::~StatusDisplay() = default;

void StatusDisplay::setDetailText(const QString &) { }

void StatusDisplay::setClientLocked(bool) { }

void StatusDisplay::setClientLoggedOn(bool) { }

} // namespace VT
