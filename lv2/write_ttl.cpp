// Writes each plug-in's bundle description, its manifest.ttl and its Turtle
// file, from the port tables.
// Usage: zelk-lv2-ttl LV2_DIR   (bundles go into LV2_DIR/<bundle>/)
//        zelk-lv2-ttl --port-table   (the manual's port tables, in Markdown)
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lv2/multigrain_presets.h"
#include "lv2/plugins.h"
#include "zelk_version.h"

namespace {

using namespace zelk::lv2;

// A decimal literal that reads back as the same float.
std::string number(float value) {
    // Nine significant digits are enough to tell any two floats apart, which is why the text reads
    // back exactly. The longest result, such as -1.17549435e-38, fits the buffer with room to
    // spare.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string s = text;
    // Turtle reads a bare 20 as an integer, so a whole value gains a suffix and becomes 20.0.
    // Values such as 0.5 or 1e+10 already hold a point or an exponent and stay as printed.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Builds a Turtle string literal, putting a backslash before each quote and backslash so that
// neither ends the string early: 5" becomes "5\"". Other characters pass through unchanged, so the
// text must hold no line break, which this form of literal does not allow. The text must not be
// null.
std::string quoted(const char* text) {
    std::string s = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') s += '\\';
        s += *c;
    }
    return s + "\"";
}

// The result goes straight after the "a" of a port, so it is a comma-separated list without a
// closing semicolon. The switch has no default, which lets the compiler warn when a new PortKind
// is not handled here; the empty string only covers values outside the enum.
const char* portClasses(PortKind kind) {
    switch (kind) {
        case PortKind::AudioIn: return "lv2:InputPort , lv2:AudioPort";
        case PortKind::AudioOut: return "lv2:OutputPort , lv2:AudioPort";
        case PortKind::LatencyOut: return "lv2:OutputPort , lv2:ControlPort";
        case PortKind::Signal:
        case PortKind::Toggle:
        case PortKind::Choice:
        case PortKind::BufferMs:
        case PortKind::Value:
        case PortKind::TempoSync: return "lv2:InputPort , lv2:ControlPort";
        case PortKind::Transport: return "lv2:InputPort , atom:AtomPort";
    }
    return "";
}

// True for the kinds that carry one float per block. It works by exclusion, so a new PortKind
// counts as a control unless it is named here. LatencyOut passes as well although it is an output;
// a caller that wants inputs alone must rule it out, as presets does.
bool isControl(PortKind kind) {
    return kind != PortKind::AudioIn && kind != PortKind::AudioOut && kind != PortKind::Transport;
}

// Writes the inside of one port's brackets; description writes the brackets themselves. Every
// optional clause begins with the " ;" that ends the clause before it, so any of them may be
// absent without leaving a stray separator.
void writePort(std::ostream& out, int32_t index, const PortInfo& port) {
    out << "        a " << portClasses(port.kind) << " ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << quoted(port.symbol) << " ;\n"
        << "        lv2:name " << quoted(port.name.data());
    // The port is marked optional so that a host without transport information may leave it
    // unconnected.
    if (port.kind == PortKind::Transport)
        out << " ;\n        atom:bufferType atom:Sequence ;\n"
            << "        atom:supports time:Position ;\n"
            << "        lv2:portProperty lv2:connectionOptional";
    // The latency output gets a default and a range here too, since isControl accepts it.
    if (isControl(port.kind)) {
        out << " ;\n        lv2:default " << number(port.defaultValue) << " ;\n"
            << "        lv2:minimum " << number(port.minimum) << " ;\n"
            << "        lv2:maximum " << number(port.maximum);
    }
    if (port.kind == PortKind::Toggle) out << " ;\n        lv2:portProperty lv2:toggled";
    // The enumeration property tells the host that the scale points below are the full set of
    // values, so it can offer a list instead of a slider.
    if (port.kind == PortKind::Choice || port.kind == PortKind::TempoSync) out << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
    if (port.unit == Unit::Milliseconds) out << " ;\n        units:unit units:ms";
    // The standard units vocabulary has no volt, so this refers to the unit that description
    // defines at the head of the same file.
    if (port.unit == Unit::Volts) out << " ;\n        units:unit zelk:volt";
    // The first point opens the property and later ones follow as further objects of it: two
    // points give "lv2:scalePoint [ ... ] , [ ... ]". With a count of 0 nothing is written and
    // points is not read.
    for (int32_t i = 0; i < port.pointCount; ++i) {
        out << (i == 0 ? " ;\n        lv2:scalePoint [\n" : " , [\n")
            << "            rdfs:label " << quoted(port.points[i].label) << " ;\n"
            << "            rdf:value " << number(port.points[i].value) << "\n        ]";
    }
    out << "\n";
}

// The manifest is what a host reads to discover a bundle, so it holds little more than the
// binary's name and a pointer to the full description. The file names are relative and resolve
// against the bundle's directory, where main writes the Turtle files.
std::string manifest(const PluginInfo& plugin) {
    std::ostringstream out;
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
        << "<" << plugin.uri << ">\n"
        << "    a lv2:Plugin ;\n"
        << "    lv2:binary <" << plugin.binary << "> ;\n"
        << "    rdfs:seeAlso <" << plugin.description << "> .\n";
    // A null presets name means the plug-in has none. The extra prefix may come this late because
    // Turtle only asks that it precede its first use.
    if (plugin.presets) {
        out << "\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
        for (const Preset& preset : kMultigrainPresets)
            out << "\n<" << plugin.uri << ":preset:" << preset.id << ">\n"
                << "    a pset:Preset ;\n"
                << "    lv2:appliesTo <" << plugin.uri << "> ;\n"
                << "    rdfs:label " << quoted(preset.label) << " ;\n"
                << "    rdfs:seeAlso <" << plugin.presets << "> .\n";
    }
    return out.str();
}

// The presets' port values: each control input its preset's value or its
// default, but Max Buffer and Seed, which a preset leaves alone.
std::string presets(const PluginInfo& plugin) {
    std::ostringstream out;
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const Preset& preset : kMultigrainPresets) {
        // This subject must be spelled exactly as in manifest, or the host will find a preset
        // there whose values belong to another name.
        out << "\n<" << plugin.uri << ":preset:" << preset.id << ">\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo <" << plugin.uri << "> ;\n"
            << "    rdfs:label " << quoted(preset.label) << " ;\n"
            << "    rdfs:comment " << quoted(preset.comment) << " ;\n"
            << "    lv2:port";
        // The separator cannot depend on the port index, because port 0 may be one that the loop
        // skips.
        bool first = true;
        for (int32_t i = 0; i < plugin.portCount; ++i) {
            const PortInfo& port = plugin.ports[i];
            // LatencyOut has to be named here because isControl lets it through, and a preset
            // cannot set an output.
            if (!isControl(port.kind) || port.kind == PortKind::LatencyOut || port.kind == PortKind::BufferMs ||
                port.kind == PortKind::Value)
                continue;
            float value = port.defaultValue;
            // Entries with a null symbol are passed over. The loop runs to the end, so the last of
            // two settings for one symbol wins, and a setting whose symbol matches no port has no
            // effect.
            for (const PresetSetting& s : preset.settings)
                if (s.symbol && std::string(s.symbol) == port.symbol) value = s.value;
            out << (first ? " [\n" : " , [\n") << "        lv2:symbol " << quoted(port.symbol) << " ;\n"
                << "        pset:value " << number(value) << "\n    ]";
            first = false;
        }
        out << " .\n";
    }
    return out.str();
}

// Hosts show the volt by its symbol (Audacity takes the unit's lv2:symbol) or
// its format (Ardour, jalv).
std::string description(const PluginInfo& plugin) {
    // All prefixes are written whether or not this plug-in uses them, which Turtle permits. The
    // feature list starts with one fixed entry, so each conditional one can bring its own comma:
    // with worker and transport it reads "lv2:hardRTCapable , work:schedule , urid:map". The
    // features are optional ones, so a host that lacks them may still load the plug-in.
    std::ostringstream out;
    out << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
        << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        << "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
        << "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
        << "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
        << "@prefix zelk: <urn:zelk:> .\n\n"
        << "zelk:volt\n"
        << "    a units:Unit ;\n"
        << "    rdfs:label \"volt\" ;\n"
        << "    lv2:symbol \"V\" ;\n"
        << "    units:symbol \"V\" ;\n"
        << "    units:render \"%.2f V\" .\n\n"
        << "<" << plugin.uri << ">\n"
        << "    a lv2:Plugin , lv2:DelayPlugin , doap:Project ;\n"
        << "    doap:name " << quoted(plugin.name) << " ;\n"
        << "    doap:maintainer [\n"
        << "        a foaf:Person ;\n"
        << "        foaf:name " << quoted(kMaintainer) << "\n"
        << "    ] ;\n"
        << "    doap:license <" << kLicense << "> ;\n"
        << "    lv2:minorVersion " << ZELK_VERSION_MINOR << " ;\n"
        << "    lv2:microVersion " << ZELK_VERSION_MICRO << " ;\n"
        << "    rdfs:comment " << quoted(plugin.comment) << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable" << (plugin.worker ? " , work:schedule" : "")
        << (plugin.transport ? " , urid:map" : "") << " ;\n"
        << (plugin.worker ? "    lv2:extensionData work:interface ;\n" : "") << "    lv2:port";
    // The position in the table becomes lv2:index, which LV2 requires to run from 0 without gaps.
    // Reordering the table therefore renumbers the ports that the binary is connected by.
    for (int32_t i = 0; i < plugin.portCount; ++i) {
        out << (i == 0 ? " [\n" : " , [\n");
        writePort(out, i, plugin.ports[i]);
        out << "    ]";
    }
    out << " .\n";
    return out.str();
}

const char* kindText(PortKind kind) {
    switch (kind) {
        case PortKind::AudioIn: return "audio in";
        case PortKind::AudioOut: return "audio out";
        case PortKind::LatencyOut: return "control out";
        case PortKind::Signal: return "control";
        case PortKind::Toggle: return "toggle";
        case PortKind::Choice: return "choice";
        case PortKind::BufferMs:
        case PortKind::Value: return "control";
        case PortKind::TempoSync: return "note division";
        case PortKind::Transport: return "atom in (time:Position)";
    }
    return "";
}

// Short form for readers of the manual: 20 stays "20" and six significant digits are kept. It may
// not read back as the same float, so Turtle output uses number instead.
std::string shown(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Hosts that number controls in port order count every control port,
// outputs included: ecasound's -elv2 values from 1, Ardour's Lua index
// (set_processor_param) from 0.
std::string portTable(const PluginInfo& plugin) {
    std::ostringstream out;
    out << "| Port | Symbol | Name | Kind | Unit | Range | Default | ecasound value | Ardour Lua index |\n"
        << "|---|---|---|---|---|---|---|---|---|\n";
    // Here i counts all ports and number counts the controls alone. If port 0 is audio and ports 1
    // and 2 are controls, port 2 is reached with number at 1 and gets ecasound value 2 and Lua
    // index 1. The local name hides the function number inside this loop.
    for (int32_t i = 0, number = 0; i < plugin.portCount; ++i) {
        const PortInfo& port = plugin.ports[i];
        const bool control = isControl(port.kind);
        out << "| " << i << " | `" << port.symbol << "` | " << port.name.data() << " | " << kindText(port.kind)
            << " | " << (port.unit == Unit::Volts ? "V" : port.unit == Unit::Milliseconds ? "ms" : "") << " | ";
        // Named points take the place of the range, as in "off = 0, on = 1". A port with neither
        // points nor a control value leaves the cell empty.
        if (port.pointCount > 0) {
            for (int32_t k = 0; k < port.pointCount; ++k)
                out << (k ? ", " : "") << port.points[k].label << " = " << port.points[k].value;
        } else if (control) {
            out << shown(port.minimum) << " to " << shown(port.maximum);
        }
        // The latency output has no default worth showing, since the plug-in writes it and the
        // user does not.
        out << " | " << (control && port.kind != PortKind::LatencyOut ? shown(port.defaultValue) : "") << " | ";
        if (control) {
            out << number + 1 << (port.kind == PortKind::LatencyOut ? " (any value)" : "") << " | " << number;
            ++number;
        } else {
            // The separator between the last two cells is still needed, so that the row keeps the
            // header's nine columns.
            out << " | ";
        }
        out << " |\n";
    }
    return out.str();
}

// Replaces the file's contents; binary mode keeps the line ends the same on each platform. The
// directory must already exist, as opening a stream does not create it.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing comes before the test because buffered text may fail only when it is flushed. A
    // failed open, write or close all leave the stream in a failed state, so one check covers
    // them.
    file.close();
    if (!file) {
        std::fprintf(stderr, "zelk-lv2-ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a file cannot be written and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelk-lv2-ttl LV2_DIR | --port-table\n");
        return 2;
    }
    if (std::string(argv[1]) == "--port-table") {
        for (const PluginInfo* plugin : kPlugins) std::printf("%s\n%s", plugin->uri, portTable(*plugin).c_str());
        return 0;
    }
    for (const PluginInfo* plugin : kPlugins) {
        const std::string dir = std::string(argv[1]) + "/" + plugin->bundle;
        // The chain stops at the first failure, and files written before it stay in place. The
        // presets name is tested before it is joined to the path because it may be null.
        if (!writeFile(dir + "/manifest.ttl", manifest(*plugin)) ||
            !writeFile(dir + "/" + plugin->description, description(*plugin)) ||
            (plugin->presets && !writeFile(dir + "/" + plugin->presets, presets(*plugin))))
            return 1;
    }
    return 0;
}
