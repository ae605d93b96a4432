// ThreadSanitizer options of the QtTest programs, linked into each of them. Qt's libraries are not
// instrumented, so TSan cannot see how Qt's own threads (the test library's watchdog, the thread
// pool that image scaling and file lookups hand work to) synchronise, and would report what Qt
// allocates in one and frees in another. Calls made from uninstrumented libraries are therefore
// not tracked; everything our code does still is. Unused in other builds.

extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
