// Linked into every test program (tr_add_qtest): the report service starts out at a port of this
// machine that nothing listens on, so that the report every error box sends, in a test that did not
// point it elsewhere, never leaves the machine. A test that speaks to the service sets the address
// of its own peer, as before.

#include "shell/WebSettings.h"

namespace {

struct ClosedServices {
    ClosedServices() { WebSettings::setReportService(QUrl(QStringLiteral("http://127.0.0.1:9"))); }
};

const ClosedServices closedServices;

} // namespace
