// Launching processes: how much a capture may hold, and what becomes of a child whose capture
// was refused.
#include "services/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

// Waits (up to about five seconds) for every child started without a wait to end.
bool all_reaped() {
    for (int i = 0; i < 500 && process::unreaped(); i++) {
        process::reap();
        if (process::unreaped()) ::usleep(10000);
    }
    return !process::unreaped();
}

}  // namespace

TEST(Process, CaptureUpToItsLimitIsKeptWhole) {
    process::Launch launch;
    launch.command = "head -c 100000 /dev/zero";
    launch.output.target = process::Target::Data;
    launch.capture_limit = 100000;
    EXPECT_EQ(process::run(launch), 0);
    EXPECT_EQ(launch.output.data, std::string(100000, '\0'));
}

TEST(Process, CapturePastItsLimitFailsAndTheWriterEnds) {
    // A writer that never stops, on either stream: the capture fails at its limit instead of
    // filling memory, and the child, its pipe closed, ends and is reaped.
    struct Case {
        const char* command;
        bool error;
    } cases[] = {{"cat /dev/zero", false}, {"sh -c 'cat /dev/zero >&2'", true}};
    for (const Case& c : cases) {
        process::Launch launch;
        launch.command = c.command;
        process::Stream& stream = c.error ? launch.error : launch.output;
        stream.target = process::Target::Data;
        launch.capture_limit = 1 << 20;
        EXPECT_THROW(process::run(launch), std::bad_alloc) << c.command;
        EXPECT_LE(stream.data.size(), size_t(1) << 20) << c.command;
        EXPECT_TRUE(all_reaped()) << c.command;
    }
}
