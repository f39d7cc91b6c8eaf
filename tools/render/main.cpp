// zelk-render: granulates a sound file or a test signal through the built
// module, as a host would, and writes the result as a sound file.

#include <iostream>
#include <new>

#include "tools/render/allocation_failures.h"
#include "tools/render/command_line.h"
#include "tools/render/inherited_descriptors.h"
#include "tools/render/partial_files.h"
#include "tools/render/render_job.h"

namespace {

using namespace zelk::render;

int run(int argc, char** argv) {
    noteInheritedDescriptors();
    RenderJob job;
    // Lets the job ask during its work whether an allocation has failed, through a count kept
    // outside it.
    job.settings.allocationFailed = [] { return failedAllocations() > 0; };
    int status = 0;
    // False means there is nothing left to run, and the exit status is the one the parser stored.
    if (!parseCommandLine(argc, argv, job.line, status)) return status;
    removePartialFilesOnSignal();
    const CommandLine& l = job.line;
    // Comes before the check for missing files, because this mode is recognised by having neither
    // INPUT nor OUTPUT.
    if (l.input.empty() && l.output.empty() && !l.envelopesPath.empty()) return writeEnvelopesOnly(job);
    if (l.output.empty() || (l.input.empty() && !l.pinTable.inputPins.empty()))
        return fail(kUsage, "INPUT and OUTPUT are required (see --help)");
    // Each step returns 0 to go on. The || chain stops at the first other value, which becomes the
    // exit status, so a later step can count on the earlier ones having succeeded.
    if ((status = openInput(job)) || (status = loadPinFiles(job)) || (status = checkFiles(job)) ||
        (status = planLength(job)) || (status = openReference(job)) || (status = prepareOutputs(job)))
        return status;
    return renderAndFinish(job);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it and report
        // its generic text.
        return fail(kFailure, "out of memory");
    } catch (const std::exception& e) {
        return fail(kFailure, e.what());
    }
}
