/*
 * Cleans up a contact send session and reads the identifiers the device gave from its answers.
 */
#include "ContactSyncSession.h"

#include "foundation/ErrorText.h"

#include <stdexcept>

namespace contactsync {

SessionGuard::~SessionGuard()
{
    if (!holder.client)
        return;
    // Cancelling comes before freeing because it uses the client; a finished session is only
    // freed.
    if (!finished)
        mobiledevice_sync_cancel(holder, QStringLiteral("The computer stopped sending contacts."));
    mobilesync_client_free(holder.client);
}

QString givenIdentifier(const PlistCFType &answer, const QString &sent, const QString &failureText)
{
    const QString given = answer.get(sent).CFStringQString();
    if (given.isEmpty())
        g_raise(failureText.arg(sent));
    return given;
}

} // namespace contactsync
