// libburn synchronises its scan and writer threads with flags the thread
// sanitizer cannot see (the library is not instrumented): its own races are
// left out of the reports of the programs that link it.
extern "C" const char* __tsan_default_suppressions() { return "race:libburn.so\n"; }
