/*
 * Builds the whole XML document in memory, then writes it out in one go. A first pass over the
 * results sums failures, skips and time, because the suite's opening tag carries those totals
 * ahead of the cases; a second pass adds the cases. Module name, check names and outcome texts are
 * escaped before they enter the markup.
 */
#include "tools/validate/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelk::validate {

namespace {

std::string escaped(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // XML 1.0 allows no control characters but tab and newlines.
                if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') out += '?';
                else out += ch;
        }
    }
    return out;
}

}  // namespace

bool writeJUnitReport(const std::string& path, const std::string& module, const std::vector<CheckResult>& results,
                      std::string& error) {
    int failures = 0, skipped = 0;
    double total = 0.0;
    for (const CheckResult& r : results) {
        // Each comparison adds 0 or 1. A warning ('w') adds to neither count and is written like a
        // pass.
        failures += r.outcome.status == 'f';
        skipped += r.outcome.status == 's';
        total += r.seconds;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    char head[160];
    std::snprintf(head, sizeof head, "<testsuites><testsuite name=\"zelk-validate\" tests=\"%zu\" failures=\"%d\" skipped=\"%d\" time=\"%.3f\">\n",
                  results.size(), failures, skipped, total);
    xml += head;
    for (const CheckResult& r : results) {
        char time[32];
        std::snprintf(time, sizeof time, "%.3f", r.seconds);
        xml += "  <testcase classname=\"" + escaped(module) + "\" name=\"" + escaped(r.name) + "\" time=\"" + time + "\"";
        const std::string text = escaped(r.outcome.text);
        if (r.outcome.status == 'f') xml += "><failure message=\"" + text + "\"/></testcase>\n";
        else if (r.outcome.status == 's') xml += "><skipped message=\"" + text + "\"/></testcase>\n";
        else xml += "><system-out>" + text + "</system-out></testcase>\n";
    }
    xml += "</testsuite></testsuites>\n";
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(xml.data(), 1, xml.size(), file) == xml.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // buffered data, so a full disk may show up only here.
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zelk::validate
