// Linked into every test program of the sanitizer build (tr_add_qtest): leak suppressions that are
// right only while allocation stacks are taken with the fast unwinder, as the suite takes them.
//
// QtWebKit's own leaks (tests/lsan.supp) are made in functions Debian's library neither exports nor
// names, and the fast unwinder stops in the first of them, so with short stacks the library is all
// a suppression can name. With short stacks that names only what WebKit allocates itself: a leak of
// ours that WebKit reaches (a network request, a slot) ends in Qt's network or core library before
// any WebKit frame, as we override none of QtWebKit's own virtual functions. With full stacks the
// same entry would match every such leak of ours, so there only the named entries of
// tests/lsan.supp apply.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The last "fast_unwind_on_malloc" in the options the runtime reads, ASAN_OPTIONS before
// LSAN_OPTIONS, as it does.
bool fastUnwinder()
{
    bool fast = true;
    for (const char *variable : { "ASAN_OPTIONS", "LSAN_OPTIONS" }) {
        const char *options = std::getenv(variable);
        constexpr const char kFlag[] = "fast_unwind_on_malloc=";
        for (const char *at = options; at && (at = std::strstr(at, kFlag)); at += sizeof kFlag - 1) {
            if (at != options && !std::strchr(" ,:\t\n", at[-1]))
                continue;
            const char *value = at + sizeof kFlag - 1;
            fast = !(std::strncmp(value, "0", 1) == 0 || std::strncmp(value, "false", 5) == 0
                || std::strncmp(value, "no", 2) == 0);
        }
    }
    return fast;
}

// Read before main(): the runtime asks for the text during the leak check at the very end.
const bool shortStacks = fastUnwinder();

} // namespace

extern "C" const char *__lsan_default_suppressions()
{
    return shortStacks ? "leak:libQt5WebKit.so\n" : "";
}
