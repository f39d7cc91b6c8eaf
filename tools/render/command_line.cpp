/*
 * Turns argv into a filled CommandLine by parsing it twice, because the pin options are known only
 * once the module is loaded. parseCommandLine first looks for --module alone, then declares the
 * tool's own options, loads the module, adds an option for each of its pins and parses the whole
 * line. CLI11 writes straight into CommandLine and into a Texts that must outlive the parse, and
 * the check functions then turn those texts into pin values, numbers and sound formats. Errors
 * found on the way are printed through fail, whose return value becomes the exit status.
 */
#include "tools/render/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <set>
#include <iostream>

#include "hostlib/module_library.h"
#include "tools/help_formatter.h"
#include "tools/render/option_name.h"
#include "zelk_version.h"

namespace zelk::render {

namespace {

// Longest parse error repeated from CLI11, whose messages echo the value.
constexpr size_t kLongestParseError = 200;

// A message as one line of bounded length, whatever it repeats: longer than
// the longest path and a few words, it is cut.
constexpr size_t kLongestMessage = 4608;

// Sizes count bytes. A message of 4608 passes whole; one of 5000 becomes its first 4608 bytes and
// "... (5000 characters)", so the result may exceed the limit by that ending.
std::string bounded(const std::string& message) {
    if (message.size() <= kLongestMessage) return message;
    return message.substr(0, kLongestMessage) + "... (" + std::to_string(message.size()) + " characters)";
}

constexpr const char* kDescription =
    "Granulates INPUT through a module (by default the Zelk_Granulator.sem beside the program)\n"
    "and writes OUTPUT.\n"
    "INPUT is a sound file (WAV, AIFF, FLAC, OGG), - for standard input, or a test signal:\n"
    "sine:FREQ, noise, clicks:INTERVAL_MS, sweep or sweep:F0:F1, dc:LEVEL. All but dc fade in\n"
    "and out over 5 ms; plain:NAME (plain:sweep) is the signal without the fades. OUTPUT's container\n"
    "follows its extension (.wav .flac .aiff .aif .ogg .au; none, or -, is WAV) or --type;\n"
    "- writes to standard output, and the summary goes to standard error; a path that names a\n"
    "descriptor (/dev/stdout, /dev/fd/N) is written through it, as the shell opened it, and a\n"
    "write-protected file is replaced only with --force.\n"
    "Pin options are the module's own: each pin's name in lower case, a trailing (unit) dropped,\n"
    "other characters as -, so \"Grain Size (ms)\" is --grain-size; the leading words of a name\n"
    "do when no other pin starts with them (--envelope for --envelope-type). A name that is\n"
    "one of the tool's options becomes pin-NAME. Audio pin options take volts (1 V = 1 ms on\n"
    "the (ms) pins) or @FILE, a mono file whose samples drive the pin (its last value holds\n"
    "after it ends). Numbers lie within +-3.4e38; one outside the range a pin declares is\n"
    "warned of, once per pin. Choices take a label (spaces as -), or a position from 0 where\n"
    "no label matches.\n"
    "Channels: the module's Audio outputs other than Latency (ms) are OUTPUT's channels, in\n"
    "order, and as many of its first Audio inputs take INPUT. A module of one of each takes\n"
    "INPUT's channels one by one; any other takes INPUT whole, a mono INPUT feeding every\n"
    "signal input. A module with no Audio input (a generator) needs no INPUT: give OUTPUT\n"
    "alone, with --length and --rate, or an INPUT whose length and rate it takes.\n"
    "Level: the --voices play the same input under grain envelopes spread over one period and\n"
    "are summed without normalising, so they add in phase: with the default settings the peak\n"
    "of 2 voices is that of 1, and it grows by 6 dB per doubling from there (+6 dB at 4, +12 dB\n"
    "at 8 voices). Full scale clips in PCM files; --gain lowers the sum.";

// The texts given for one pin option: by its name or by one of its
// abbreviations (each its own hidden CLI11 option).
struct PinTexts {
    // CLI11 holds a reference to this string from add_option on, so the struct must not move after
    // that.
    std::string text;
    CLI::Option* option = nullptr;
    // Each text has its own heap allocation, so the address CLI11 holds stays valid when this
    // vector grows.
    std::vector<std::pair<CLI::Option*, std::unique_ptr<std::string>>> aliases;
};

struct Texts {
    // Runs parallel to PinTable::options: element i holds the texts for option i.
    std::vector<PinTexts> pins;
    // Leading words that more than one pin option starts with, each a hidden
    // option that only reports which pins it could mean.
    std::vector<std::pair<CLI::Option*, std::unique_ptr<std::string>>> ambiguous;
    // Kept as text because "auto" is no number, and because format and type can be judged only
    // together with the output path.
    std::string tail = "auto", format, type;
    bool off = false;
    std::string moduleError;  // why the module could not be loaded
};

// The help line of a pin option: the module's about text for it, the choices
// where the value's name does not list them, and the pin's own name.
std::string pinHelp(const PinOption& o) {
    std::string pin = o.pinName;
    // rfind with position 0 is a starts-with test: a type name beginning "NAME|" stands in for the
    // choices, so they are spelled out here instead.
    if (o.kind == PinKind::Enum && !o.choices.empty() && o.typeName.rfind("NAME|", 0) == 0)
        pin += ": " + describeChoices(o.choices);
    return o.help + (o.help.empty() ? "" : " ") + "[" + pin + "]";
}

// The option names the tool has taken, without their dashes.
std::set<std::string> toolOptionNames(const CLI::App& app) {
    // --off is declared only after the pins are known, so it is reserved by hand. get_lnames gives
    // long names only, which is why h is listed too.
    std::set<std::string> names = {"off", "help", "h"};
    for (const CLI::Option* o : app.get_options())
        for (const std::string& name : o->get_lnames()) names.insert(name);
    return names;
}

// A hidden option for each abbreviation that names `o` alone.
void addAliases(CLI::App& app, const std::set<std::string>& reserved, const PinTable& table, const PinOption& o,
                PinTexts& t) {
    for (const std::string& prefix : leadingWordPrefixes(o.option)) {
        // find must answer with this very element: the test compares addresses, so `o` has to be a
        // reference into the table and not a copy. A prefix that is a tool option, or that leads
        // to another pin or to none, gets no alias.
        if (reserved.count(prefix) || table.find(prefix) != &o) continue;
        auto stored = std::make_unique<std::string>();
        // An empty group name keeps the option out of the help.
        CLI::Option* alias = app.add_option("--" + prefix, *stored)->group("");
        t.aliases.emplace_back(alias, std::move(stored));
    }
}

// A hidden option for each abbreviation that several pin options share.
void addAmbiguous(CLI::App& app, const std::set<std::string>& reserved, const PinTable& table, Texts& texts) {
    // A shared prefix comes up once for each pin that has it: --grain would come from both
    // grain-size and grain-rate. CLI11 throws when a name is added twice, so the set lets only the
    // first through.
    std::set<std::string> declared;
    for (const PinOption& o : table.options)
        for (const std::string& prefix : leadingWordPrefixes(o.option)) {
            std::string why;
            if (reserved.count(prefix) || table.find(prefix, why) || !declared.insert(prefix).second) continue;
            auto stored = std::make_unique<std::string>();
            CLI::Option* option = app.add_option("--" + prefix, *stored)->group("");
            texts.ambiguous.emplace_back(option, std::move(stored));
        }
}

// Declares each pin's option and its aliases, then the ambiguous prefixes, and last --off. Needs
// the names reserved by the tool, since adding one of them again would make CLI11 throw.
void addPinOptions(CLI::App& app, const std::set<std::string>& reserved, const PinTable& table, Texts& texts) {
    const std::string group = "Pin options (from the module)";
    // Sized once before the loop: growing it later would move the strings that CLI11 already
    // refers to.
    texts.pins.resize(table.options.size());
    for (size_t i = 0; i < table.options.size(); ++i) {
        const PinOption& o = table.options[i];
        PinTexts& t = texts.pins[i];
        t.text = o.defaultText;
        t.option = app.add_option("--" + o.option, t.text, pinHelp(o))->type_name(o.typeName)->default_str(o.defaultText)
                       ->group(group);
        addAliases(app, reserved, table, o, t);
    }
    addAmbiguous(app, reserved, table, texts);
    // find also resolves abbreviations, so the full name is compared again. The flag appears only
    // if the pin has an "off" choice, because checkPinValues later feeds that word to the pin as
    // its value.
    const PinOption* offOn = table.find("off-on");
    if (offOn && offOn->option == "off-on" && findChoice(offOn->choices, "off") >= 0)
        app.add_flag("--off", texts.off, "short for --off-on off")->group(group);
}

// Must run before toolOptionNames, which collects the reserved names from what is declared here.
// The two integer options are range-checked by CLI11 during the parse; the floating-point ones
// wait for checkValues, which also refuses NaN and infinity.
void addToolOptions(CLI::App& app, CommandLine& l, Texts& t) {
    app.add_option("--block-size", l.blockSize, "samples per block, 1 to 65536")->type_name("N")->capture_default_str()
        ->check(CLI::Range(1, kMostBlockSize));
    app.add_option("--module", l.modulePath, "the module library to load; its pins are the pin options (default: "
                   "Zelk_Granulator.sem beside the program)")->type_name("PATH");
    app.add_option("--latency", l.latencyPath, "also write the Latency (ms) output (ms / 10) as a sound file")->type_name("FILE.wav");
    app.add_option("--tail", t.tail, "silence processed after the input ends, up to 3600000 ms; auto: the largest "
                   "lookback of the settings, a grain and two grain intervals, so the input's end is heard, from the "
                   "finite values the pins take and at most twice Max Buffer + 5 ms (20.005 s), when the buffer holds "
                   "only silence; 0 for a module without the granulator's grain pins")
        ->type_name("MS|auto")->capture_default_str();
    app.add_option("--voices", l.voices, "instances per channel (per INPUT where the module takes it whole), 1 to 64, "
                   "Phase Shift spread over one grain period, summed without normalising (see above)")->type_name("N")->capture_default_str()->check(CLI::Range(1, kMostVoices));
    app.add_option("--gain", l.gainDb, "gain applied to the summed voices, -120 to +40 dB")->type_name("DB")->capture_default_str();
    app.add_option("--format", t.format, "output samples: float, 16 or 24 (bit PCM); default float, 24 for FLAC, Vorbis for OGG")
        ->type_name("float|16|24");
    app.add_option("--type", t.type, "output container, whatever the extension")->type_name("wav|flac|aiff|ogg|au");
    app.add_option("--automate", l.automatePath, "timed pin changes, one 'TIME PIN VALUE' per line; TIME in samples, "
                   "or with s or ms; # starts a comment")->type_name("FILE");
    auto* plot = app.add_option("--plot", l.plotPath, "picture of input, output and latency of every channel")->type_name("FILE.svg");
    // needs makes CLI11 refuse --plot-range when --plot is absent.
    app.add_option("--plot-range", l.plotRangeText, "with --plot: show only this stretch, in seconds or with ms (0.5:0.55)")
        ->type_name("START:END")->needs(plot);
    app.add_option("--envelopes", l.envelopesPath, "picture of the shape of each Envelope Type choice, measured through "
                   "the module; without INPUT and OUTPUT, only the picture")->type_name("FILE.svg");
    app.add_option("--compare", l.comparePath, "print the largest difference of the written file from a reference")->type_name("REF.wav");
    app.add_option("--max-diff-db", l.maxDiffDb, "with --compare: fail above this difference, -1000 to 1000")->type_name("DB")->capture_default_str();
    app.add_option("--length", l.lengthSeconds, "length of a test signal, at most 3600")->type_name("SECONDS")->capture_default_str();
    app.add_option("--rate", l.rate, "sample rate of a test signal, 1000 to 768000")->type_name("HZ")->capture_default_str();
    app.add_flag("--force", l.force, "replace an output file that is write-protected (refused otherwise, as a shell "
                 "redirect refuses it)");
    app.add_flag("-q,--quiet", l.quiet, "print nothing but errors");
    app.add_flag("-v,--verbose", l.verbose, "also print the module and the tail");
    // The ! makes --no-progress count as -1 in the integer, so 0 remains to say that neither flag
    // was given.
    app.add_flag("--progress,!--no-progress", l.progress, "force the progress bar on or off (default: on a terminal)");
    app.set_version_flag("--version", std::string("zelk-render ") + ZELK_VERSION);
}

// Both ends belong to the range; NaN and the infinities are refused.
bool inRange(double v, double lowest, double highest) { return std::isfinite(v) && v >= lowest && v <= highest; }

// A number taken as a position among choices labelled with numbers is easily
// meant as a label: say which choice it picked.
void warnOfPosition(const PinOption& o, const std::string& text) {
    // With choices labelled 1, 2 and 4, the text 2 is a label and passes silently, while 0 matches
    // no label, picks position 0 and brings a warning that names the label 1.
    if (o.kind != PinKind::Enum || o.choices.empty() || findLabel(o.choices, text) >= 0) return;
    const auto numeric = [](const Choice& c) {
        double n = 0.0;
        return parseFiniteNumber(c.label, n);
    };
    if (!std::any_of(o.choices.begin(), o.choices.end(), numeric)) return;
    // The text must already have been accepted by parsePinValue, as checkPinValues sees to: a
    // negative index from findChoice would become a huge size_t here.
    const auto chosen = static_cast<size_t>(findChoice(o.choices, text));
    warn("--" + o.option + " " + text + ": no choice is labelled " + text + "; position " + text + " is the one labelled " +
         o.choices[chosen].label);
}

// The checks CLI11 cannot make; 0, or the status of the error reported.
// Each pin's value: as given by its name or an abbreviation, else its default.
int checkPinValues(CommandLine& l, const Texts& t) {
    // An ambiguous prefix parses like a normal option, and only its use is an error. The lookup is
    // repeated to get the message listing the candidates, which must contain " is ambiguous":
    // substr throws if it is not found.
    for (const auto& [option, text] : t.ambiguous) {
        std::string error;
        const std::string name = option->get_lnames().front();
        if (option->count() > 0 && !l.pinTable.find(name, error))
            return fail(kUsage, "--" + name + error.substr(error.find(" is ambiguous")));
    }
    const auto& options = l.pinTable.options;
    // pins, pinTexts and the table's options share one index from here on.
    l.pins.resize(options.size());
    l.pinTexts.resize(options.size());
    for (size_t i = 0; i < options.size(); ++i) {
        const PinTexts& given = t.pins[i];
        std::string text = given.text;
        // The count is what tells a typed value from the default, since the text is the same when
        // someone types the default.
        bool isGiven = given.option->count() > 0;
        for (const auto& [alias, aliasText] : given.aliases) {
            if (alias->count() == 0) continue;
            // Catches the full name together with an abbreviation, and also two different
            // abbreviations, because the first one found sets isGiven.
            if (isGiven)
                return fail(kUsage, "--" + options[i].option + ": given twice (also as --" + alias->get_lnames().front() + ")");
            text = *aliasText;
            isGiven = true;
        }
        // --off is applied last and so wins over whatever --off-on was given.
        if (t.off && options[i].option == "off-on") text = "off", isGiven = true;
        l.pinTexts[i] = text;
        std::string error;
        // A pin that was not given takes the table's ready default value, so its default text is
        // neither parsed nor warned about.
        if (!isGiven) l.pins[i] = options[i].defaultValue;
        else if (!parsePinValue(options[i], text, l.pins[i], error)) return fail(kUsage, error);
        else if (!l.quiet) warnOfPosition(options[i], text);
    }
    return 0;
}

// Returns at the first problem, with pin values checked first; 0 means that all checks passed and
// the parsed values are stored in `l`.
int checkValues(CommandLine& l, const Texts& t) {
    if (const int status = checkPinValues(l, t)) return status;
    // A negative latencyPin marks a module without that output.
    if (!l.latencyPath.empty() && l.pinTable.latencyPin < 0)
        return fail(kUsage, "--latency: the module has no Latency (ms) output");
    std::string reason;
    if (!l.plotRangeText.empty() && !parseTimeRange(l.plotRangeText, l.plotStart, l.plotEnd, reason))
        return fail(kUsage, "--plot-range: " + reason);
    l.tailAuto = t.tail == "auto";
    // "250" leaves tailAuto false and tailMs 250; "auto" skips the parse and leaves tailMs at its
    // default of 0.
    if (!l.tailAuto && (!parseFiniteNumber(t.tail, l.tailMs) || !inRange(l.tailMs, 0.0, kMostTailMs)))
        return fail(kUsage, "--tail: must be auto or 0 to 3600000 ms");
    // inRange includes its lower end, so a tiny positive bound is what keeps a length of 0 out.
    if (!inRange(l.lengthSeconds, 1e-9, kMostLengthSeconds)) return fail(kUsage, "--length: must be more than 0 and at most 3600 seconds");
    if (!inRange(l.rate, kLeastRate, kMostRate)) return fail(kUsage, "--rate: must be 1000 to 768000 Hz");
    if (!inRange(l.maxDiffDb, -kMostDiffDb, kMostDiffDb)) return fail(kUsage, "--max-diff-db: must be -1000 to 1000");
    if (!inRange(l.gainDb, -120.0, kMostGainDb)) return fail(kUsage, "--gain: must be -120 to 40 dB");
    return 0;
}

// An empty OUTPUT is passed over here, not refused, since --envelopes can be used without one.
int chooseFormats(CommandLine& l, const Texts& t) {
    std::string error;
    if (!l.output.empty() && !chooseSoundFormat(l.output, t.type, t.format, "OUTPUT " + l.output, l.outputFormat, error))
        return fail(kUsage, error);
    if (l.latencyPath.empty()) return 0;
    // Empty type and format: --type and --format concern OUTPUT alone, so the latency file follows
    // its own extension.
    if (!chooseSoundFormat(l.latencyPath, "", "", "--latency " + l.latencyPath, l.latencyFormat, error))
        return fail(kUsage, error);
    // Latency values run far beyond 1.0 (20 ms is 2.0): PCM would clip them.
    if (!l.latencyFormat.floating)
        return fail(kUsage, "--latency " + l.latencyPath + ": needs float samples (.wav, .aiff, .au), not " +
                                l.latencyFormat.description);
    return 0;
}

}  // namespace

int fail(int status, const std::string& message) {
    // Standard error, because standard output may be carrying the sound when OUTPUT is -.
    std::cerr << "zelk-render: " << bounded(message) << "\n";
    return status;
}

void warn(const std::string& message) { std::cerr << "zelk-render: warning: " << bounded(message) << "\n"; }

namespace {

// The first pass: --module alone, everything else left for the second.
std::string modulePathIn(int argc, char** argv) {
    CLI::App first;
    // Pin options and file names are still unknown to this parser and would otherwise end the
    // parse with an error.
    first.allow_extras();
    // Called without a name, this removes --help, so that the first pass does not stop at it and
    // the help can list the module's pins.
    first.set_help_flag();
    // Stays as the result when --module is not given.
    std::string path = hostlib::besideExecutable(hostlib::kModuleFileName);
    first.add_option("--module", path);
    try {
        first.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        // The second pass reports it.
    }
    return path;
}

// The module and its pins; false with the reason.
bool loadModule(CommandLine& l, const std::set<std::string>& reserved, std::string& error) {
    // The library is kept in the CommandLine, so it stays loaded for as long as that object holds
    // it.
    l.module = hostlib::ModuleLibrary::load(l.modulePath, error);
    if (!l.module) return false;
    ModuleDescription description;
    if (!describeModule(l.module->entryPoints(), description, error)) {
        error = l.modulePath + ": " + error;
        return false;
    }
    // The reserved names go in so that a pin called like a tool option gets another name instead
    // of clashing with it.
    l.pinTable = pinTableOf(description, reserved);
    return true;
}

}  // namespace

bool parseCommandLine(int argc, char** argv, CommandLine& l, int& status) {
    CLI::App app{kDescription, "zelk-render"};
    useHelpFormatter(app);
    // Set before addToolOptions binds the same field; the second parse overwrites it only when
    // --module is given.
    l.modulePath = modulePathIn(argc, argv);
    app.add_option("INPUT", l.input, "sound file, - (standard input) or test signal");
    app.add_option("OUTPUT", l.output, "sound file to write, - for standard output");
    // Referred to by `app` from here on, so it must stay in this scope until the parse and the
    // checks are over.
    Texts texts;
    addToolOptions(app, l, texts);
    // Taken after the tool's options are declared and before the module is loaded, because the pin
    // names depend on it.
    const std::set<std::string> reserved = toolOptionNames(app);
    const bool loaded = loadModule(l, reserved, texts.moduleError);
    if (loaded) {
        addPinOptions(app, reserved, l.pinTable, texts);
    } else {
        app.footer("Pin options come from the module, which could not be loaded: " + texts.moduleError);
        // Without the module, a valid pin option would look unknown. Letting extras through means
        // the load error is reported instead, and --help still works.
        app.allow_extras();
    }
    try {
        // Help and version requests derive from ParseError in CLI11, so their handlers have to
        // come before the general one.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        status = 0;
        return false;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        status = 0;
        return false;
    } catch (const CLI::ParseError& e) {
        // CLI11 repeats the value it could not take: a huge one is cut.
        std::string what = e.what();
        if (what.size() > kLongestParseError) what = what.substr(0, kLongestParseError) + "...";
        status = fail(kUsage, what + " (see --help)");
        return false;
    }
    // Reported only after the parse, so --help and --version still end with 0 and a usage error
    // with 2 even when the module cannot be loaded.
    if (!loaded) {
        status = fail(kFailure, texts.moduleError);
        return false;
    }
    // A generator's one file name is its OUTPUT.
    if (l.pinTable.inputPins.empty() && l.output.empty()) std::swap(l.input, l.output);
    // --length 2 equals the default, so only the option's count shows that it was typed.
    l.lengthGiven = app.count("--length") > 0;
    l.rateGiven = app.count("--rate") > 0;
    status = checkValues(l, texts);
    if (status == 0) status = chooseFormats(l, texts);
    return status == 0;
}

}  // namespace zelk::render
