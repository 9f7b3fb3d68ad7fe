/*
 * Runs on the worker thread. It picks a reader for the kind and reads its records one by one while
 * reporting progress to the form. Each record with a name or company is kept, and the rest are
 * counted as skipped. The form is told of an unknown kind or a thrown error, and of success when
 * reading ends, but hears nothing when the user cancels.
 */
#include "ImportContactsToLocalThread.h"

#include "formats/CSVImport.h"
#include "formats/VCardImport.h"
#include "foundation/ErrorText.h"
#include "shell/ProgressForm.h"

#include <memory>

ImportContactsToLocalThread::ImportContactsToLocalThread(
    const QString &path, TYPE kind, ProgressForm *form, QObject *parent)
    : QThread(parent)
    , path(path)
    , kind(kind)
    , form(form)
{
}

void ImportContactsToLocalThread::run()
{
    std::unique_ptr<AbsImport> reader;
    if (kind == VCARD)
        reader.reset(new VCardImport);
    else if (kind == CSV)
        reader.reset(new CSVImport);
    else {
        form->invokeErrorOccurred(tr("IDS_UNKNOWN_CONTACT_FILE_TYPE"));
        return;
    }
    // Lets the handler undo only an initialize that finished.
    bool initialized = false;
    try {
        reader->initialize(path);
        initialized = true;
        const int total = reader->total();
        for (int i = 1; reader->hasNext(); ++i) {
            if (form->canceled) {
                reader->uninitialize();
                return;
            }
            // i counts from 1, so the last record reads 100%; for example, record 3 of 12 gives
            // 25.
            form->invokeUpdateProgress(
                QString(), int(double(i) / total * 100), tr("Contacts:%1/%2").arg(i).arg(total));
            const pim::_Contact contact = reader->nextContact();
            if (contact.fullName.isEmpty() && contact.companyName().isEmpty())
                ++m_skipped;
            else
                m_contacts.append(contact);
        }
        reader->uninitialize();
    } catch (const std::exception &e) {
        if (initialized)
            reader->uninitialize();
        form->invokeErrorOccurred(g_errorText(e));
        return;
    }
    form->invokeSucceed(QString());
}
