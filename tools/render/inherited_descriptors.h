// The descriptors zelk-render was started with, noted before it opens any
// file of its own: a path that names one (/dev/fd/N, /dev/stdout) is written
// through it, and never through a descriptor the tool opened itself.
#pragma once

namespace zelk::render {

// Call first in main. A closed standard stream is reopened on /dev/null, so
// that no file of the tool's takes its number (and a message to it goes
// nowhere instead of into that file).
void noteInheritedDescriptors();

// Whether `fd` was open when the tool started (the standard streams too
// when they were closed and reopened: false).
bool inheritedDescriptor(int fd);

}  // namespace zelk::render
