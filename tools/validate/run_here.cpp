// One check run in the calling process.
#include "engine/fp_control.h"
#include "tools/validate/outcome.h"
#include "tools/validate/realtime_guard.h"

namespace zelk::validate {

Outcome runHere(const Check& check, Context& context) {
#if defined(__i386__) || defined(__x86_64__)
    // Every check starts from the floating-point control the validator
    // started with, whatever an earlier check in this process left behind.
    static const FpControl startup = readFpControl();
    applyFpControl(startup);
#endif
    Outcome o;
    context.warning.clear();
    context.summary.clear();
    context.random.seed(context.seed);
    resetRealtimeViolations();
    try {
        check.run(context);
        o.status = context.warning.empty() ? 'o' : 'w';
        o.text = context.warning.empty() ? context.summary : context.warning;
        // Whatever a check exercises, no process call may allocate or block.
        const RealtimeViolations v = realtimeViolations();
        if (v.total() > 0) {
            o.status = 'f';
            o.text = "real-time violation: " + v.describe();
        }
    } catch (const CheckFailure& e) {
        o.text = e.what();
    } catch (const CheckSkipped& e) {
        o.status = 's';
        o.text = e.what();
    } catch (const std::exception& e) {
        o.text = std::string("validator error: ") + e.what();
    }
    return o;
}

}  // namespace zelk::validate
