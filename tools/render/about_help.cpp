#include "tools/render/about_help.h"
#include "hostlib/trimmed.h"

#include <cctype>
#include <sstream>

namespace zelk::render {

std::map<std::string, std::string> pinHelpFrom(const std::string& aboutText) {
    std::map<std::string, std::string> help;
    std::istringstream lines(aboutText);
    std::string* entry = nullptr;  // the entry continuation lines add to
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\t\t", 0) == 0) {
            if (entry) entry->append(" ").append(hostlib::trimmed(line));
            continue;
        }
        entry = nullptr;
        const size_t dash = line.find(" - ");
        if (line.size() < 2 || line[0] != '\t' || std::isspace(static_cast<unsigned char>(line[1])) ||
            dash == std::string::npos)
            continue;
        const std::string name = hostlib::trimmed(line.substr(1, dash - 1));
        // The first entry of a name holds; a later one with the same name is
        // another section's.
        if (help.count(name)) continue;
        entry = &help[name];
        *entry = hostlib::trimmed(line.substr(dash + 3));
    }
    return help;
}

}  // namespace zelk::render
