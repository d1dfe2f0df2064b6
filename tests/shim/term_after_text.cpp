// Preloaded into the console binary by the Python tests: raises SIGTERM inside the first write to
// standard output that holds the text of KEL_TERM_AFTER, once those bytes are out. The signal
// then lands at the one moment a real one can only hit by chance: right after the write, before
// the program goes on.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    static const char* text = getenv("KEL_TERM_AFTER");
    static bool raised = false;
    ssize_t written = real(fd, buf, n);
    if (!raised && text && *text && fd == 1 && written > 0 &&
        memmem(buf, size_t(written), text, strlen(text))) {
        raised = true;
        raise(SIGTERM);
    }
    return written;
}
