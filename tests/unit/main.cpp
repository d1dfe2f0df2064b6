// Unit-test entry: the run-time is initialised once for all tests.
#include <gtest/gtest.h>

#include "evaluator/interpreter.h"
#include "runtime/collector.h"
#include "runtime/init.h"
#include "runtime/platform.h"
#include "tests/support/held.h"
#include "tui/backend.h"

// What one test held is let go before the next one starts, and the terminal backend's state that
// a test set (a fixture turns its GUI mode on and sizes the screen) is put back as it found it.
class Isolate : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        tv::release_held();
        // The block an earlier test's failed evaluation left as the current one: nothing else
        // keeps it, and the next evaluation would restore it after a collection took it.
        set_cell(&interpreter::current_block, TYPE_UNSET);
        tui_state = tui::state;
    }
    void OnTestEnd(const testing::TestInfo&) override { tui::state = tui_state; }
    tui::State tui_state;
};

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::init(argc, argv);
    platform::set_stack_limit_for_current_thread(size_t(1) << 20);
    runtime::init();
    // As after start-up: any allocation may collect from here on.
    collector::enabled = true;
    testing::UnitTest::GetInstance()->listeners().Append(new Isolate);
    return RUN_ALL_TESTS();
}
