// The temporary files a render is writing, removed if a signal ends the tool
// before they are finished.
#pragma once

#include <string>

namespace zelk::render {

// Installs the handlers, for every signal whose default action ends the
// process and is in force; one that was ignored when the tool started
// (nohup's SIGHUP) stays ignored. Call once before the first file is created.
void removePartialFilesOnSignal();

// Registers a temporary (false when every slot is taken: the caller treats
// that as a failure to create it); forget() once it is renamed or removed.
bool rememberPartialFile(const std::string& path);
void forgetPartialFile(const std::string& path);

}  // namespace zelk::render
