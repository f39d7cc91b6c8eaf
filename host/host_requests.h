// The requests a module makes of the host through its HostCallback.
#pragma once

#include <cstdint>

namespace zelk {

enum HostRequestCode : int32_t {
    SetOutputStatus = 0,         // index pin, value new PinState, pointer the sample clock
    IsPinConnected = 1,          // index pin; non-zero: connected
    GetSampleClock = 3,          // the current sample clock
    SendTimedValue = 4,          // index pin, value, pointer the sample clock
    GetPinBlock = 7,             // index pin; address of the pin's sample block
    GetBlockStartClock = 8,      // index pin; sample clock of the block's first sample
    RequestSuspend = 10,         // no answer needed
    GetPinCount = 14,            // pins the host holds for the module
    ScheduleEvent = 19,          // pointer a ModuleEvent, valid during the call
    ProcessFunctionChanged = 22, // the record's processFunction was replaced
};

}  // namespace zelk
