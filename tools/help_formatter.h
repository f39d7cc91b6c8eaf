// The tools' --help layout, which help2man turns into their manual pages:
// each option's names, the name of its value and its default, without the
// option library's own notes (validator types, requirements, flag defaults,
// "Needs:"), which the help texts say in words.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace zelk {

class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() { label("Positionals", "Arguments"); }

    std::string make_option_name(const CLI::Option* opt, bool positional) const override {
        if (positional) return opt->get_name(true, false);
        std::string names;
        const auto add = [&](const char* dashes, const std::string& name) {
            if (!names.empty()) names.append(",");
            names.append(dashes).append(name);
        };
        for (const std::string& s : opt->get_snames()) add("-", s);
        for (const std::string& l : opt->get_lnames()) add("--", l);
        return names;
    }

    std::string make_option_opts(const CLI::Option* opt) const override {
        if (!opt->nonpositional() || opt->get_type_size() == 0) return "";
        std::string out;
        if (const std::string type = valueName(opt); !type.empty()) out.append(" ").append(type);
        if (!opt->get_default_str().empty()) out.append("=").append(opt->get_default_str());
        return out;
    }

private:
    // The type name as given, without the descriptions its validators add.
    static std::string valueName(const CLI::Option* opt) {
        std::string name = opt->get_type_name();
        auto* option = const_cast<CLI::Option*>(opt);  // get_validator has no const form
        for (int i = 0;; ++i) {
            const CLI::Validator* validator;
            try {
                validator = option->get_validator(i);
            } catch (const CLI::OptionNotFound&) {
                break;
            }
            const std::string added = std::string(":").append(validator->get_description());
            if (const size_t at = name.rfind(added); added.size() > 1 && at != std::string::npos)
                name.erase(at, added.size());
        }
        return name;
    }
};

// Gives `app` the layout above.
inline void useHelpFormatter(CLI::App& app) { app.formatter(std::make_shared<HelpFormatter>()); }

}  // namespace zelk
