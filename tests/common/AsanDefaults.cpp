// Linked into every test program of the sanitizer build (tr_add_qtest): the address sanitizer's
// defaults name the suppressions of outside libraries' faults (tests/asan.supp). Options given in
// ASAN_OPTIONS still come on top, as the runtime reads them after these.

extern "C" const char *__asan_default_options()
{
    return "suppressions=" TR_ASAN_SUPPRESSIONS;
}
